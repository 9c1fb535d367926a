#pragma once

#include <cstddef>
#include <string>

class QString;

// The two forms in which the XML serializer service writes a value text
// inside an element, and the parser's view of a document's bytes.
//
// A value is written in one of two forms:
//  - plain: the value itself, with &, <, > and CR written as &amp;, &lt;, &gt;
//    and &#13;, whenever a standard XML reader gives it back unchanged: every
//    character is well-formed UTF-8 of a character that XML 1.0 holds (tab,
//    LF, CR, U+0020-U+D7FF, U+E000-U+FFFD, U+10000-U+10FFFF, less U+xFFFE and
//    U+xFFFF of every plane), and the value is not white space only (parsers
//    drop such a text; white space here is tab, LF, CR, blank and U+0085,
//    U+00A0, U+1680, U+180E, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F,
//    U+3000). The empty text is plain. So "42" is written as 42 and " a\tb\n"
//    as it stands.
//  - encoded: every other value is written as one child element
//    <base64>...</base64> holding the standard base64 text (with padding) of
//    the value's bytes.
// The encoded form is markup, so no text can be mistaken for it: a reader
// decodes only an element whose one child node is that element with valid
// base64, and takes every other element's text as it stands.
//
// Safe from any thread.
namespace xmltext {

// The name of the element of the encoded form.
extern const char* const kEncodedElement;

// Whether value is written in the plain form.
bool isPlain(const char* value, std::size_t size);
bool isPlain(const std::string& value);

// Room that appendEncoded leaves by default after what it writes, for the
// closing tags that its callers append, so that they need not grow the text
// again.
constexpr std::size_t kRoomAfterEncoded = 32;

// Appends what encodeText writes for value to out, leaving room in out for
// roomAfter more bytes after it.
void appendEncoded(std::string& out, const char* value, std::size_t size,
                   std::size_t roomAfter = kRoomAfterEncoded);

std::string encode(const std::string& value);

// Appends opening, what appendEncoded writes for value, and closing to out:
// a short value that needs no escape at once, in one piece.
void appendFramed(std::string& out, const std::string& opening, const char* value, std::size_t size,
                  const std::string& closing);

// The bytes of the encoded form's base64 text; false when it is not valid
// padded base64.
bool decodeBase64(const char* text, std::size_t size, std::string& out);

// The inverse of appendEncoded for element content exactly as the writer
// writes it: true and the value in out when content is one of the two forms
// of some value, false for any other content (which then needs a parser).
bool decodeWritten(const char* content, std::size_t size, std::string& out);

// The text that QtXml is given for the bytes of a document: ASCII as it is,
// every other byte b as the character U+0100 + (b - 0x80). No byte is lost or
// merged with another, and markup is ASCII, so the parser sees the
// document's structure unchanged; the reader maps the characters back.
QString parserText(const std::string& bytes);

// The same with every byte b beyond ASCII as U+0180 + (b - 0x80): where the
// texts that a parser reads from the two differ, the document holds a byte;
// where they agree, ASCII or a character that a reference stands for.
QString crossCheckText(const std::string& bytes);

// Whether bytes holds a byte beyond ASCII.
bool hasHighByte(const std::string& bytes);

// The bytes of an element's text. first is the text as parsed from
// parserText; second, when given, the same element's text as parsed from
// crossCheckText. A character of parserText's range stands for a byte of the
// document unless second has the same character there; without second, every
// such character is taken as a byte. Every other character becomes its UTF-8
// bytes.
std::string bytesOf(const QString& first, const QString* second);

}  // namespace xmltext
