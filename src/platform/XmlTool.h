#pragma once

#include <string>
#include <utility>

#include <boost/any.hpp>

// The XML serializer service: writes the text of a serialized typed value and
// reads values back out of a parsed document.
//
// Encoding of value texts (encodeText). XML cannot carry most control
// characters or bytes that are not UTF-8, parsers turn CR and CRLF into LF and
// drop text that is white space only. So a value is written in one of two
// forms:
//  - plain: the value itself with &, < and > escaped, when every character is printable ASCII (0x20-0x7E) or a
//    well-formed UTF-8 sequence of a character from U+00A0-U+D7FF,
//    U+E000-U+FDCF, U+FDF0-U+FFFD or U+10000-U+10FFFF (less U+FFFE/U+FFFF of
//    every plane); when it neither begins nor ends with a blank or another
//    character that Qt counts as white space (U+0085, U+00A0, U+1680, U+180E,
//    U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000); and when it does
//    not begin with the marker below.
//    The empty text is plain too. So "42" is written as 42.
//  - encoded: everything else is written as the marker "=?base64?" followed by
//    the standard base64 text (with padding) of the value's bytes.
// A plain text never begins with the marker, so the reader decodes exactly the
// texts that begin with it; every byte string comes back unchanged.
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
    // root element; (true, value text) when the element exists, (false, "")
    // otherwise. A writer answers (false, "").
    virtual std::pair<bool, std::string> readValue(const std::string& path) = 0;

protected:
    XmlTool() = default;
    XmlTool(const XmlTool&) = default;
    XmlTool& operator=(const XmlTool&) = default;
};

// A new writer, owned by the caller.
XmlTool* createXmlTool();

// A new reader over the document of text, whose root QDomElement (as parsed by
// QtXml) element holds. An element that holds no QDomElement gives a reader
// that finds nothing. Owned by the caller.
XmlTool* createXmlTool(const std::string& text, const boost::any& element);

// The two forms of a value text, for code that reads documents of its own.
namespace xmltext {

// The marker of the encoded form.
extern const char* const kEncodedMarker;

// Whether value is written in the plain form.
bool isPlain(const std::string& value);

// The text that encodeText writes for value.
std::string encode(const std::string& value);

// The value that an element's text (as UTF-8) stands for: the decoded bytes
// when it begins with the marker and the rest is valid base64, otherwise the
// text itself.
std::string decode(const std::string& elementText);

}  // namespace xmltext
