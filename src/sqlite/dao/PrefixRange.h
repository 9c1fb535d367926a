#pragma once

#include <cstddef>
#include <string>

// The key ranges that hold the matches of a starts-with pattern "p%" whose
// prefix p is plain ASCII (bytes 0x01 to 0x7F, neither '%' nor '_').
//
// SQLite's LIKE matches an ASCII pattern byte with exactly one ASCII byte of
// the key, ignoring the case of ASCII letters; a key byte of 0x80 or above
// (or a whole multi-byte character) never matches it, and a zero byte ends
// the key's text. So a key matches "p%" exactly when its first n bytes (n the
// length of p) are one of the case variants of p: each letter of p upper or
// lower case, every other byte as it is. The keys that begin with a variant v
// are the key range [v, rangeEnd(v)) in byte order; the ranges of different
// variants do not overlap and come in the byte order of their variants, from
// lowestVariant(p) to highestVariant(p).
namespace prefixrange {

// Whether prefix is non-empty and made only of the bytes described above.
bool isPlainPrefix(const std::string& prefix);

// The variant with every letter upper case, the first in byte order.
std::string lowestVariant(const std::string& prefix);
// The variant with every letter lower case, the last in byte order.
std::string highestVariant(const std::string& prefix);
// The first key past the range of variant: its last byte incremented.
std::string rangeEnd(const std::string& variant);

// The first variant of prefix (in byte order) whose range holds keys at or
// after the key of size bytes: the smallest variant v that is at least the
// key's first n bytes. False when every variant's range lies before the key.
bool firstVariantFrom(const std::string& prefix, const char* key, std::size_t size,
                      std::string& variant);

// Whether the key of size bytes lies in the range of variant.
bool inRange(const std::string& variant, const char* key, std::size_t size);

}  // namespace prefixrange
