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

// Type codes as stored. An enum class, so that INT, UINT and BOOL cannot clash
// with macros of platform headers.
enum class ValueType : std::int32_t { RAW = 0, INT = 1, UINT = 2, BOOL = 3, DOUBLE = 4, STRING = 5 };

// A value text and its type code (a ValueType number, or any other number for
// a text that is kept as it is).
struct PERSISTENCE_API RawValue {
    std::string text;
    std::int32_t type = 0;
};

// The value text and type code of a serialized typed value. A text that is not
// one of the five forms (not XML, or another root element name; names are
// case-sensitive) comes back whole with type 0. A form without a "data"
// element gives the empty text with the form's type code. Never throws for any
// input but an allocation failure. Safe from any thread.
PERSISTENCE_API RawValue splitTypedValue(const std::string& serialized);

// The serialized typed value of raw.text for type codes 1 to 5; for any other
// code raw.text itself, unchanged. splitTypedValue(joinTypedValue(t, c))
// gives back (t, c) for every byte string t and every c in 1..5. Safe from any
// thread.
PERSISTENCE_API std::string joinTypedValue(const RawValue& raw);
PERSISTENCE_API std::string joinTypedValue(const std::string& text, std::int32_t type);
