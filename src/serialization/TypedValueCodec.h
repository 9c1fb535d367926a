#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "persistence/serialization/TypedValue.h"

// The typed value format: the document "<R><data>C</data></R>" for the root
// name R of a type code and the content C that the XML serializer service
// writes for the value text (platform/XmlTool.h says when a text is written
// plainly and how it is escaped). splitTypedValue and joinTypedValue are
// these functions.
//
// Each direction has two paths that give the same result: a fast one that
// writes and recognises exactly the documents of the format, and the
// reference one on QtXml and the XML serializer service, which the fast split
// falls back on for every other text. Everything here is safe from any thread.
namespace typedvalue {

// Texts whose shape lies beyond these limits are not typed values: they
// split as raw texts, whole, without being handed to the parser, whose time
// grows with the square of the depth and of the attributes of one element.
struct Limits {
    std::size_t nesting;     // elements within elements
    std::size_t attributes;  // attributes of one element
};
constexpr Limits kLimits{64, 64};

// splitTypedValue: the fast path, then the reference path.
RawValue split(const std::string& serialized);

// Appends the document of a value text held as bytes of the caller's own (a
// column of a row, say) to out; for a type code outside 1..5, the text
// itself. out keeps what it held before.
void appendJoined(std::string& out, const char* text, std::size_t size, std::int32_t type);

// The reference paths. The split reads the text as one XML document: a text
// that is not one whole well-formed document, or that nests deeper than
// kLimits, is raw; so is a document whose root element is not one of the
// five names. The data is read through the serializer's reader, so every byte
// of it that is not markup is kept.
RawValue splitWithQtXml(const std::string& serialized);
std::string joinWithXmlTool(const std::string& text, std::int32_t type);

// Whether no element of text lies deeper than limits.nesting and none has
// more than limits.attributes attributes, counted by a scan that never counts
// fewer than a parser would see. Linear in the size.
bool withinLimits(const std::string& text, const Limits& limits);

}  // namespace typedvalue
