#pragma once

#include <cstdint>
#include <string>

#include "persistence/Export.h"

// Serialized typed values: the one text form in which every value crosses the
// schema API and the DAO contract. It is an XML document whose root element
// names the type ("IntWrapper", "UIntWrapper", "BoolWrapper", "DoubleWrapper",
// "StringWrapper") and whose element "data" holds the value text. A store
// keeps the value text and a type code instead, and converts with the two
// functions below.

// Type codes as stored. ValueType::INT and the others are the numbers
// themselves: they compare with RawValue::type and pass as a type code. The
// names live in a namespace of their own, so that INT, UINT and BOOL never
// meet the types of those names that platform headers declare.
namespace valuetype {
enum ValueType : std::int32_t { RAW = 0, INT = 1, UINT = 2, BOOL = 3, DOUBLE = 4, STRING = 5 };
}  // namespace valuetype
using valuetype::ValueType;

// A value text and its type code (a ValueType number, or any other number for
// a text that is kept as it is).
struct PERSISTENCE_API RawValue {
    std::string text;
    std::int32_t type = 0;
};

// The value text and type code of a serialized typed value.
//
// The text is read as one XML document. Only one whole, well-formed document
// whose root element is one of the five names (case-sensitive) is a typed
// value; every other text comes back whole with type 0, never cut: a text
// that is not XML, that has more after the document (a zero byte, say), that
// holds a zero byte or another character XML cannot hold, whose root has
// another name, or whose elements nest deeper than 64 levels or carry more
// than 64 attributes each (limits that keep the time linear in the size).
//
// The value text of a typed value keeps every byte of the "data" element's
// text as the document holds it, bytes that are not UTF-8 included; character
// and entity references become the UTF-8 bytes of their characters; markup
// (tags, comments, CDATA delimiters) is not part of it, and line ends become
// LF as XML has them. The writer's encoded form, a child element <base64>
// holding the whole content, gives back the bytes it encodes. A form without
// a "data" element gives the empty text with the form's type code.
//
// Never throws for any input but an allocation failure. Safe from any thread.
PERSISTENCE_API RawValue splitTypedValue(const std::string& serialized);

// The serialized typed value of raw.text for type codes 1 to 5; for any other
// code raw.text itself, unchanged. The value is written as it stands, with &,
// <, > and CR escaped, whenever an XML reader gives it back unchanged: every
// character is well-formed UTF-8 that XML 1.0 holds and the text is not white
// space only; any other value is written as the encoded form above.
// splitTypedValue(joinTypedValue(t, c)) gives back (t, c) for every byte
// string t and every c in 1..5. Safe from any thread.
PERSISTENCE_API std::string joinTypedValue(const RawValue& raw);
PERSISTENCE_API std::string joinTypedValue(const std::string& text, std::int32_t type);
