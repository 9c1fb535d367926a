#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include <boost/any.hpp>

// The XML serializer service: writes the text of a serialized typed value and
// reads values back out of a parsed document.
//
// encodeText writes a value in the plain or the encoded form of
// platform/XmlText.h; readValue decodes only the encoded form's element.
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
// holds: the document element of the text parsed from xmltext::parserText(text)
// (platform/XmlText.h).
// An element that holds no QDomElement gives a reader that finds nothing.
// Owned by the caller.
XmlTool* createXmlTool(const std::string& text, const boost::any& element);
