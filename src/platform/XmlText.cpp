#include "platform/XmlText.h"

#include <QString>

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace xmltext {

const char* const kEncodedElement = "base64";

namespace {

constexpr char kEncodedOpen[] = "<base64>";
constexpr char kEncodedClose[] = "</base64>";
constexpr std::size_t kEncodedOpenSize = sizeof kEncodedOpen - 1;
constexpr std::size_t kEncodedCloseSize = sizeof kEncodedClose - 1;

// The escapes of the plain form, each standing for one byte.
struct Escape {
    char byte;
    const char* text;
    std::size_t size;
};
constexpr Escape kEscapes[] = {
    {'&', "&amp;", 5}, {'<', "&lt;", 4}, {'>', "&gt;", 4}, {'\r', "&#13;", 5}};

const Escape* escapeOf(char c) {
    for (const Escape& e : kEscapes)
        if (e.byte == c) return &e;
    return nullptr;
}

// Base64 with padding, as libsodium writes and reads it.
constexpr int kBase64Variant = sodium_base64_VARIANT_ORIGINAL;

void appendBase64(std::string& out, const char* bytes, std::size_t size) {
    const std::size_t start = out.size();
    const std::size_t encoded = sodium_base64_encoded_len(size, kBase64Variant);  // with its NUL
    out.resize(start + encoded);
    sodium_bin2base64(&out[start], encoded, reinterpret_cast<const unsigned char*>(bytes), size,
                      kBase64Variant);
    out.resize(start + encoded - 1);
}

bool isBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

// Strict decoding of padded base64 (what appendBase64 writes); false for
// anything else. libsodium's decoder takes some bytes above 0x7F for digits,
// so the characters are checked first.
bool base64Decode(const char* text, std::size_t size, std::string& out) {
    for (std::size_t i = 0; i < size; ++i)
        if (!isBase64Character(text[i])) return false;
    out.assign(size / 4 * 3 + 3, '\0');
    std::size_t decoded = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(&out[0]), out.size(), text, size, nullptr,
                          &decoded, &end, kBase64Variant) != 0 ||
        end != text + size)
        return false;
    out.resize(decoded);
    return true;
}

// Length of the well-formed UTF-8 sequence at s[i] of a character that XML
// 1.0 holds, with its code point in cp; 0 for anything else.
std::size_t xmlCharAt(const char* s, std::size_t size, std::size_t i, std::uint32_t& cp) {
    const std::uint8_t b0 = std::uint8_t(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return (b0 >= 0x20 || b0 == '\t' || b0 == '\n' || b0 == '\r') ? 1 : 0;
    }
    std::size_t length;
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
    if (i + length > size) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const std::uint8_t b = std::uint8_t(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and the two non-characters of each plane.
    if (length == 3 && cp < 0x800) return 0;
    if (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    if ((cp & 0xFFFE) == 0xFFFE) return 0;
    return length;
}

// White space that parsers drop when a text holds nothing else.
bool isSpace(std::uint32_t cp) {
    return cp == ' ' || cp == '\t' || cp == '\n' || cp == '\r' || cp == 0x85 || cp == 0xA0 ||
           cp == 0x1680 || cp == 0x180E || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
           cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// What a byte beyond the slow path's reach is in a plain text.
enum ByteClass : std::uint8_t { kOther, kPrintable, kBlank, kEscaped };

constexpr std::array<std::uint8_t, 256> makeByteClasses() {
    std::array<std::uint8_t, 256> classes{};
    for (int b = 0x21; b < 0x7F; ++b) classes[std::size_t(b)] = kPrintable;
    classes[' '] = kBlank;
    classes['\t'] = kBlank;
    classes['\n'] = kBlank;
    for (const Escape& e : kEscapes) classes[std::uint8_t(e.byte)] = kEscaped;
    return classes;
}
constexpr std::array<std::uint8_t, 256> kByteClasses = makeByteClasses();

// The number of bytes that the escapes add to value, or -1 when value is not
// plain.
std::ptrdiff_t plainGrowth(const char* value, std::size_t size) {
    std::ptrdiff_t growth = 0;
    bool onlySpace = true;
    for (std::size_t i = 0; i < size;) {
        const std::uint8_t b = std::uint8_t(value[i]);
        switch (kByteClasses[b]) {
            case kPrintable:
                onlySpace = false;
                ++i;
                continue;
            case kBlank:
                ++i;
                continue;
            case kEscaped:
                growth += std::ptrdiff_t(escapeOf(char(b))->size) - 1;
                if (b != '\r') onlySpace = false;
                ++i;
                continue;
            default:
                break;
        }
        std::uint32_t cp = 0;
        const std::size_t length = xmlCharAt(value, size, i, cp);
        if (length == 0) return -1;
        if (!isSpace(cp)) onlySpace = false;
        i += length;
    }
    return size > 0 && onlySpace ? -1 : growth;
}

}  // namespace

bool isPlain(const char* value, std::size_t size) { return plainGrowth(value, size) >= 0; }

bool isPlain(const std::string& value) { return isPlain(value.data(), value.size()); }

void appendEncoded(std::string& out, const char* value, std::size_t size) {
    const std::ptrdiff_t growth = plainGrowth(value, size);
    if (growth < 0) {
        out.reserve(out.size() + kEncodedOpenSize + kEncodedCloseSize + (size + 2) / 3 * 4);
        out.append(kEncodedOpen, kEncodedOpenSize);
        appendBase64(out, value, size);
        out.append(kEncodedClose, kEncodedCloseSize);
        return;
    }
    if (growth == 0) {
        out.append(value, size);
        return;
    }
    out.reserve(out.size() + size + std::size_t(growth));
    for (std::size_t i = 0; i < size; ++i) {
        if (const Escape* e = escapeOf(value[i]))
            out.append(e->text, e->size);
        else
            out += value[i];
    }
}

std::string encode(const std::string& value) {
    std::string out;
    appendEncoded(out, value.data(), value.size());
    return out;
}

bool decodeWritten(const char* content, std::size_t size, std::string& out) {
    out.clear();
    if (size >= kEncodedOpenSize && std::memcmp(content, kEncodedOpen, kEncodedOpenSize) == 0) {
        if (size < kEncodedOpenSize + kEncodedCloseSize ||
            std::memcmp(content + size - kEncodedCloseSize, kEncodedClose, kEncodedCloseSize) != 0)
            return false;
        return base64Decode(content + kEncodedOpenSize, size - kEncodedOpenSize - kEncodedCloseSize,
                            out);
    }
    out.reserve(size);
    for (std::size_t i = 0; i < size;) {
        // A run of bytes that stand for themselves, then an escape.
        std::size_t end = i;
        while (end < size && content[end] != '&' && content[end] != '<' && content[end] != '>' &&
               content[end] != '\r')
            ++end;
        out.append(content + i, end - i);
        i = end;
        if (i == size) break;
        if (content[i] != '&') return false;
        const Escape* found = nullptr;
        for (const Escape& e : kEscapes)
            if (size - i >= e.size && std::memcmp(content + i, e.text, e.size) == 0) found = &e;
        if (found == nullptr) return false;
        out += found->byte;
        i += found->size;
    }
    // Only what the writer writes plainly reads back the same through a parser.
    return isPlain(out);
}

namespace {

// The parser's character for a byte: ASCII as it is, other bytes from base on.
QString mappedText(const std::string& bytes, char16_t base) {
    QString text(qsizetype(bytes.size()), Qt::Uninitialized);
    QChar* at = text.data();
    for (const char c : bytes) {
        const std::uint8_t b = std::uint8_t(c);
        *at++ = QChar(b < 0x80 ? char16_t(b) : char16_t(base + (b - 0x80)));
    }
    return text;
}

// parserText's and crossCheckText's first character for bytes beyond ASCII.
constexpr char16_t kFirstMapping = 0x100;
constexpr char16_t kSecondMapping = 0x180;

void appendUtf8(std::string& out, std::uint32_t cp) {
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
}

}  // namespace

std::string bytesOf(const QString& first, const QString* second) {
    std::string out;
    out.reserve(std::size_t(first.size()));
    for (qsizetype i = 0; i < first.size(); ++i) {
        const char16_t u = first[i].unicode();
        const bool mappedByte = u >= kFirstMapping && u < kFirstMapping + 0x80 &&
                                (second == nullptr || (*second)[i].unicode() != u);
        if (mappedByte) {
            out += char(0x80 + (u - kFirstMapping));
        } else if (QChar::isHighSurrogate(u) && i + 1 < first.size() &&
                   QChar::isLowSurrogate(first[i + 1].unicode())) {
            appendUtf8(out, QChar::surrogateToUcs4(u, first[i + 1].unicode()));
            ++i;
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

bool hasHighByte(const std::string& bytes) {
    for (const char c : bytes)
        if (std::uint8_t(c) >= 0x80) return true;
    return false;
}

QString parserText(const std::string& bytes) { return mappedText(bytes, kFirstMapping); }

QString crossCheckText(const std::string& bytes) { return mappedText(bytes, kSecondMapping); }

bool decodeBase64(const char* text, std::size_t size, std::string& out) {
    return base64Decode(text, size, out);
}

}  // namespace xmltext

