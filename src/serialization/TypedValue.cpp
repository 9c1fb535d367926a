/*
 * Forwards the split and join functions to the typed value codec; the RawValue overload goes
 * through the other join.
 */
#include "persistence/serialization/TypedValue.h"

#include "serialization/TypedValueCodec.h"

RawValue splitTypedValue(const std::string& serialized) { return typedvalue::split(serialized); }

std::string joinTypedValue(const std::string& text, std::int32_t type) {
    // appendJoined keeps what out holds, so it starts empty.
    std::string out;
    typedvalue::appendJoined(out, text.data(), text.size(), type);
    return out;
}

std::string joinTypedValue(const RawValue& raw) { return joinTypedValue(raw.text, raw.type); }
