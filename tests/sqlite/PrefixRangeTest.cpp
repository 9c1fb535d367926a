#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sqlite/dao/PrefixRange.h"

namespace {

using namespace prefixrange;

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Every case variant of prefix, made by flipping letters one by one and
// sorted by bytes: the reference the functions are checked against.
std::vector<std::string> allVariants(const std::string& prefix) {
    std::vector<std::string> variants{""};
    for (const char c : prefix) {
        std::vector<std::string> longer;
        for (const std::string& head : variants) {
            if (isLetter(c)) {
                longer.push_back(head + static_cast<char>(c & ~0x20));
                longer.push_back(head + static_cast<char>(c | 0x20));
            } else {
                longer.push_back(head + c);
            }
        }
        variants.swap(longer);
    }
    std::sort(variants.begin(), variants.end());
    return variants;
}

// Every text of up to length bytes over alphabet.
std::vector<std::string> allTexts(const std::string& alphabet, std::size_t length) {
    std::vector<std::string> texts{""};
    std::vector<std::string> last{""};
    for (std::size_t n = 0; n < length; ++n) {
        std::vector<std::string> next;
        for (const std::string& head : last)
            for (const char c : alphabet) next.push_back(head + c);
        texts.insert(texts.end(), next.begin(), next.end());
        last.swap(next);
    }
    return texts;
}

TEST(PrefixRangeTest, PlainPrefixesAreNonEmptyAsciiWithoutWildcards) {
    struct Case {
        std::string prefix;
        bool plain;
    };
    const std::vector<Case> cases = {
        {"key-00123", true},
        {"A", true},
        {"\x01", true},
        {"\x7f", true},
        {" ~{|}`", true},
        {"", false},
        {"a%", false},
        {"_", false},
        {"k\xc3\xa9y", false},
        {"ab\x80", false},
        {std::string("a\0b", 3), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.plain, isPlainPrefix(c.prefix)) << "'" << c.prefix << "'";
}

TEST(PrefixRangeTest, LowestAndHighestVariantsAndRangeEnd) {
    EXPECT_EQ("KEY-0Z[", lowestVariant("kEy-0z["));
    EXPECT_EQ("key-0z[", highestVariant("kEy-0Z["));
    EXPECT_EQ("key-01", rangeEnd("key-00"));
    EXPECT_EQ("ab\x80", rangeEnd("ab\x7f"));
    EXPECT_EQ("a{", rangeEnd("az"));
    for (const std::string prefix : {"kEy-0z[", "a1B", "9"}) {
        const std::vector<std::string> variants = allVariants(prefix);
        EXPECT_EQ(variants.front(), lowestVariant(prefix)) << prefix;
        EXPECT_EQ(variants.back(), highestVariant(prefix)) << prefix;
    }
}

// Over every short text of an alphabet that holds each prefix's letters in
// both cases, its neighbours in byte order, and bytes that sort around them:
// the ranges hold exactly the texts that begin with their variant, and
// firstVariantFrom gives the first variant not below the text's head.
TEST(PrefixRangeTest, FirstVariantFromMatchesTheSortedVariants) {
    const std::string alphabet(
        "\x00\x01"
        "0AB@[`abz{\x7f\x80\xff-",
        16);
    for (const std::string prefix : {"ab", "a0", "0b", "Ba", "aza", "-", "b"}) {
        SCOPED_TRACE("prefix " + prefix);
        const std::vector<std::string> variants = allVariants(prefix);
        for (const std::string& key : allTexts(alphabet, 4)) {
            const std::string head = key.substr(0, prefix.size());
            const auto expected = std::lower_bound(variants.begin(), variants.end(), head);
            std::string variant = "unchanged";
            const bool found = firstVariantFrom(prefix, key.data(), key.size(), variant);
            ASSERT_EQ(expected != variants.end(), found) << "key '" << key << "'";
            if (found) {
                ASSERT_EQ(*expected, variant) << "key '" << key << "'";
            }
            for (const std::string& v : variants) {
                const bool between = v <= key && key < rangeEnd(v);
                ASSERT_EQ(key.compare(0, v.size(), v) == 0, between) << v << " / " << key;
                ASSERT_EQ(between, inRange(v, key.data(), key.size())) << v << " / " << key;
            }
        }
    }
}

}  // namespace
