#include <gtest/gtest.h>

#include <QDomDocument>
#include <QDomElement>
#include <QString>

#include <cstring>
#include <memory>
#include <string>

#include "platform/XmlText.h"
#include "platform/XmlTool.h"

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

}  // namespace
