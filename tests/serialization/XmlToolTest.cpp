#include <gtest/gtest.h>

#include <QDomDocument>
#include <QDomElement>
#include <QString>

#include <memory>
#include <string>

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

TEST(XmlTool, TextsXmlCannotCarryAreWrittenWithTheMarker) {
    std::unique_ptr<XmlTool> writer(createXmlTool());
    struct Case {
        std::string value;
        std::string encoded;
    };
    const Case cases[] = {
        {" ", "=?base64?IA=="},
        {"a\r\nb", "=?base64?YQ0KYg=="},
        {std::string("\0", 1), "=?base64?AA=="},
        {"\xff", "=?base64?/w=="},
        {"=?base64?", "=?base64?PT9iYXNlNjQ/"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.encoded, writer->encodeText(c.value)) << c.encoded;
}

TEST(XmlTool, ReaderFollowsBackslashPathsFromTheRoot) {
    const std::string text = "<r><a><b>deep</b></a><data>=?base64?YQ0KYg==</data><e></e></r>";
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

TEST(XmlTool, MarkerWithInvalidBase64IsReadAsItStands) {
    EXPECT_EQ("=?base64?a b", xmltext::decode("=?base64?a b"));
    EXPECT_EQ("=?base64?QQ", xmltext::decode("=?base64?QQ"));
    EXPECT_EQ("A", xmltext::decode("=?base64?QQ=="));
}

}  // namespace
