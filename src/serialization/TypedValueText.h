#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The serialized typed value of a value text held as bytes of the caller's own
// (a column of a row, say), appended to out: the same text as
// joinTypedValue(std::string(text, size), type), without the copies. out keeps
// what it held before. Safe from any thread.
void appendTypedValue(std::string& out, const char* text, std::size_t size, std::int32_t type);
