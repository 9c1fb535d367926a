/*
 * Joins texts and type codes into small XML documents, splits them again and expects both parts
 * back byte for byte. Much of the checking sets two routes side by side: joinTypedValue must write
 * the bytes that joinWithXmlTool writes, and splitTypedValue must read what splitWithQtXml reads.
 * Codes 1 to 5 choose the root element, while other codes leave the text as it is. A text goes in
 * plainly with escapes, or as base64 when it is white space alone or holds bytes that the plain
 * form cannot carry. The inputs come from a fixed table, seeded generators and documents built by
 * hand.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "persistence/serialization/TypedValue.h"
#include "serialization/TypedValueCodec.h"
#include "TextBytes.h"

#ifdef _WIN32
#include <windows.h>  // its types named INT, UINT and BOOL live beside the type codes
#endif

namespace {

using textbytes::escaped;
using textbytes::show;

// The UTF-8 form of any code point up to U+10FFFF, surrogates included.
std::string utf8(std::uint32_t cp) {
    // Each branch puts the high bits in the lead byte and six bits in each byte after it. For 0xE9
    // the second branch gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
    std::string out;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // Surrogates take this branch unchecked, so 0xD800 becomes ED A0 80, which is not valid
        // UTF-8. That is wanted here, as such bytes must survive a round trip too.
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
    // The length counts the pieces added, not bytes: 24 code points can take 96 bytes, and 24
    // fragments more. A length of 0 gives the empty text, whatever the kind.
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
            // Half of the draws stay at or below 0x3100. Drawn evenly over the whole range, only
            // about one code point in a hundred would lie there, and forms of one and two bytes
            // would hardly occur.
            const bool low = std::uniform_int_distribution<int>(0, 1)(rng) == 0;
            out += utf8(std::uniform_int_distribution<std::uint32_t>(0, low ? 0x3100 : 0x10FFFF)(rng));
        } else {
            // Fragments are joined without separators, so neighbours can form new sequences, such
            // as a CR before a CR LF or a base64 tag followed by text that is no base64.
            static const std::vector<std::string> pieces = {
                "a", " ", "\xc3\xa9", "\xe6\x97\xa5", "\xf0\x9f\x98\x80", "&", "<", ">", "]]>",
                "\t", "\r\n", "\xc2\xa0", "\xef\xbf\xbd", "=?base64?", "\"", "'", "\r",
                "<base64>", "\xc4\x80", "&#13;"};
            out += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
        }
    }
    return out;
}

const std::vector<std::string>& adversarialTexts() {
    // Texts with a zero byte are built with an explicit length, since a plain literal would end at
    // the zero. Keep that form when adding one, or the case silently becomes a shorter text.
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
        "<base64>QUJD</base64>",
        "&#13;",
        "caf\xe9",
        "\xe9\xc4\x80",
        "\xc4\x80",
        "42",
        "-3.25e10",
        "true",
    };
    return texts;
}

TEST(TypedValuePairing, EveryTypeGivesBackAdversarialTexts) {
    for (const std::string& text : adversarialTexts()) {
        // These are the codes that have a wrapper element. Each text is tried under all five, so
        // "true" also goes in as an integer: the join does not check that a text suits its type.
        for (std::int32_t type = 1; type <= 5; ++type) {
            const std::string joined = joinTypedValue(text, type);
            // The written bytes are compared before anything is read, so a writer and a reader
            // that err in the same way cannot hide it from each other.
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
    // The fixed seed makes a failing round come back on the next run. The distributions are left
    // to each standard library, so another platform may draw other texts from the same seed.
    std::mt19937 rng(20240613);
    for (int round = 0; round < 20000; ++round) {
        const std::string text = randomText(rng);
        // The type cycles with the round: round 0 has type 1, round 4 has type 5 and round 5
        // starts again at 1.
        const std::int32_t type = 1 + round % 5;
        const std::string joined = joinTypedValue(RawValue{text, type});
        // ASSERT ends the test at the first mismatch, which keeps one fault from printing
        // thousands of messages.
        ASSERT_EQ(typedvalue::joinWithXmlTool(text, type), joined) << "text " << show(text);
        const RawValue fast = splitTypedValue(joined);
        const RawValue reference = typedvalue::splitWithQtXml(joined);
        ASSERT_EQ(text, fast.text) << "round " << round << " text " << show(text);
        ASSERT_EQ(type, fast.type) << "round " << round << " text " << show(text);
        ASSERT_EQ(text, reference.text) << "QtXml, round " << round << " text " << show(text);
        ASSERT_EQ(type, reference.type) << "QtXml, round " << round << " text " << show(text);
    }
}

// The writer and the fast reader look at 16 or 64 bytes at a time and keep
// the places of the first escapes: a byte of every kind, at every place of
// texts across those widths, and texts of many escapes, are written in the
// form the rules give and read back by both readers.
TEST(TypedValuePairing, EveryKindOfByteAtEveryPlaceOfLongerTexts) {
    struct Fragment {
        const char* name;
        std::string bytes;
        bool plain;  // written plainly beside other characters
        bool space;  // white space, so a text of it alone is encoded
    };
    const Fragment fragments[] = {
        {"ampersand", "&", true, false},       {"less", "<", true, false},
        {"greater", ">", true, false},         {"CR", "\r", true, true},
        {"tab", "\t", true, true},             {"LF", "\n", true, true},
        {"blank", " ", true, true},            {"no-break space", "\xc2\xa0", true, true},
        {"control", "\x01", false, false},    {"DEL", "\x7f", true, false},
        {"two bytes", "\xc3\xa9", true, false}, {"four bytes", "\xf0\x9f\x98\x80", true, false},
        {"cut sequence", "\xc3", false, false}, {"byte of no character", "\xff", false, false},
        {"non-character", "\xef\xbf\xbe", false, false}, {"zero", std::string(1, '\0'), false, false},
    };
    for (const Fragment& f : fragments) {
        // The lengths lie on and beside multiples of 16 and 64, where a block ends and a remainder
        // begins. They count only the filler, so the text is longer by the bytes of the fragment.
        for (const std::size_t length : {0, 1, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 80, 127, 128, 129}) {
            // The bound is included, so that the fragment also stands after the last filler
            // character: length 16 gives 17 places.
            for (std::size_t at = 0; at <= length; ++at) {
                const std::string text = std::string(at, 'a') + f.bytes + std::string(length - at, 'b');
                const std::string joined = joinTypedValue(text, 5);
                // White space is plain only beside other characters. A tab with length 0 is the
                // whole text and must be encoded, while with length 1 it stands beside an 'a' or a
                // 'b' and is written as it is.
                const bool plain = f.plain && (length > 0 || !f.space);
                if (plain)
                    ASSERT_EQ("<StringWrapper><data>" + escaped(text) + "</data></StringWrapper>", joined)
                        << f.name << " at " << at << " of " << length;
                else
                    ASSERT_EQ(0u, joined.find("<StringWrapper><data><base64>"))
                        << f.name << " at " << at << " of " << length;
                const RawValue fast = splitTypedValue(joined);
                ASSERT_EQ(text, fast.text) << f.name << " at " << at << " of " << length;
                ASSERT_EQ(5, fast.type) << f.name << " at " << at << " of " << length;
                const RawValue reference = typedvalue::splitWithQtXml(joined);
                ASSERT_EQ(text, reference.text) << "QtXml, " << f.name << " at " << at << " of " << length;
            }
        }
    }
    // More escapes than the writer keeps the places of, and every escape.
    for (const std::string& unit : {std::string("&x"), std::string("<>\r"), std::string("a&\xc3\xa9<")}) {
        std::string text;
        // The units differ in how closely their escapes stand: "&x" gives 300 in 600 bytes, while
        // "<>\r" gives 900 in 900 bytes, with no plain byte between them.
        for (int i = 0; i < 300; ++i) text += unit;
        const std::string joined = joinTypedValue(text, 5);
        EXPECT_EQ("<StringWrapper><data>" + escaped(text) + "</data></StringWrapper>", joined) << show(unit);
        EXPECT_EQ(text, splitTypedValue(joined).text) << show(unit);
        EXPECT_EQ(text, typedvalue::splitWithQtXml(joined).text) << show(unit);
    }
}

TEST(TypedValueJoin, AppendedDocumentIsTheWritersAfterWhatTheStringHeld) {
    // Printable ASCII on both sides of the plain form's borders, and texts
    // that only the general encoding can write.
    std::vector<std::string> texts = {
        "", "x", " x", "x ", " ", "~", "!", "a b", "\x7f", "\x1f", "\t", "&", "a<b>c&d",
        "=?base64?", "=?base64", "x=?base64?", "=?BASE64?", std::string("a\0b", 3), "\xc3\xa9",
        "value 123/0"};
    // Texts whose documents are about as long as those that are put together
    // in one piece (the shortest frame is 38 bytes, the longest 44): plain,
    // with an escape or a character beyond ASCII last, white space only.
    for (std::size_t length = 200; length <= 230; ++length) {
        // With a frame of 38 to 44 bytes, these plain texts give documents of 238 to 274 bytes.
        texts.push_back(std::string(length, 'v'));
        // The text keeps the same length, but "<" is written as "&lt;", so the document is three
        // bytes longer than its text and frame. A size worked out from the text alone would be too
        // small.
        texts.push_back(std::string(length - 1, 'v') + "<");
        texts.push_back(std::string(length - 2, 'v') + "\xc3\xa9");
        // Blanks alone go through base64 and grow by a third: 200 of them become 268 characters,
        // before the base64 tags are added.
        texts.push_back(std::string(length, ' '));
    }
    for (const std::string& text : texts) {
        // The codes 0, 6 and -1 lie just outside the range that has wrappers, so appending is also
        // checked where no frame is written.
        for (std::int32_t type : {0, 1, 2, 3, 4, 5, 6, -1}) {
            // The string starts with content, so that an append which clears it or writes from its
            // beginning is noticed.
            std::string out = "held";
            typedvalue::appendJoined(out, text.data(), text.size(), type);
            EXPECT_EQ("held" + typedvalue::joinWithXmlTool(text, type), out)
                << "text " << show(text) << " type " << type;
        }
    }
}

TEST(TypedValueSplit, FastPathAgreesWithQtXmlOnAlteredDocuments) {
    // Documents near the writer's form: cut, extended or with one byte
    // replaced. Whatever they are, both paths must read them alike.
    std::mt19937 rng(7);
    // The zero byte needs the counted constructor, as a literal would give an empty piece. U+0100
    // is there both as its bytes C4 80 and as the reference &#256;, which a reader has to bring to
    // the same text.
    const std::vector<std::string> alphabet = {"<", ">", "&", "/", " ", "\n", "a", "=", "\xff",
                                               std::string(1, '\0'), "&lt;", "data", "x", "\r",
                                               "&#13;", "<base64>", "</base64>", "\xc4\x80", "&#256;"};
    for (int round = 0; round < 3000; ++round) {
        std::string doc = joinTypedValue(randomText(rng), 1 + round % 5);
        const int edit = std::uniform_int_distribution<int>(0, 2)(rng);
        // The place may be the very end of the document. A cut there changes nothing and an
        // insertion appends.
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, doc.size())(rng);
        const std::string& piece =
            alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
        if (edit == 0) doc = doc.substr(0, at);
        if (edit == 1) doc.insert(at, piece);
        // At the end there is no byte to replace, and replace() would append the piece instead, so
        // the document stays unaltered. Elsewhere one byte may give way to a piece of several,
        // which lengthens the document.
        if (edit == 2 && at < doc.size()) doc.replace(at, 1, piece);
        const RawValue fast = splitTypedValue(doc);
        const RawValue reference = typedvalue::splitWithQtXml(doc);
        // After a random edit nobody can say beforehand what the result should be, so the QtXml
        // reading serves as the expected value, including type 0 for a broken document.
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
    EXPECT_EQ("<StringWrapper><data> two\tlines\n</data></StringWrapper>",
              joinTypedValue(" two\tlines\n", 5));
    // An XML parser turns a literal CR LF into a single LF. Writing the CR as a reference keeps
    // it, and the LF can stay as it is.
    EXPECT_EQ("<StringWrapper><data>a&#13;\nb</data></StringWrapper>", joinTypedValue("a\r\nb", 5));
    // A lone blank is encoded because it is white space only. Its byte 0x20 splits into the
    // six-bit groups 8 and 0, which are "I" and "A", and two "=" fill the group of four.
    EXPECT_EQ("<StringWrapper><data><base64>IA==</base64></data></StringWrapper>",
              joinTypedValue(" ", 5));
}

// The type codes are the numbers that the store keeps: each compares with a
// split's type and goes to the join as it is.
TEST(TypedValueCodes, AreTheNumbersThatSplitGivesAndJoinTakes) {
    const struct {
        ValueType code;
        std::int32_t number;
        const char* root;
    } codes[] = {{ValueType::RAW, 0, nullptr},           {ValueType::INT, 1, "IntWrapper"},
                 {ValueType::UINT, 2, "UIntWrapper"},    {ValueType::BOOL, 3, "BoolWrapper"},
                 {ValueType::DOUBLE, 4, "DoubleWrapper"}, {ValueType::STRING, 5, "StringWrapper"}};
    for (const auto& c : codes) {
        SCOPED_TRACE(c.number);
        // The code is compared without a cast, so this compiles only while ValueType can be
        // compared with an integer directly. The joins below rely on the same conversion.
        EXPECT_EQ(c.number, c.code);
        // A null root marks RAW, which has no wrapper: the text passes through, and there is no
        // document to build or split.
        if (c.root == nullptr) {
            EXPECT_EQ("7", joinTypedValue("7", c.code));
            continue;
        }
        const std::string document = std::string("<") + c.root + "><data>7</data></" + c.root + ">";
        EXPECT_EQ(document, joinTypedValue("7", c.code));
        EXPECT_EQ(document, joinTypedValue(RawValue{"7", c.code}));
        const RawValue raw = splitTypedValue(document);
        EXPECT_EQ(c.code, raw.type);
        EXPECT_EQ("7", raw.text);
    }
}

TEST(TypedValueJoin, OtherTypeCodesGiveTheTextUnchanged) {
    // The text is itself a whole document, so a second wrapper or an escaped "<" would show at
    // once. The zero byte below checks that the length is carried along and not measured again.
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
    // A known root decides the type even when it has no data element, and the text is then empty.
    // When the input is no typed document the type is 0 and the text is the entire input, so those
    // rows repeat it. The counted lengths 44 and 47 include the embedded zero byte.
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
        // Bytes written by other programs come back as they stand.
        {"byte that is not UTF-8", "<StringWrapper><data>caf\xe9</data></StringWrapper>", "caf\xe9", 5},
        {"character reference beside the byte it maps to",
         "<StringWrapper><data>&#233;\xe9</data></StringWrapper>", "\xc3\xa9\xe9", 5},
        {"byte order mark before the document", "\xef\xbb\xbf<IntWrapper><data>4</data></IntWrapper>", "4", 1},
        {"Latin-1 declaration", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><StringWrapper><data>\xe9</data></StringWrapper>",
         "\xe9", 5},
        {"old marker taken literally", "<StringWrapper><data>=?base64?QUI=</data></StringWrapper>",
         "=?base64?QUI=", 5},
        // Only one whole document is a typed value; anything else is kept whole.
        {"zero byte after the document", std::string("<IntWrapper><data>5</data></IntWrapper>\0tail", 44),
         std::string("<IntWrapper><data>5</data></IntWrapper>\0tail", 44), 0},
        {"zero byte in the data", std::string("<StringWrapper><data>a\0b</data></StringWrapper>", 47),
         std::string("<StringWrapper><data>a\0b</data></StringWrapper>", 47), 0},
        {"text after the document", "<IntWrapper><data>5</data></IntWrapper>x",
         "<IntWrapper><data>5</data></IntWrapper>x", 0},
        {"cut document", "<IntWrapper><data>5</data>", "<IntWrapper><data>5</data>", 0},
    };
    for (const Case& c : cases) {
        const RawValue split = splitTypedValue(c.serialized);
        EXPECT_EQ(c.text, split.text) << c.name;
        EXPECT_EQ(c.type, split.type) << c.name;
    }
}

// Depth 2 around "x" gives "<a><a>x</a></a>", and depth 0 gives the inner text alone.
std::string nested(std::size_t depth, const std::string& inner = "") {
    std::string out;
    for (std::size_t i = 0; i < depth; ++i) out += "<a>";
    out += inner;
    for (std::size_t i = 0; i < depth; ++i) out += "</a>";
    return out;
}

// A typed value document whose root holds, after its data, elements nested
// to depth in all.
std::string documentOfDepth(std::size_t depth) {
    // The root is the first level, hence depth - 1: depth 3 gives the root and two nested
    // elements. The data element already lies on level 2, so smaller depths are not matched
    // exactly, and 0 would wrap around to a huge count.
    return "<StringWrapper><data>x</data>" + nested(depth - 1) + "</StringWrapper>";
}

TEST(TypedValueSplit, ShapesBeyondTheLimitsAreRawTexts) {
    // The limit is read from the code under test, so the cases move with it. A document exactly at
    // the limit must still be split.
    const std::size_t limit = typedvalue::kLimits.nesting;
    const RawValue within = splitTypedValue(documentOfDepth(limit));
    EXPECT_EQ(5, within.type);
    EXPECT_EQ("x", within.text);
    std::string attributes = "<IntWrapper";
    // The loop includes the limit and so writes one attribute too many. The numbered names differ
    // because XML forbids repeating an attribute, and the document would otherwise be refused for
    // that reason.
    for (std::size_t i = 0; i <= typedvalue::kLimits.attributes; ++i) attributes += " a" + std::to_string(i) + "='1'";
    attributes += "><data>1</data></IntWrapper>";
    for (const std::string& text : {documentOfDepth(limit + 1), nested(100000), attributes}) {
        const RawValue split = splitTypedValue(text);
        // Only the length is reported, as the nested text alone has 700,000 bytes.
        EXPECT_EQ(0, split.type) << "length " << text.size();
        EXPECT_EQ(text, split.text) << "length " << text.size();
    }
}

TEST(TypedValueSplit, ShapeScanCountsEveryLevelAndAttributeAParserSees) {
    struct Case {
        const char* name;
        std::string text;
        bool within2;  // no element deeper than 2, none with more than 2 attributes
    };
    // The rows hold places where a simple search for "<" or ">" miscounts. If the quoted slash in
    // <a x='/'> were taken for the end of an empty element, b and c would count as level 1 and the
    // three levels would pass as within two.
    const std::vector<Case> cases = {
        {"two levels", "<a><b/></a>", true},
        {"three levels", "<a><b><c/></b></a>", false},
        {"siblings", "<a><b></b><b></b><b/></a>", true},
        {"markup in comments, CDATA and instructions", "<a><!-- <b><c> --><![CDATA[<b><c>]]><?p <b><c>?></a>", true},
        {"'>' in an attribute value", "<a x='>'><b y=\">\"><c/></b></a>", false},
        {"'/>' in an attribute value", "<a x='/'><b y='/'><c/></b></a>", false},
        {"cut start tag", "<a><b><c", false},
        {"elements of an entity value count", "<!DOCTYPE a [<!ENTITY e '<b><c/></b>'>]><a>&e;</a>", false},
        {"doctype without entities", "<!DOCTYPE a [<!-- ]> --><!ELEMENT a ANY>]><a><b/></a>", true},
        {"two attributes", "<a x='=' y=\"=\"><b z='1' w='2'/></a>", true},
        {"three attributes", "<a><b x='1' y='2' z='3'/></a>", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.within2, typedvalue::withinLimits(c.text, typedvalue::Limits{2, 2})) << c.name;
}

TEST(TypedValueSplit, HugeTextsSplitWhole) {
    // The text is 1,048,576 bytes long, all plain, so the first document has the writer's own
    // form.
    const std::string big(1 << 20, 'x');
    const RawValue typed = splitTypedValue("<StringWrapper><data>" + big + "</data></StringWrapper>");
    EXPECT_EQ(5, typed.type);
    EXPECT_EQ(big, typed.text);
    // A huge foreign document takes the parser's path.
    const std::string foreign = "<StringWrapper><data>" + big + "\xe9</data><more/></StringWrapper>";
    // Here a byte that is not UTF-8 ends the data and another element follows it. The type must
    // still be found and the byte come back unchanged.
    const RawValue read = splitTypedValue(foreign);
    EXPECT_EQ(5, read.type);
    EXPECT_EQ(big + "\xe9", read.text);
    std::string siblings = "<IntWrapper>";
    while (siblings.size() < (1 << 20)) siblings += "<a/>";
    // About 262,000 empty elements stand before the data. They are siblings on level 2, so their
    // number must not count as nesting, and the data behind them must still be found.
    siblings += "<data>7</data></IntWrapper>";
    EXPECT_EQ("7", splitTypedValue(siblings).text);
}

TEST(TypedValueJoin, KeysOnlyPlaceholderIsTheStringZero) {
    // The type comes from the wrapper and not from the look of the text, so a digit stored as a
    // string must not come back as an integer.
    const std::string joined = joinTypedValue("0", static_cast<std::int32_t>(ValueType::STRING));
    EXPECT_EQ("<StringWrapper><data>0</data></StringWrapper>", joined);
    const RawValue split = splitTypedValue(joined);
    EXPECT_EQ("0", split.text);
    EXPECT_EQ(5, split.type);
}

}  // namespace
