/*
 * Builds XML element text and reads values back out of a parsed document, behind one interface
 * with two implementations. The writer keeps no state; the reader holds the document's bytes
 * beside its root element and borrows a temporary writer for the writing calls. A read walks to
 * the element, tries the base64 form, then falls back on the plain text, parsing the bytes a
 * second time when some lie beyond ASCII.
 */
#include "platform/XmlTool.h"

#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QString>

#include "platform/XmlText.h"

namespace {

// Descends one level per backslash-separated name, taking the first child element that matches and
// never trying a later sibling. A missing name gives a null element, which ends the loop and is
// returned.
QDomElement follow(QDomElement current, const std::string& path) {
    std::size_t start = 0;
    while (!current.isNull()) {
        const std::size_t end = path.find('\\', start);
        const std::string name = path.substr(start, end == std::string::npos ? end : end - start);
        current = current.firstChildElement(QString::fromStdString(name));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return current;
}

// The bytes of the encoded form when element holds it, as the writer writes it
// or with white space around it.
bool readEncoded(const QDomElement& element, std::string& out) {
    // Text, a comment or a second element beside the child makes the count differ from one, and
    // readValue then takes the element's text as it stands.
    const QDomNodeList children = element.childNodes();
    if (children.size() != 1) return false;
    const QDomElement child = children.at(0).toElement();
    if (child.isNull() || child.tagName() != QLatin1String(xmltext::kEncodedElement) ||
        child.hasAttributes())
        return false;
    const QByteArray text = child.text().toLatin1();
    return xmltext::decodeBase64(text.constData(), std::size_t(text.size()), out);
}

}  // namespace

XmlTool::~XmlTool() = default;

namespace {

class XmlWriter : public XmlTool {
public:
    std::string makeElement(const std::string& name, const std::string& content,
                            int /*flags*/) override {
        std::string out;
        // The 5 counts the characters "<", ">", "</" and ">": "data" around "42" needs 8 + 2 + 5 =
        // 15, so the appends below do not reallocate.
        out.reserve(2 * name.size() + content.size() + 5);
        out += '<';
        out += name;
        out += '>';
        out += content;
        out += "</";
        out += name;
        out += '>';
        return out;
    }

    std::string encodeText(const std::string& value) override { return xmltext::encode(value); }

    std::pair<bool, std::string> readValue(const std::string& /*path*/) override {
        return {false, std::string()};
    }
};

class XmlReader : public XmlTool {
public:
    XmlReader(const std::string& text, const boost::any& element) : text_(text) {
        // The pointer form of any_cast gives null for another type instead of throwing; root_ then
        // stays null and every readValue answers (false, "").
        if (const QDomElement* root = boost::any_cast<QDomElement>(&element)) root_ = *root;
    }

    std::string makeElement(const std::string& name, const std::string& content,
                            int flags) override {
        return XmlWriter().makeElement(name, content, flags);
    }

    std::string encodeText(const std::string& value) override {
        return XmlWriter().encodeText(value);
    }

    std::pair<bool, std::string> readValue(const std::string& path) override {
        const QDomElement found = follow(root_, path);
        if (found.isNull()) return {false, std::string()};
        std::string value;
        if (readEncoded(found, value)) return {true, value};
        const QString first = found.text();
        // Without bytes beyond ASCII every character is one that the document
        // or a reference stands for.
        if (!xmltext::hasHighByte(text_)) return {true, xmltext::bytesOf(first, &first)};
        // Bytes beyond ASCII: parse once more with the second mapping to tell
        // them from characters that references stand for.
        QDomDocument again;
        if (again.setContent(xmltext::crossCheckText(text_), false)) {
            const QString second = follow(again.documentElement(), path).text();
            // Positions can be compared only in texts of equal length. Byte E9 reads as U+0169 in
            // first and U+01E9 in second, so it is a byte; the reference &#x169; reads as U+0169
            // in both, so it is a character.
            if (second.size() == first.size()) return {true, xmltext::bytesOf(first, &second)};
        }
        return {true, xmltext::bytesOf(first, nullptr)};
    }

private:
    // Must be the text that root_ was parsed from, since readValue parses it again and follows the
    // same path.
    std::string text_;
    QDomElement root_;
};

}  // namespace

XmlTool* createXmlTool() { return new XmlWriter(); }

XmlTool* createXmlTool(const std::string& text, const boost::any& element) {
    return new XmlReader(text, element);
}
