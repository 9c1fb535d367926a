#include "platform/XmlTool.h"

#include <QDomElement>
#include <QString>

#include <cstdint>

namespace xmltext {

const char* const kEncodedMarker = "=?base64?";

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(const std::string& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                                (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                                std::uint32_t(std::uint8_t(bytes[i + 2]));
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += kBase64Alphabet[(n >> 6) & 63];
        out += kBase64Alphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                                (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8);
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += kBase64Alphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

int base64Digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Strict decoding of padded base64 (what base64Encode writes); false for
// anything else.
bool base64Decode(const char* text, std::size_t size, std::string& out) {
    if (size % 4 != 0) return false;
    out.clear();
    out.reserve(size / 4 * 3);
    for (std::size_t i = 0; i < size; i += 4) {
        const bool last = i + 4 == size;
        int d[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && last && k >= 2) {
                d[k] = 0;
                ++padding;
                continue;
            }
            if (padding > 0) return false;
            d[k] = base64Digit(c);
            if (d[k] < 0) return false;
        }
        const std::uint32_t n = (std::uint32_t(d[0]) << 18) | (std::uint32_t(d[1]) << 12) |
                                (std::uint32_t(d[2]) << 6) | std::uint32_t(d[3]);
        out += char((n >> 16) & 0xFF);
        if (padding < 2) out += char((n >> 8) & 0xFF);
        if (padding < 1) out += char(n & 0xFF);
    }
    return true;
}

// Length of the well-formed UTF-8 sequence at s[i] of a character that XML and
// QtXml carry unchanged, or 0.
std::size_t plainSequenceLength(const std::string& s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return std::uint8_t(s[k]); };
    const std::uint8_t b0 = byte(i);
    if (b0 >= 0x20 && b0 <= 0x7E) return 1;
    std::size_t length;
    std::uint32_t cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (i + length > s.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const std::uint8_t b = byte(i + k);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates, non-characters and C1 controls are encoded.
    if (length == 3 && cp < 0x800) return 0;
    if (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
    if (cp < 0xA0) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    if (cp >= 0xFDD0 && cp <= 0xFDEF) return 0;
    if ((cp & 0xFFFE) == 0xFFFE) return 0;
    return length;
}

// Characters that QtXml counts as white space besides the ASCII ones; a text
// node made only of white space is dropped by the parser.
bool isUnicodeSpace(std::uint32_t cp) {
    return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || cp == 0x180E ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// The code point of the well-formed sequence at s[i] of the given length.
std::uint32_t codePointAt(const std::string& s, std::size_t i, std::size_t length) {
    const std::uint8_t b0 = std::uint8_t(s[i]);
    if (length == 1) return b0;
    std::uint32_t cp = b0 & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (std::uint8_t(s[i + k]) & 0x3F);
    return cp;
}

}  // namespace

bool isPlain(const std::string& value) {
    if (value.empty()) return true;
    if (value.compare(0, std::char_traits<char>::length(kEncodedMarker), kEncodedMarker) == 0)
        return false;
    // Every character carried unchanged, and no white space at either end
    // (the parser would drop a text of white space only).
    for (std::size_t i = 0; i < value.size();) {
        const std::size_t length = plainSequenceLength(value, i);
        if (length == 0) return false;
        if (i == 0 || i + length == value.size()) {
            const std::uint32_t cp = codePointAt(value, i, length);
            if (cp == ' ' || isUnicodeSpace(cp)) return false;
        }
        i += length;
    }
    return true;
}

std::string encode(const std::string& value) {
    if (!isPlain(value)) return kEncodedMarker + base64Encode(value);
    std::string out;
    out.reserve(value.size() + 8);
    for (const char c : value) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c; break;
        }
    }
    return out;
}

std::string decode(const std::string& elementText) {
    const std::size_t markerLength = std::char_traits<char>::length(kEncodedMarker);
    if (elementText.compare(0, markerLength, kEncodedMarker) != 0) return elementText;
    std::string bytes;
    if (!base64Decode(elementText.data() + markerLength, elementText.size() - markerLength, bytes))
        return elementText;
    return bytes;
}

}  // namespace xmltext

XmlTool::~XmlTool() = default;

namespace {

class XmlWriter : public XmlTool {
public:
    std::string makeElement(const std::string& name, const std::string& content,
                            int /*flags*/) override {
        std::string out;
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

    std::string encodeText(const std::string& value) override {
        return xmltext::encode(value);
    }

    std::pair<bool, std::string> readValue(const std::string& /*path*/) override {
        return {false, std::string()};
    }
};

class XmlReader : public XmlTool {
public:
    explicit XmlReader(const boost::any& element) {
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
        QDomElement current = root_;
        if (current.isNull()) return {false, std::string()};
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = path.find('\\', start);
            const std::string name = path.substr(start, end == std::string::npos ? end : end - start);
            current = current.firstChildElement(QString::fromStdString(name));
            if (current.isNull()) return {false, std::string()};
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return {true, xmltext::decode(current.text().toStdString())};
    }

private:
    QDomElement root_;
};

}  // namespace

XmlTool* createXmlTool() { return new XmlWriter(); }

XmlTool* createXmlTool(const std::string& /*text*/, const boost::any& element) {
    return new XmlReader(element);
}
