#include "sqlite/PrefixRange.h"

#include <cstring>

namespace prefixrange {
namespace {

bool isLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char upper(unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c); }
char lower(unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

// Whether a variant may hold byte c where prefix holds p.
bool allowed(char p, char c) { return c == upper(static_cast<unsigned char>(p)) || c == lower(static_cast<unsigned char>(p)); }

// variant = head, then the lowest variant of prefix from position from on.
void completeLowest(const std::string& prefix, std::size_t from, std::string& variant) {
    for (std::size_t i = from; i < prefix.size(); ++i)
        variant.push_back(upper(static_cast<unsigned char>(prefix[i])));
}

}  // namespace

bool isPlainPrefix(const std::string& prefix) {
    if (prefix.empty()) return false;
    for (const char byte : prefix) {
        const unsigned char c = static_cast<unsigned char>(byte);
        if (c == 0 || c >= 0x80 || c == '%' || c == '_') return false;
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
    for (const char c : prefix) variant.push_back(lower(static_cast<unsigned char>(c)));
    return variant;
}

std::string rangeEnd(const std::string& variant) {
    std::string end = variant;
    // The last byte of a variant is at most 0x7F, so it never wraps.
    end.back() = static_cast<char>(static_cast<unsigned char>(end.back()) + 1);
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
    // key's there, at i or at an earlier letter still upper case.
    const unsigned char at = static_cast<unsigned char>(key[i]);
    const unsigned char options[] = {static_cast<unsigned char>(upper(static_cast<unsigned char>(prefix[i]))),
                                     static_cast<unsigned char>(lower(static_cast<unsigned char>(prefix[i])))};
    for (const unsigned char option : options) {
        if (option > at) {
            variant.assign(key, i);
            variant.push_back(static_cast<char>(option));
            completeLowest(prefix, i + 1, variant);
            return true;
        }
    }
    for (std::size_t j = i; j-- > 0;) {
        const unsigned char p = static_cast<unsigned char>(prefix[j]);
        if (isLetter(p) && key[j] == upper(p)) {
            variant.assign(key, j);
            variant.push_back(lower(p));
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
