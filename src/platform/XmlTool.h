#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include <boost/any.hpp>

class QString;

// The XML serializer service: writes the text of a serialized typed value and
// reads values back out of a parsed document.
//
// Encoding of value texts (encodeText). A value is written in one of two
// forms:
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
// Reading (readValue) keeps bytes: the value of an element is every byte of
// its text as the document holds it, including bytes that are not UTF-8,
// with the document's character and entity references replaced by the UTF-8
// bytes of the characters they stand for; markup (tags, comments, CDATA
// delimiters) is not part of it, and CRLF and lone CR written as such become
// LF as in every XML reader.
//
// Objects are used by one thread at a time; distinct objects are independent.
class XmlTool {
public:
    virtual ~XmlTool();

    // The text of one element named name whose content is content (already
    // encoded text or element text). flags is always 0.
    virtual std::string makeElement(const std::string& name, const std::string& content,
                                    int flags) = 0;

    // The text that stands for value inside an element (see above).
    virtual std::string encodeText(const std::string& value) = 0;

    // Reader only: follows path (element names joined by a backslash) from the
    // root element; (true, value) when the element exists, (false, "")
    // otherwise. A writer answers (false, "").
    virtual std::pair<bool, std::string> readValue(const std::string& path) = 0;

protected:
    XmlTool() = default;
    XmlTool(const XmlTool&) = default;
    XmlTool& operator=(const XmlTool&) = default;
};

// A new writer, owned by the caller.
XmlTool* createXmlTool();

// A new reader over the document of text, whose root QDomElement element
// holds: the document element of the text parsed from xmltext::parserText(text).
// An element that holds no QDomElement gives a reader that finds nothing.
// Owned by the caller.
XmlTool* createXmlTool(const std::string& text, const boost::any& element);

// The two forms of a value text, for code that reads or writes documents of
// its own; the writer and the reader use exactly these.
namespace xmltext {

// The name of the element of the encoded form.
extern const char* const kEncodedElement;

// Whether value is written in the plain form.
bool isPlain(const char* value, std::size_t size);
bool isPlain(const std::string& value);

// Appends what encodeText writes for value to out.
void appendEncoded(std::string& out, const char* value, std::size_t size);
std::string encode(const std::string& value);

// The inverse of appendEncoded for element content exactly as the writer
// writes it: true and the value in out when content is one of the two forms
// of some value, false for any other content (which then needs a parser).
bool decodeWritten(const char* content, std::size_t size, std::string& out);

// The text that QtXml is given for the bytes of a document: ASCII as it is,
// every other byte b as the character U+0100 + (b - 0x80). No byte is lost or
// merged with another, and markup is ASCII, so the parser sees the
// document's structure unchanged; the reader maps the characters back.
QString parserText(const std::string& bytes);

}  // namespace xmltext
