#pragma once

#include <cstddef>
#include <exception>
#include <stdexcept>
#include <string>

#include "persistence/capi/persistence_c.h"

// The error object handed to C callers.
struct pst_error {
    pst_status code = PST_OK;
    std::string message;
};

namespace capi {

// A bad argument of a C call; becomes PST_INVALID_ARGUMENT with its message.
class ArgumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An error of the C layer itself with a code of its own (PST_NOT_FOUND,
// PST_CONFIG_UNAVAILABLE, ...).
class CodedError : public std::runtime_error {
public:
    CodedError(pst_status code, const std::string& message)
        : std::runtime_error(message), code_(code) {}
    pst_status code() const noexcept { return code_; }

private:
    pst_status code_;
};

// The status code of an error thrown by the library.
pst_status statusOf(const std::exception& error) noexcept;

// Turns the exception in flight into a status and, when error is not null,
// an error object. Call only from a catch block.
pst_status failWithCurrent(pst_error** error) noexcept;

// Runs body, the whole of a C entry point: *error is cleared first, every
// exception becomes a status (and an error object).
template <typename Body>
pst_status guarded(pst_error** error, Body&& body) noexcept {
    if (error != nullptr) *error = nullptr;
    try {
        body();
        return PST_OK;
    } catch (...) {
        return failWithCurrent(error);
    }
}

// Throws ArgumentError "<function>: <name> is NULL" when pointer is null.
void require(const void* pointer, const char* function, const char* name);

// The text argument data[0, length) (length PST_NUL_TERMINATED: up to its
// first zero byte). utf8: it must be UTF-8.
std::string text(const char* data, std::size_t length, const char* function, const char* name,
                 bool utf8 = true);

// A copy of value for a char** out-parameter (freed with pst_free), with a
// zero byte after it.
char* copyOut(const std::string& value);

// A text handed out: its pointer, and its length when length is not null.
inline const char* lend(const std::string& value, std::size_t* length) noexcept {
    if (length != nullptr) *length = value.size();
    return value.c_str();
}

// What a NULL object lends: an empty text.
inline const char* lendNothing(std::size_t* length) noexcept {
    if (length != nullptr) *length = 0;
    return "";
}

}  // namespace capi
