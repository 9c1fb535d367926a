/*
 * Converts values between the text or JSON a user gives, the typed form the library stores and the
 * form the tool prints. Input goes through parseValue or parseJsonValue into an InputValue, which
 * storeValue hands to the schema; decodeStored goes the other way, from a serialized text to a
 * StoredValue. Bad input is refused with BadValue, whereas stored data that does not fit its type
 * is shown as raw text. One table of kind names serves both directions.
 */
#include "Values.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "persistence/api/KeyValueSchema.h"
#include "persistence/api/Schema.h"
#include "persistence/serialization/TypedValue.h"

namespace persist {
namespace {

struct KindName {
    Kind kind;
    const char* name;
};

// Both lookups below search this table, so a new kind needs a row here as well as a case in the
// switches of this file.
constexpr KindName kKindNames[] = {
    {Kind::Raw, "raw"},       {Kind::Int, "int"},       {Kind::UInt, "uint"},
    {Kind::Bool, "bool"},     {Kind::Double, "double"}, {Kind::String, "string"},
};

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Throws in every case; the attribute lets callers go on without a return or a fallback value
// after it.
[[noreturn]] void refuse(const std::string& text, Kind kind, const char* why) {
    throw BadValue("value " + quoted(text) + " is not " + why + " (type " + kindName(kind) + ")");
}

// Int is the 64-bit type to read. from_chars ignores the locale and accepts neither leading spaces
// nor a plus sign, and for the unsigned type no minus sign either.
template <typename Int>
Int parseInteger(const std::string& text, Kind kind, const char* what) {
    Int value{};
    const char* first = text.data();
    const char* last = text.data() + text.size();
    const auto result = std::from_chars(first, last, value, 10);
    // The range message is kept for texts that are numbers to the last character:
    // "9223372036854775808" as int is out of range, while the same digits followed by "x" are
    // reported as not an integer.
    if (result.ec == std::errc::result_out_of_range && result.ptr == last)
        refuse(text, kind, "in range for a 64-bit integer");
    // Requiring the end of the text refuses trailing characters: "12x" parses as 12 but stops
    // before the x.
    if (text.empty() || result.ec != std::errc() || result.ptr != last) refuse(text, kind, what);
    return value;
}

double parseDouble(const std::string& text) {
    double value = 0.0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // The general format takes both 0.5 and 5e-1, and also inf and nan, so the texts that
    // formatDouble writes can be read back.
    const auto result = std::from_chars(first, last, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range && result.ptr == last)
        refuse(text, Kind::Double, "in the range of a double");
    if (text.empty() || result.ec != std::errc() || result.ptr != last)
        refuse(text, Kind::Double, "a decimal number");
    return value;
}

// The shortest decimal text that reads back to value; inf, -inf and nan.
std::string formatDouble(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Ample for the shortest form of a double, which needs about two dozen characters at most, so
    // the result of to_chars is not checked.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace

const char* kindName(Kind kind) {
    for (const KindName& entry : kKindNames)
        if (entry.kind == kind) return entry.name;
    // A stored type number without a row in the table ends here, in line with decodeStored, which
    // shows such values as raw.
    return "raw";
}

// kind is written only when the name is found. Names must match exactly, including case.
bool kindFromName(const std::string& name, Kind& kind) {
    for (const KindName& entry : kKindNames) {
        if (name == entry.name) {
            kind = entry.kind;
            return true;
        }
    }
    return false;
}

// Fills only the member that belongs to kind; storeValue reads the same one back by the same kind.
InputValue parseValue(Kind kind, const std::string& text) {
    InputValue value;
    value.kind = kind;
    switch (kind) {
        case Kind::Int:
            value.intValue = parseInteger<std::int64_t>(text, kind, "an integer");
            break;
        case Kind::UInt:
            value.uintValue = parseInteger<std::uint64_t>(text, kind, "an unsigned integer");
            break;
        case Kind::Bool:
            // Only these exact spellings count, so "True" or "yes" is refused rather than taken as
            // false.
            if (text == "true" || text == "1")
                value.boolValue = true;
            else if (text == "false" || text == "0")
                value.boolValue = false;
            else
                refuse(text, kind, "a boolean (true, false, 1 or 0)");
            break;
        case Kind::Double:
            value.doubleValue = parseDouble(text);
            break;
        case Kind::String:
        case Kind::Raw:
            value.text = text;
            break;
    }
    return value;
}

InputValue parseJsonValue(Kind kind, const nlohmann::json& json) {
    // A JSON string follows the rules of the command line for every kind, so "42" is accepted as
    // an int. This also carries back the doubles that decodeStored writes as text, such as "inf".
    if (json.is_string()) return parseValue(kind, json.get<std::string>());
    InputValue value;
    value.kind = kind;
    const std::string shown = json.dump();
    switch (kind) {
        case Kind::Int:
            // The parser holds numbers without a minus sign as unsigned, so 7 takes this branch
            // and -7 the next. The limit must be checked before the cast: 9223372036854775808 fits
            // the unsigned type but not the signed one.
            if (json.is_number_unsigned()) {
                const auto u = json.get<std::uint64_t>();
                if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    refuse(shown, kind, "in range for a 64-bit integer");
                value.intValue = static_cast<std::int64_t>(u);
            } else if (json.is_number_integer()) {
                value.intValue = json.get<std::int64_t>();
            } else {
                // A number with a fraction part is refused even when it is whole, so 7.0 is not an
                // integer.
                refuse(shown, kind, "an integer");
            }
            break;
        case Kind::UInt:
            // A negative number is held as signed and is refused here instead of wrapping round to
            // a huge value.
            if (!json.is_number_unsigned()) refuse(shown, kind, "an unsigned integer");
            value.uintValue = json.get<std::uint64_t>();
            break;
        case Kind::Bool:
            if (!json.is_boolean()) refuse(shown, kind, "a boolean");
            value.boolValue = json.get<bool>();
            break;
        case Kind::Double:
            // Whole numbers are accepted too, so 3 is stored as the double 3.0.
            if (!json.is_number()) refuse(shown, kind, "a number");
            value.doubleValue = json.get<double>();
            break;
        case Kind::String:
        case Kind::Raw:
            // Strings were dealt with at the top, so whatever arrives here is of another JSON type
            // and is not turned into text silently.
            refuse(shown, kind, "a JSON string");
    }
    return value;
}

// The type of the member passed selects the overload of set, and with it the stored type, so each
// case must pass the member that matches its kind.
void storeValue(KeyValueSchema& schema, const std::string& key, const InputValue& value) {
    switch (value.kind) {
        case Kind::Int:
            schema.set(key, value.intValue);
            break;
        case Kind::UInt:
            schema.set(key, value.uintValue);
            break;
        case Kind::Bool:
            schema.set(key, value.boolValue);
            break;
        case Kind::Double:
            schema.set(key, value.doubleValue);
            break;
        case Kind::String:
            schema.set(key, value.text);
            break;
        case Kind::Raw:
            // Raw text is taken as already serialized and goes in without a type being added,
            // which is how a value exported as raw returns unchanged.
            schema.setSerialized(key, value.text);
            break;
    }
}

StoredValue decodeStored(const std::string& serialized) {
    const RawValue raw = splitTypedValue(serialized);
    StoredValue stored;
    // The number comes from stored data and may match no case below; the switch then falls through
    // to the raw form.
    stored.kind = static_cast<Kind>(raw.type);
    try {
        switch (stored.kind) {
            case Kind::Int: {
                const std::int64_t v = Schema::decodeInt(serialized);
                stored.display = std::to_string(v);
                stored.json = v;
                return stored;
            }
            case Kind::UInt: {
                const std::uint64_t v = Schema::decodeUInt(serialized);
                stored.display = std::to_string(v);
                stored.json = v;
                return stored;
            }
            case Kind::Bool: {
                const bool v = Schema::decodeBool(serialized);
                stored.display = v ? "true" : "false";
                stored.json = v;
                return stored;
            }
            case Kind::Double: {
                const double v = Schema::decodeDouble(serialized);
                stored.display = formatDouble(v);
                // JSON has no infinity or NaN, and the library would write null for them. The text
                // "inf", "-inf" or "nan" keeps the value, and parseJsonValue reads it back.
                if (std::isfinite(v))
                    stored.json = v;
                else
                    stored.json = stored.display;
                return stored;
            }
            case Kind::String:
                stored.display = raw.text;  // the split has read it already
                stored.json = stored.display;
                return stored;
            case Kind::Raw:
                break;
        }
    } catch (const Schema::_value_type_exception&) {
        // Data that does not read as its type (written by another program):
        // shown whole as raw text, which an import stores back unchanged.
    }
    // Reached for raw values, unknown types and failed decoding. The kind is set again because it
    // may still name the type that failed, and the whole serialized text is used rather than
    // raw.text, so nothing split off is lost.
    stored.kind = Kind::Raw;
    stored.display = serialized;
    stored.json = serialized;
    return stored;
}

}  // namespace persist
