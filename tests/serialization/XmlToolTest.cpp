#include <gtest/gtest.h>

#include <QDomDocument>
#include <QDomElement>
#include <QString>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/XmlText.h"
#include "platform/XmlTool.h"
#include "TextBytes.h"

namespace {

QDomElement rootOf(QDomDocument& document, const std::string& text) {
    document.setContent(QString::fromStdString(text), false);
    return document.documentElement();
}

TEST(XmlTool, WriterBuildsElementsAroundEncodedText) {
    std::unique_ptr<XmlTool> writer(createXmlTool());
    EXPECT_EQ("<data>x</data>", writer->makeElement("data", "x", 0));
    EXPECT_EQ("<r><data></data></r>", writer->makeElement("r", writer->makeElement("data", "", 0), 0));
    EXPECT_EQ("a&amp;&lt;&gt;]]&gt;\"'", writer->encodeText("a&<>]]>\"'"));
    EXPECT_FALSE(writer->readValue("data").first);
}

TEST(XmlTool, TextsAreWrittenPlainlyWhereverAnXmlReaderCarriesThem) {
    std::unique_ptr<XmlTool> writer(createXmlTool());
    struct Case {
        std::string value;
        std::string written;
    };
    const Case cases[] = {
        // Plain: white space inside or at either end, CR as a reference, and
        // texts that merely look like an encoding.
        {"a\tb\nc", "a\tb\nc"},
        {" lead and trail ", " lead and trail "},
        {"a\r\nb\r", "a&#13;\nb&#13;"},
        {"\xc3\xa9t\xc3\xa9\xc2\x85", "\xc3\xa9t\xc3\xa9\xc2\x85"},
        {"=?base64?QUJD", "=?base64?QUJD"},
        {"<base64>QQ==</base64>", "&lt;base64&gt;QQ==&lt;/base64&gt;"},
        // Encoded: white space only, characters XML 1.0 cannot hold, bytes
        // that are not UTF-8.
        {" ", "<base64>IA==</base64>"},
        {"\t\r\n", "<base64>CQ0K</base64>"},
        {"\xc2\xa0", "<base64>wqA=</base64>"},
        {std::string("\0", 1), "<base64>AA==</base64>"},
        {"a\x01", "<base64>YQE=</base64>"},
        {"\xef\xbf\xbe", "<base64>77++</base64>"},
        {"caf\xe9", "<base64>Y2Fm6Q==</base64>"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.written, writer->encodeText(c.value)) << c.written;
}

TEST(XmlTool, ReaderFollowsBackslashPathsFromTheRoot) {
    const std::string text = "<r><a><b>deep</b></a><data><base64>YQ0KYg==</base64></data><e></e></r>";
    QDomDocument document;
    const QDomElement root = rootOf(document, text);
    std::unique_ptr<XmlTool> reader(createXmlTool(text, boost::any(root)));
    EXPECT_EQ(std::make_pair(true, std::string("deep")), reader->readValue("a\\b"));
    EXPECT_EQ(std::make_pair(true, std::string("a\r\nb")), reader->readValue("data"));
    EXPECT_EQ(std::make_pair(true, std::string()), reader->readValue("e"));
    EXPECT_EQ(std::make_pair(false, std::string()), reader->readValue("missing"));
    EXPECT_EQ(std::make_pair(false, std::string()), reader->readValue("a\\missing"));
}

TEST(XmlTool, ReaderWithoutAnElementFindsNothing) {
    std::unique_ptr<XmlTool> empty(createXmlTool("<r><data>1</data></r>", boost::any()));
    EXPECT_EQ(std::make_pair(false, std::string()), empty->readValue("data"));
    std::unique_ptr<XmlTool> wrong(createXmlTool("<r/>", boost::any(std::string("not an element"))));
    EXPECT_FALSE(wrong->readValue("data").first);
}

TEST(XmlTool, ReaderDecodesOnlyTheEncodedElementAndKeepsEveryOtherByte) {
    struct Case {
        const char* name;
        std::string data;  // content of the data element
        std::string value;
    };
    const Case cases[] = {
        {"encoded element", "<base64>QUI=</base64>", "AB"},
        {"encoded element in layout", "\n  <base64>QUI=</base64>\n", "AB"},
        {"the old marker is text", "=?base64?QUI=", "=?base64?QUI="},
        {"invalid base64 is text", "<base64>a b</base64>", "a b"},
        {"encoded element among text", "x<base64>QUI=</base64>", "xQUI="},
        {"encoded element with an attribute", "<base64 a=\"1\">QUI=</base64>", "QUI="},
        {"byte that is not UTF-8", "caf\xe9", "caf\xe9"},
        {"UTF-8 kept", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"references become UTF-8", "&#233;&#x100;&#x1F600;&lt;", "\xc3\xa9\xc4\x80\xf0\x9f\x98\x80<"},
        {"bytes and references side by side", "\xc4\x80&#x100;\xe9", "\xc4\x80\xc4\x80\xe9"},
        {"CDATA and comments are markup", "a<![CDATA[\xff<]]><!-- c -->b", "a\xff<b"},
    };
    for (const Case& c : cases) {
        const std::string text = "<r><data>" + c.data + "</data></r>";
        QDomDocument document;
        ASSERT_TRUE(document.setContent(xmltext::parserText(text), false)) << c.name;
        std::unique_ptr<XmlTool> reader(createXmlTool(text, boost::any(document.documentElement())));
        EXPECT_EQ(std::make_pair(true, c.value), reader->readValue("data")) << c.name;
    }
}

}  // namespace

namespace {

TEST(XmlText, Base64IsStandardPaddedAndItsDecodingStrict) {
    // Written as the standard alphabet with padding, and read back.
    const std::string bytes("\x00\xff\x10 a\x80", 6);
    for (std::size_t size = 0; size <= bytes.size(); ++size) {
        const std::string value = bytes.substr(0, size) + "\x01";
        const std::string written = xmltext::encode(value);
        const std::string open = "<base64>";
        ASSERT_EQ(0u, written.find(open)) << written;
        const std::string text = written.substr(open.size(), written.size() - 2 * open.size() - 1);
        std::string decoded;
        EXPECT_TRUE(xmltext::decodeBase64(text.data(), text.size(), decoded)) << text;
        EXPECT_EQ(value, decoded) << text;
    }
    std::string out;
    EXPECT_TRUE(xmltext::decodeBase64("QUJD", 4, out));
    EXPECT_EQ("ABC", out);
    EXPECT_TRUE(xmltext::decodeBase64("QUI=", 4, out));
    EXPECT_EQ("AB", out);
    EXPECT_TRUE(xmltext::decodeBase64("", 0, out));
    EXPECT_EQ("", out);

    const char* const rejected[] = {
        "QUJ",       // not whole groups
        "QUI",       // padding missing
        "QU==QUJD",  // padding before the end
        "Q===",      // too much padding
        "QU\xff=",   // a byte above 0x7F where a digit belongs
        "g0Z\xffkKY=",
        "QU J",      // white space
        "QU-_",      // the URL-safe alphabet
    };
    for (const char* text : rejected)
        EXPECT_FALSE(xmltext::decodeBase64(text, std::strlen(text), out)) << text;
}

using textbytes::escaped;
using textbytes::show;

// The reference for the writer and the fast reader, a byte at a time: the
// length of the character of XML 1.0 that is well-formed UTF-8 at text[i],
// with its code point, or 0.
std::size_t referenceCharAt(const std::string& text, std::size_t i, std::uint32_t& cp) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    std::uint32_t least = 0;
    if (b < 0x80) {
        cp = b;
    } else if (b >= 0xC0 && b < 0xE0) {
        length = 2, cp = b & 0x1Fu, least = 0x80;
    } else if (b >= 0xE0 && b < 0xF0) {
        length = 3, cp = b & 0x0Fu, least = 0x800;
    } else if (b >= 0xF0 && b < 0xF8) {
        length = 4, cp = b & 0x07u, least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - i < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (c & 0x3Fu);
    }
    const bool control = cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r';
    if (cp < least || cp > 0x10FFFF || control || (cp >= 0xD800 && cp <= 0xDFFF) || (cp & 0xFFFE) == 0xFFFE)
        return 0;
    return length;
}

bool referenceSpace(std::uint32_t cp) {
    static const std::uint32_t spaces[] = {' ',    '\t',   '\n',   '\r',   0x85,   0xA0,   0x1680,
                                           0x180E, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (const std::uint32_t s : spaces)
        if (cp == s) return true;
    return cp >= 0x2000 && cp <= 0x200A;
}

// Whether text is written plainly.
bool referencePlain(const std::string& text) {
    bool onlySpace = !text.empty();
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t cp = 0;
        const std::size_t length = referenceCharAt(text, i, cp);
        if (length == 0) return false;
        onlySpace = onlySpace && referenceSpace(cp);
        i += length;
    }
    return !onlySpace;
}

// What decodeWritten takes as the plain form of a value: true and the value,
// or false.
bool referenceDecoded(const std::string& content, std::string& value) {
    static const std::pair<std::string, char> escapes[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&#13;", '\r'}};
    value.clear();
    for (std::size_t i = 0; i < content.size();) {
        if (content[i] == '&') {
            bool found = false;
            for (const auto& e : escapes) {
                if (content.compare(i, e.first.size(), e.first) == 0) {
                    value += e.second;
                    i += e.first.size();
                    found = true;
                    break;
                }
            }
            if (!found) return false;
            continue;
        }
        std::uint32_t cp = 0;
        const std::size_t length = referenceCharAt(content, i, cp);
        if (length == 0 || content[i] == '<' || content[i] == '>' || content[i] == '\r') return false;
        value.append(content, i, length);
        i += length;
    }
    return referencePlain(value);
}

// Whether the writer writes text as the reference does, and the fast reader
// reads back what the writer wrote, and text itself taken as element
// content, as the reference reads it.
::testing::AssertionResult agreesWithTheReference(const std::string& text) {
    const std::string written = xmltext::encode(text);
    if (referencePlain(text)) {
        if (written != escaped(text))
            return ::testing::AssertionFailure()
                   << "written as " << show(written) << " for " << show(text);
    } else {
        const std::string open = "<base64>", close = "</base64>";
        std::string bytes;
        const bool framed =
            written.size() >= open.size() + close.size() &&
            written.compare(0, open.size(), open) == 0 &&
            written.compare(written.size() - close.size(), close.size(), close) == 0;
        if (!framed ||
            !xmltext::decodeBase64(written.data() + open.size(),
                                   written.size() - open.size() - close.size(), bytes) ||
            bytes != text)
            return ::testing::AssertionFailure()
                   << "not encoded: " << show(written) << " for " << show(text);
    }
    std::string read;
    if (!xmltext::decodeWritten(written.data(), written.size(), read) || read != text)
        return ::testing::AssertionFailure() << "read back wrongly: " << show(written);
    if (text.compare(0, 8, "<base64>") != 0) {
        std::string expected;
        const bool taken = referenceDecoded(text, expected);
        if (taken != xmltext::decodeWritten(text.data(), text.size(), read) ||
            (taken && read != expected))
            return ::testing::AssertionFailure()
                   << "read as content unlike the reference: " << show(text);
    }
    return ::testing::AssertionSuccess();
}

// The writer and the fast reader look at 64 or 16 bytes at a time and handle
// every byte of a block that is not simple from the block's mask: texts of
// long simple runs with fragments of every kind of byte between them, at any
// place of a block, across block edges and at the very end, are written as
// the reference writes them, and what the writer writes, or the text itself
// taken as element content, is read as the reference reads it.
TEST(XmlText, VectorPathsAgreeWithAByteByByteReference) {
    const std::vector<std::string> fragments = {
        "&", "<", ">", "\r", "\t", "\n", " ", std::string(1, '\0'), "\x01", "\x1f", "\x7f",
        "\xc3\xa9",          // two bytes
        "\xe6\x97\xa5",      // three bytes
        "\xf0\x9f\x98\x80",  // four bytes
        "\xf4\x8f\xbf\xbd",  // the last plane
        "\xc2\x85", "\xc2\xa0", "\xe3\x80\x80", "\xe2\x80\xa8",  // white space beyond ASCII
        "\xef\xbf\xbe", "\xf0\x9f\xbf\xbf",                      // non-characters
        "\xed\xa0\x80",                                          // surrogate
        "\xc0\xaf", "\xe0\x80\xaf", "\xf0\x80\x80\xaf",          // overlong forms
        "\xf4\x90\x80\x80",                                      // beyond U+10FFFF
        "\x80", "\xbf", "\xff", "\xf8\x88\x80\x80\x80",          // bytes of no character
        "\xc3", "\xe6\x97", "\xf0\x9f\x98",                      // cut sequences
        "&amp;", "&lt;", "&gt;", "&#13;", "&am", "&#1", "&x;",   // escapes, whole and not
    };
    std::mt19937 rng(20261226);
    const auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    for (int round = 0; round < 30000; ++round) {
        // Mostly simple bytes, so that every length of run and place in a
        // block is met, with a few fragments, sometimes as the last bytes;
        // some texts of white space only, some of fragments only.
        std::string text;
        const std::size_t pieces = below(6);
        const int kind = round % 8;
        for (std::size_t p = 0; p < pieces; ++p) {
            if (kind != 7) text.append(below(kind == 0 ? 4 : 140), kind == 6 ? ' ' : "abcdefgh"[below(8)]);
            if (kind == 6)
                text += below(2) == 0 ? "\n" : "\xe3\x80\x80";
            else
                text += fragments[below(fragments.size())];
        }
        if (below(2) == 0) text.append(below(70), 'z');

        ASSERT_TRUE(agreesWithTheReference(text)) << "round " << round;
    }
}

// Long texts are written in blocks of 64 bytes, and a block with one or two
// escapes and nothing else to look at is written without a branch on how
// many: every kind of fragment, alone, beside an escape or a two-byte
// character (so that a block holds one, two or three places to look at),
// at each place of the first blocks and of the last bytes, is written and
// read as the reference writes and reads it.
TEST(XmlText, LongTextsAgreeWithTheReferenceWhereverTheirFragmentsFall) {
    const std::vector<std::string> fragments = {
        "&", "<", ">", "\r", "<b>",                         // escapes
        "\xc3\xa9", "\xe6\x97\xa5", "\xf0\x9f\x98\x80",     // two, three and four bytes
        "\xc3", "\xbf", "\x01", "\xef\xbf\xbe",             // no character of XML
    };
    const std::string seconds[] = {"", "&", "\xc3\xa9"};
    const std::size_t size = 640;
    std::vector<std::size_t> places;
    for (std::size_t at = 0; at < 200; ++at) places.push_back(at);
    for (std::size_t at = size - 260; at < size; ++at) places.push_back(at);
    for (const std::string& first : fragments) {
        for (const std::string& second : seconds) {
            for (const std::size_t gap : {0, 1, 63}) {
                if (second.empty() && gap != 0) continue;  // the same texts again
                for (const std::size_t at : places) {
                    if (at + first.size() > size) continue;
                    std::string text(size, 'a');
                    text.replace(at, first.size(), first);
                    const std::size_t then = at + first.size() + gap;
                    if (!second.empty() && then + second.size() <= size)
                        text.replace(then, second.size(), second);
                    ASSERT_TRUE(agreesWithTheReference(text))
                        << "fragment at " << at << ", second at " << then;
                }
            }
        }
    }
}

}  // namespace
