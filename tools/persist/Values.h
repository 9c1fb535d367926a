#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

class KeyValueSchema;

namespace persist {

// The kinds of values the tool reads and writes. The numbers are the stored
// type codes; Raw is a value that is not one of the five typed forms.
enum class Kind : std::int32_t { Raw = 0, Int = 1, UInt = 2, Bool = 3, Double = 4, String = 5 };

// "raw", "int", "uint", "bool", "double", "string".
const char* kindName(Kind kind);
// The kind of a name above; false when the name is none of them.
bool kindFromName(const std::string& name, Kind& kind);

// A value that does not convert to the kind asked for. what() says why.
class BadValue : public std::runtime_error {
public:
    explicit BadValue(const std::string& message) : std::runtime_error(message) {}
};

// One value, checked against its kind, ready to be stored.
struct InputValue {
    Kind kind = Kind::String;
    std::int64_t intValue = 0;
    std::uint64_t uintValue = 0;
    bool boolValue = false;
    double doubleValue = 0.0;
    std::string text;  // String and Raw
};

// Converts text to kind: integers in decimal within their 64-bit range, bools
// as true/false/1/0, doubles in decimal or inf/-inf/nan. Throws BadValue.
InputValue parseValue(Kind kind, const std::string& text);
// The same from a JSON value: a JSON number or boolean of the kind, or a
// string that parseValue accepts. Throws BadValue.
InputValue parseJsonValue(Kind kind, const nlohmann::json& value);

// Queues a set of key to value on schema (typed set, or the text itself for Raw).
void storeValue(KeyValueSchema& schema, const std::string& key, const InputValue& value);

// A stored value, decoded from its serialized form.
struct StoredValue {
    Kind kind = Kind::Raw;
    std::string display;   // the value as text: 42, true, 2.5, the string itself
    nlohmann::json json;   // the same as a JSON value of its kind
};

// Decodes a serialized typed value. A value of type code 0, and one whose data
// does not read as its type, is Raw: the serialized text itself.
StoredValue decodeStored(const std::string& serialized);

}  // namespace persist
