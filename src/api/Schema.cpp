/*
 * Turns typed values into serialized texts and back. Each encoder formats its value and has
 * joinTypedValue attach the type code; each decoder goes through dataOf(), which splits the text
 * and insists on the matching code, and then parses the remaining data strictly. Mismatches and
 * malformed data end in fail(), which throws _value_type_exception with the operation's name in
 * the message.
 */
#include "persistence/api/Schema.h"

#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>

#include "persistence/serialization/TypedValue.h"

namespace Schema {

internal_proxy::internal_proxy(const std::string& k, const std::string& v) : key(k), value(v) {}

_schema_exception::_schema_exception(const char* message) : message_(message ? message : "") {}
_schema_exception::_schema_exception(const _schema_exception& other) = default;
_schema_exception& _schema_exception::operator=(const _schema_exception& other) = default;
_schema_exception::~_schema_exception() noexcept = default;
const char* _schema_exception::what() const noexcept { return message_.c_str(); }

namespace {

// Texts written for the special doubles.
constexpr char kInfinity[] = "inf";
constexpr char kNegativeInfinity[] = "-inf";
constexpr char kNotANumber[] = "nan";

constexpr char kTrue[] = "true";
constexpr char kFalse[] = "false";
constexpr char kTrueDigit[] = "1";
constexpr char kFalseDigit[] = "0";

// RAW and any code outside the listed ones leave the switch and share the last text, so a type
// number read from a damaged text still gets a description.
const char* wrapperName(std::int32_t code) {
    switch (static_cast<ValueType>(code)) {
        case ValueType::INT: return "an Int value";
        case ValueType::UINT: return "a UInt value";
        case ValueType::BOOL: return "a Bool value";
        case ValueType::DOUBLE: return "a Double value";
        case ValueType::STRING: return "a String value";
        case ValueType::RAW: break;
    }
    return "a text that is not a serialized typed value";
}

// Being noreturn lets callers such as decodeBool end without a return statement.
// fail("decodeBool()", "x") gives the message "Schema::decodeBool() error: x".
[[noreturn]] void fail(const char* operation, const std::string& detail) {
    throw _value_type_exception((std::string("Schema::") + operation + " error: " + detail).c_str());
}

// The data of text, which must be a serialized value of the wrapper `expected`.
std::string dataOf(const std::string& text, ValueType expected, const char* operation) {
    RawValue raw = splitTypedValue(text);
    // The code must match exactly, with no conversion between types: decodeUInt refuses an Int
    // value even if its number would fit, with "expected a UInt value, found an Int value".
    if (raw.type != static_cast<std::int32_t>(expected))
        fail(operation, std::string("expected ") + wrapperName(static_cast<std::int32_t>(expected)) +
                            ", found " + wrapperName(raw.type));
    // A member of a local is not moved implicitly on return, so the move is spelled out to avoid a
    // copy.
    return std::move(raw.text);
}

// Parses the whole of data as a number; no blanks, no sign the type does not
// allow, no trailing characters.
template <typename T>
T parseNumber(const std::string& data, const char* operation, const char* what) {
    T value{};
    const char* first = data.data();
    const char* last = first + data.size();
    const auto result = std::from_chars(first, last, value);
    // Tested before the general check so that an overflowing number gets its own message;
    // 9223372036854775808 is a well-formed number but one too large for int64.
    if (result.ec == std::errc::result_out_of_range)
        fail(operation, "'" + data + "' is out of range for " + what);
    // from_chars stops at the first character it cannot use and still reports success, so the end
    // pointer must be compared too: "12x" parses as 12 but stops at x and is refused. A leading
    // plus is refused as well.
    if (data.empty() || result.ec != std::errc() || result.ptr != last)
        fail(operation, "'" + data + "' is not " + what);
    return value;
}

// Special values get fixed spellings, which from_chars reads back in decodeDouble. The sign of a
// NaN is not kept.
std::string shortestDouble(double value) {
    if (std::isnan(value)) return kNotANumber;
    if (std::isinf(value)) return value > 0 ? kInfinity : kNegativeInfinity;
    char buffer[64];
    // Without a precision, to_chars writes the shortest digits that read back to the same double,
    // regardless of locale: 0.1 becomes "0.1". That form needs at most 24 characters, so the
    // buffer cannot run out.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace

std::string encodeInt(std::int64_t value) {
    return joinTypedValue(std::to_string(value), static_cast<std::int32_t>(ValueType::INT));
}

std::string encodeUInt(std::uint64_t value) {
    return joinTypedValue(std::to_string(value), static_cast<std::int32_t>(ValueType::UINT));
}

std::string encodeBool(bool value) {
    return joinTypedValue(value ? kTrue : kFalse, static_cast<std::int32_t>(ValueType::BOOL));
}

std::string encodeDouble(double value) {
    return joinTypedValue(shortestDouble(value), static_cast<std::int32_t>(ValueType::DOUBLE));
}

std::string encodeString(const std::string& value) {
    return joinTypedValue(value, static_cast<std::int32_t>(ValueType::STRING));
}

std::int64_t decodeInt(const std::string& text) {
    const std::string data = dataOf(text, ValueType::INT, "decodeInt()");
    return parseNumber<std::int64_t>(data, "decodeInt()", "a 64-bit signed decimal integer");
}

std::uint64_t decodeUInt(const std::string& text) {
    const std::string data = dataOf(text, ValueType::UINT, "decodeUInt()");
    return parseNumber<std::uint64_t>(data, "decodeUInt()", "a 64-bit unsigned decimal integer");
}

bool decodeBool(const std::string& text) {
    const std::string data = dataOf(text, ValueType::BOOL, "decodeBool()");
    // The encoder writes only the words, but the digits are accepted too. The comparison is
    // case-sensitive, so "True" is refused.
    if (data == kTrue || data == kTrueDigit) return true;
    if (data == kFalse || data == kFalseDigit) return false;
    fail("decodeBool()", "'" + data + "' is not one of true, false, 1, 0");
}

double decodeDouble(const std::string& text) {
    const std::string data = dataOf(text, ValueType::DOUBLE, "decodeDouble()");
    return parseNumber<double>(data, "decodeDouble()", "a floating-point number");
}

std::string decodeString(const std::string& text) {
    return dataOf(text, ValueType::STRING, "decodeString()");
}

namespace detail {
// The text is still in serialized form, so it is split again to show only its data in the message.
void throwOutOfRange(const std::string& text, const char* typeName) {
    fail("decodeValue()", "'" + splitTypedValue(text).text + "' is out of range for the requested " +
                              typeName + " type");
}
void throwNullText() { fail("encodeValue()", "a null pointer is not a text"); }
void throwNotADouble() { fail("encodeValue()", "the value is out of range for a Double value"); }
}  // namespace detail

}  // namespace Schema
