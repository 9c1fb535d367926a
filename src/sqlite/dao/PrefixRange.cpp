#include "sqlite/dao/PrefixRange.h"

#include <cstring>
#include <initializer_list>

namespace prefixrange {
namespace {

// Bytes compare as unsigned, as SQLite compares keys.
unsigned char byte(char c) { return static_cast<unsigned char>(c); }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Whether a variant may hold byte c where prefix holds p.
bool allowed(char p, char c) { return c == upper(p) || c == lower(p); }

// Appends the lowest variant of prefix from position from on.
void completeLowest(const std::string& prefix, std::size_t from, std::string& variant) {
    for (std::size_t i = from; i < prefix.size(); ++i) variant.push_back(upper(prefix[i]));
}

}  // namespace

bool isPlainPrefix(const std::string& prefix) {
    if (prefix.empty()) return false;
    for (const char c : prefix) {
        if (c == '\0' || byte(c) >= 0x80 || c == '%' || c == '_') return false;
    }
    return true;
}

std::string lowestVariant(const std::string& prefix) {
    std::string variant;
    completeLowest(prefix, 0, variant);
    return variant;
}

std::string highestVariant(const std::string& prefix) {
    std::string variant;
    for (const char c : prefix) variant.push_back(lower(c));
    return variant;
}

std::string rangeEnd(const std::string& variant) {
    std::string end = variant;
    // The last byte of a variant is at most 0x7F, so it never wraps.
    end.back() = static_cast<char>(byte(end.back()) + 1);
    return end;
}

bool firstVariantFrom(const std::string& prefix, const char* key, std::size_t size,
                      std::string& variant) {
    const std::size_t n = prefix.size();
    const std::size_t head = size < n ? size : n;
    // Follow the key as long as a variant can: such a variant is at least the
    // key's first bytes, and the lowest completion is the smallest one.
    std::size_t i = 0;
    while (i < head && allowed(prefix[i], key[i])) ++i;
    if (i == head) {
        variant.assign(key, head);
        completeLowest(prefix, head, variant);
        return true;
    }
    // The key leaves every variant at i: take the smallest byte above the
    // key's there, at i or else at the last letter before i still upper case.
    for (const char option : {upper(prefix[i]), lower(prefix[i])}) {
        if (byte(option) > byte(key[i])) {
            variant.assign(key, i);
            variant.push_back(option);
            completeLowest(prefix, i + 1, variant);
            return true;
        }
    }
    for (std::size_t j = i; j-- > 0;) {
        if (isLetter(prefix[j]) && key[j] == upper(prefix[j])) {
            variant.assign(key, j);
            variant.push_back(lower(prefix[j]));
            completeLowest(prefix, j + 1, variant);
            return true;
        }
    }
    return false;
}

bool inRange(const std::string& variant, const char* key, std::size_t size) {
    return size >= variant.size() && std::memcmp(key, variant.data(), variant.size()) == 0;
}

}  // namespace prefixrange
