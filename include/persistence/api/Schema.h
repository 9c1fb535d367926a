#pragma once

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <type_traits>

#include "persistence/Export.h"

namespace Schema {

// One entry of a read result: a key and its value as a serialized typed value.
struct PERSISTENCE_API internal_proxy {
    internal_proxy(const std::string& key, const std::string& value);

    std::string key;
    std::string value;
};

// How KeyValueSchema::query matches keys; other values search as CONTAINS.
enum QueryType : std::int32_t { CONTAINS = 0, ENDS_WITH = 1, STARTS_WITH = 2 };

// The order of a query's result; other values mean NO_SORT.
enum SortType : std::int32_t { NO_SORT = 0, ASCENDING = 1, DESCENDING = 2 };

// The schema errors. Each carries one message, copied at construction, that
// what() returns. Thrown by value, caught by reference.
class PERSISTENCE_API _schema_exception : public std::exception {
public:
    explicit _schema_exception(const char* message);
    _schema_exception(const _schema_exception& other);
    _schema_exception& operator=(const _schema_exception& other);
    ~_schema_exception() noexcept override;
    const char* what() const noexcept override;

private:
    std::string message_;
};

#define PERSISTENCE_SCHEMA_EXCEPTION(Name, Base)                   \
    class PERSISTENCE_API Name : public Base {                     \
    public:                                                        \
        explicit Name(const char* message) : Base(message) {}      \
    }

PERSISTENCE_SCHEMA_EXCEPTION(_creation_exception, _schema_exception);
PERSISTENCE_SCHEMA_EXCEPTION(_cannot_create_exception, _creation_exception);
PERSISTENCE_SCHEMA_EXCEPTION(_invalid_scope_exception, _creation_exception);
PERSISTENCE_SCHEMA_EXCEPTION(_property_not_supported_exception, _schema_exception);
PERSISTENCE_SCHEMA_EXCEPTION(_property_not_found_exception, _schema_exception);
PERSISTENCE_SCHEMA_EXCEPTION(_update_exception, _schema_exception);
PERSISTENCE_SCHEMA_EXCEPTION(_query_exception, _schema_exception);
// A serialized typed value that is not of the requested type, or whose data
// does not convert to it (decodeValue).
PERSISTENCE_SCHEMA_EXCEPTION(_value_type_exception, _schema_exception);

// Finer members, thrown in place of their base where the schema knows that a
// request found nothing; the message is the base's, and every handler of the
// base catches them. They let a caller tell "nothing there" from a failure by
// type (see also ErrorKind.h):
// get of a key without value;
PERSISTENCE_SCHEMA_EXCEPTION(_key_not_found_exception, _query_exception);
// query whose text matched no key (the local store refuses such a query);
PERSISTENCE_SCHEMA_EXCEPTION(_no_match_exception, _query_exception);
// a flush whose remove names a key without value.
PERSISTENCE_SCHEMA_EXCEPTION(_removed_key_not_found_exception, _update_exception);

#undef PERSISTENCE_SCHEMA_EXCEPTION

// Typed values for callers. encode* give the serialized typed value of a C++
// value; decode* read one back and throw _value_type_exception when the text
// is not a serialized value of that wrapper or its data does not convert.
//
// Integers are written in decimal. Doubles are written as the shortest text
// that reads back to the same double; infinities are "inf" and "-inf", NaN is
// "nan", and these are read back as such. Booleans are written "true" and
// "false"; "1" and "0" are read too. Numbers are read only when the whole data
// is the number: no blanks, no trailing characters, no '-' for unsigned
// values; a number too large for the type is an error, never truncated.
PERSISTENCE_API std::string encodeInt(std::int64_t value);
PERSISTENCE_API std::string encodeUInt(std::uint64_t value);
PERSISTENCE_API std::string encodeBool(bool value);
PERSISTENCE_API std::string encodeDouble(double value);
PERSISTENCE_API std::string encodeString(const std::string& value);

PERSISTENCE_API std::int64_t decodeInt(const std::string& text);
PERSISTENCE_API std::uint64_t decodeUInt(const std::string& text);
PERSISTENCE_API bool decodeBool(const std::string& text);
PERSISTENCE_API double decodeDouble(const std::string& text);
PERSISTENCE_API std::string decodeString(const std::string& text);

namespace detail {
[[noreturn]] PERSISTENCE_API void throwOutOfRange(const std::string& text, const char* typeName);
[[noreturn]] PERSISTENCE_API void throwNullText();
[[noreturn]] PERSISTENCE_API void throwNotADouble();
// Whether a finite non-zero magnitude is beyond To's range or below its
// smallest value, so that it would become infinite or zero.
template <typename To, typename From>
bool outOfRangeFor(From value) {
    const From magnitude = value < 0 ? -value : value;
    return std::isfinite(value) && magnitude != 0 &&
           (magnitude > static_cast<From>(std::numeric_limits<To>::max()) ||
            magnitude < static_cast<From>(std::numeric_limits<To>::denorm_min()));
}
template <typename T>
struct dependent_false : std::false_type {};
}  // namespace detail

// Signed integers are Int values, unsigned integers UInt, bool Bool, float,
// double and long double Double, std::string and character strings String. A
// null character pointer, and a long double that a double cannot hold (beyond
// its range, or non-zero below its smallest value), throw
// _value_type_exception.
template <typename T>
std::string encodeValue(const T& value) {
    using U = std::decay_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
        return encodeBool(value);
    } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
        return encodeInt(static_cast<std::int64_t>(value));
    } else if constexpr (std::is_integral_v<U>) {
        return encodeUInt(static_cast<std::uint64_t>(value));
    } else if constexpr (std::is_floating_point_v<U>) {
        if constexpr (sizeof(U) > sizeof(double))
            if (detail::outOfRangeFor<double>(value)) detail::throwNotADouble();
        return encodeDouble(static_cast<double>(value));
    } else if constexpr (std::is_same_v<U, std::string>) {
        return encodeString(value);
    } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
        const char* text = value;  // an array decays here; only a pointer can be null
        if (text == nullptr) detail::throwNullText();
        return encodeString(std::string(text));
    } else {
        static_assert(detail::dependent_false<U>::value, "no serialized typed value for this type");
    }
}

// Reads a serialized typed value back as T (see encodeValue for the mapping).
template <typename T>
T decodeValue(const std::string& text) {
    if constexpr (std::is_same_v<T, bool>) {
        return decodeBool(text);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        const std::int64_t v = decodeInt(text);
        if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
            detail::throwOutOfRange(text, "signed integer");
        return static_cast<T>(v);
    } else if constexpr (std::is_integral_v<T>) {
        const std::uint64_t v = decodeUInt(text);
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            detail::throwOutOfRange(text, "unsigned integer");
        return static_cast<T>(v);
    } else if constexpr (std::is_same_v<T, double>) {
        return decodeDouble(text);
    } else if constexpr (std::is_same_v<T, float>) {
        // A finite double beyond float's range, or of non-zero magnitude
        // below the smallest float, has no float value.
        const double v = decodeDouble(text);
        if (detail::outOfRangeFor<float>(v)) detail::throwOutOfRange(text, "float");
        return static_cast<float>(v);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return decodeString(text);
    } else {
        static_assert(detail::dependent_false<T>::value, "no serialized typed value for this type");
    }
}

}  // namespace Schema
