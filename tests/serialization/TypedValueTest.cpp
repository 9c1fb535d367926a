#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "persistence/serialization/TypedValue.h"
#include "serialization/TypedValueReference.h"
#include "serialization/TypedValueText.h"

namespace {

std::string show(const std::string& bytes) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7f && b != '\\') {
            out += c;
        } else {
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

// The UTF-8 form of any code point up to U+10FFFF, surrogates included.
std::string utf8(std::uint32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
    return out;
}

// Random texts of four kinds: any bytes, printable ASCII with blanks,
// fragments that XML treats specially, and code points of every plane.
std::string randomText(std::mt19937& rng) {
    std::uniform_int_distribution<int> lengthOf(0, 24);
    std::uniform_int_distribution<int> kindOf(0, 3);
    const int length = lengthOf(rng);
    const int kind = kindOf(rng);
    std::string out;
    for (int i = 0; i < length; ++i) {
        if (kind == 0) {
            out += static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
        } else if (kind == 1) {
            out += static_cast<char>(std::uniform_int_distribution<int>(0x20, 0x7e)(rng));
        } else if (kind == 3) {
            const bool low = std::uniform_int_distribution<int>(0, 1)(rng) == 0;
            out += utf8(std::uniform_int_distribution<std::uint32_t>(0, low ? 0x3100 : 0x10FFFF)(rng));
        } else {
            static const std::vector<std::string> pieces = {
                "a", " ", "\xc3\xa9", "\xe6\x97\xa5", "\xf0\x9f\x98\x80", "&", "<", ">", "]]>",
                "\t", "\r\n", "\xc2\xa0", "\xef\xbf\xbd", "=?base64?", "\"", "'"};
            out += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
        }
    }
    return out;
}

const std::vector<std::string>& adversarialTexts() {
    static const std::vector<std::string> texts = {
        "",
        " ",
        "   ",
        " leading",
        "trailing ",
        " both ",
        "\t",
        "a\tb",
        "\r",
        "\n",
        "\r\n",
        "line1\r\nline2\rline3\nline4",
        std::string(1, '\0'),
        std::string("a\0b", 3),
        "\x01\x02\x1f",
        "\x7f",
        "\xff",
        "\xc3",            // truncated sequence
        "\xc0\xaf",        // overlong form
        "\xed\xa0\x80",    // encoded surrogate
        "\xef\xbf\xbe",    // non-character U+FFFE
        "\xc2\x85",        // C1 control
        "\xc2\xa0",        // no-break space alone
        "\xe3\x80\x80x\xe2\x80\xa8",  // ideographic space, x, line separator
        "\xef\xbb\xbf",    // byte order mark
        "&<>\"'",
        "]]>",
        "<data>x</data>",
        "&amp;",
        "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
        "=?base64?",
        "=?base64?QUJD",
        "=?base64?not base64",
        "42",
        "-3.25e10",
        "true",
    };
    return texts;
}

TEST(TypedValuePairing, EveryTypeGivesBackAdversarialTexts) {
    for (const std::string& text : adversarialTexts()) {
        for (std::int32_t type = 1; type <= 5; ++type) {
            const std::string joined = joinTypedValue(text, type);
            EXPECT_EQ(typedvalue::joinWithXmlTool(text, type), joined)
                << "writer, text " << show(text) << " type " << type;
            const RawValue split = splitTypedValue(joined);
            EXPECT_EQ(text, split.text) << "text " << show(text) << " type " << type
                                        << " document " << show(joined);
            EXPECT_EQ(type, split.type) << "text " << show(text) << " type " << type;
            // The QtXml path reads the same document the same way.
            const RawValue reference = typedvalue::splitWithQtXml(joined);
            EXPECT_EQ(text, reference.text) << "QtXml, text " << show(text) << " type " << type;
            EXPECT_EQ(type, reference.type) << "QtXml, text " << show(text) << " type " << type;
        }
    }
}

TEST(TypedValuePairing, RandomByteStringsRoundTripOnBothPaths) {
    std::mt19937 rng(20240613);
    for (int round = 0; round < 20000; ++round) {
        const std::string text = randomText(rng);
        const std::int32_t type = 1 + round % 5;
        const std::string joined = joinTypedValue(RawValue{text, type});
        ASSERT_EQ(typedvalue::joinWithXmlTool(text, type), joined) << "text " << show(text);
        const RawValue fast = splitTypedValue(joined);
        const RawValue reference = typedvalue::splitWithQtXml(joined);
        ASSERT_EQ(text, fast.text) << "round " << round << " text " << show(text);
        ASSERT_EQ(type, fast.type) << "round " << round << " text " << show(text);
        ASSERT_EQ(text, reference.text) << "QtXml, round " << round << " text " << show(text);
        ASSERT_EQ(type, reference.type) << "QtXml, round " << round << " text " << show(text);
    }
}

TEST(TypedValueJoin, AppendedDocumentIsTheWritersAfterWhatTheStringHeld) {
    // Printable ASCII on both sides of the plain form's borders, and texts
    // that only the general encoding can write.
    const std::vector<std::string> texts = {
        "", "x", " x", "x ", " ", "~", "!", "a b", "\x7f", "\x1f", "\t", "&", "a<b>c&d",
        "=?base64?", "=?base64", "x=?base64?", "=?BASE64?", std::string("a\0b", 3), "\xc3\xa9",
        "value 123/0"};
    for (const std::string& text : texts) {
        for (std::int32_t type : {0, 1, 2, 3, 4, 5, 6, -1}) {
            std::string out = "held";
            appendTypedValue(out, text.data(), text.size(), type);
            EXPECT_EQ("held" + typedvalue::joinWithXmlTool(text, type), out)
                << "text " << show(text) << " type " << type;
        }
    }
}

TEST(TypedValueSplit, FastPathAgreesWithQtXmlOnAlteredDocuments) {
    // Documents near the writer's form: cut, extended or with one byte
    // replaced. Whatever they are, both paths must read them alike.
    std::mt19937 rng(7);
    const std::vector<std::string> alphabet = {"<", ">", "&", "/", " ", "\n", "a", "=", "\xff",
                                               std::string(1, '\0'), "&lt;", "data", "x"};
    for (int round = 0; round < 3000; ++round) {
        std::string doc = joinTypedValue(randomText(rng), 1 + round % 5);
        const int edit = std::uniform_int_distribution<int>(0, 2)(rng);
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, doc.size())(rng);
        const std::string& piece =
            alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
        if (edit == 0) doc = doc.substr(0, at);
        if (edit == 1) doc.insert(at, piece);
        if (edit == 2 && at < doc.size()) doc.replace(at, 1, piece);
        const RawValue fast = splitTypedValue(doc);
        const RawValue reference = typedvalue::splitWithQtXml(doc);
        ASSERT_EQ(reference.type, fast.type) << "document " << show(doc);
        ASSERT_EQ(reference.text, fast.text) << "document " << show(doc);
    }
}

TEST(TypedValueJoin, PlainValueStaysReadableInTheDocument) {
    EXPECT_EQ("<IntWrapper><data>42</data></IntWrapper>", joinTypedValue("42", 1));
    EXPECT_EQ("<StringWrapper><data>a &amp; b &lt;c&gt;</data></StringWrapper>",
              joinTypedValue("a & b <c>", 5));
    EXPECT_EQ("<UIntWrapper><data>7</data></UIntWrapper>", joinTypedValue("7", 2));
    EXPECT_EQ("<BoolWrapper><data>true</data></BoolWrapper>", joinTypedValue("true", 3));
    EXPECT_EQ("<DoubleWrapper><data>1.5</data></DoubleWrapper>", joinTypedValue("1.5", 4));
}

TEST(TypedValueJoin, OtherTypeCodesGiveTheTextUnchanged) {
    for (const std::int32_t type : {0, 6, -1, 100}) {
        EXPECT_EQ("<IntWrapper><data>1</data></IntWrapper>",
                  joinTypedValue("<IntWrapper><data>1</data></IntWrapper>", type))
            << "type " << type;
        EXPECT_EQ(std::string("a\0b", 3), joinTypedValue(std::string("a\0b", 3), type))
            << "type " << type;
    }
}

TEST(TypedValueSplit, EdgeCases) {
    struct Case {
        const char* name;
        std::string serialized;
        std::string text;
        std::int32_t type;
    };
    const std::vector<Case> cases = {
        {"plain text", "abc", "abc", 0},
        {"empty text", "", "", 0},
        {"root name in lower case", "<intwrapper><data>1</data></intwrapper>",
         "<intwrapper><data>1</data></intwrapper>", 0},
        {"other root", "<Foo><data>1</data></Foo>", "<Foo><data>1</data></Foo>", 0},
        {"form without data", "<IntWrapper><other>1</other></IntWrapper>", "", 1},
        {"empty form", "<BoolWrapper/>", "", 3},
        {"not a number under Int", "<IntWrapper><data>twelve</data></IntWrapper>", "twelve", 1},
        {"declaration and layout",
         "<?xml version=\"1.0\"?>\n<StringWrapper>\n  <data>a b</data>\n</StringWrapper>\n", "a b",
         5},
        {"character references", "<StringWrapper><data>&#65;&quot;&apos;</data></StringWrapper>",
         "A\"'", 5},
        {"CDATA", "<StringWrapper><data><![CDATA[<x>]]></data></StringWrapper>", "<x>", 5},
    };
    for (const Case& c : cases) {
        const RawValue split = splitTypedValue(c.serialized);
        EXPECT_EQ(c.text, split.text) << c.name;
        EXPECT_EQ(c.type, split.type) << c.name;
    }
}

TEST(TypedValueJoin, KeysOnlyPlaceholderIsTheStringZero) {
    const std::string joined = joinTypedValue("0", static_cast<std::int32_t>(ValueType::STRING));
    EXPECT_EQ("<StringWrapper><data>0</data></StringWrapper>", joined);
    const RawValue split = splitTypedValue(joined);
    EXPECT_EQ("0", split.text);
    EXPECT_EQ(5, split.type);
}

}  // namespace
