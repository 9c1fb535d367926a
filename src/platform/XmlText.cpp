#include "platform/XmlText.h"

#include <QString>

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Where the compiler can build a function for AVX2 beside the rest and the
// processor says at run time whether it has it. Not on Windows, where GCC
// may spill 32-byte registers to a stack aligned for 16.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define XMLTEXT_AVX2 1
#include <immintrin.h>
#endif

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

// Bytes that the plain form writes as they stand, whatever their neighbours:
// tab, LF and 0x20-0x7F but &, < and >. Every other byte is an escape, part
// of a multi-byte character, or no character of XML at all.
constexpr std::array<bool, 256> makeSimpleBytes() {
    std::array<bool, 256> simple{};
    for (int b = 0x20; b < 0x80; ++b) simple[std::size_t(b)] = true;
    simple['\t'] = true;
    simple['\n'] = true;
    simple['&'] = false;
    simple['<'] = false;
    simple['>'] = false;
    return simple;
}
constexpr std::array<bool, 256> kSimpleBytes = makeSimpleBytes();

#if defined(XMLTEXT_AVX2)
// Per byte of v, not zero exactly where the byte is not simple: the byte's
// high half picks one bit for each group of bytes (0x0-, 0x1-, 0x2-, 0x3-,
// 0x8- to 0xF-), and its low half says for which groups it is not simple
// (all of 0x0- but tab and LF, all of 0x1-, '&' of 0x2-, '<' and '>' of 0x3-,
// all of 0x8- to 0xF-).
__attribute__((target("avx2"))) inline __m256i notSimple(__m256i v) {
    const __m256i byLow = _mm256_setr_epi8(0x13, 0x13, 0x13, 0x13, 0x13, 0x13, 0x17, 0x13, 0x13, 0x12, 0x12, 0x13,
                                           0x1B, 0x13, 0x1B, 0x13, 0x13, 0x13, 0x13, 0x13, 0x13, 0x13, 0x17, 0x13,
                                           0x13, 0x12, 0x12, 0x13, 0x1B, 0x13, 0x1B, 0x13);
    const __m256i byHigh = _mm256_setr_epi8(1, 2, 4, 8, 0, 0, 0, 0, 16, 16, 16, 16, 16, 16, 16, 16, 1, 2, 4, 8, 0, 0,
                                            0, 0, 16, 16, 16, 16, 16, 16, 16, 16);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i low = _mm256_shuffle_epi8(byLow, _mm256_and_si256(v, nibble));
    const __m256i high = _mm256_shuffle_epi8(byHigh, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
    return _mm256_and_si256(low, high);
}

// skipSimple's loop over 64 bytes at a time; stops before the last 64.
__attribute__((target("avx2"))) std::size_t skipSimpleAvx2(const char* s, std::size_t i,
                                                           std::size_t size) {
    for (; i + 64 <= size; i += 64) {
        const __m256i first = notSimple(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)));
        const __m256i second = notSimple(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 32)));
        const __m256i either = _mm256_or_si256(first, second);
        if (_mm256_testz_si256(either, either)) continue;
        const __m256i zero = _mm256_setzero_si256();
        const unsigned inFirst = ~unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(first, zero)));
        if (inFirst != 0) return i + std::size_t(__builtin_ctz(inFirst));
        const unsigned inSecond = ~unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(second, zero)));
        return i + 32 + std::size_t(__builtin_ctz(inSecond));
    }
    return i;
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

// The first position from i on whose byte is not simple, or size. 64 or 16
// bytes at a time where the processor can.
std::size_t skipSimple(const char* s, std::size_t i, std::size_t size) {
#if defined(XMLTEXT_AVX2)
    if (kHasAvx2 && size - i >= 64) {
        i = skipSimpleAvx2(s, i, size);
        if (i + 64 <= size) return i;
    }
#endif
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i ampersand = _mm_set1_epi8('&');
    const __m128i two = _mm_set1_epi8(2);
    const __m128i greater = _mm_set1_epi8('>');  // '<' | 2 is '>' too
    for (; i + 16 <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        // Compared as signed bytes, 0x80-0xFF lie below the blank as well.
        __m128i other = _mm_cmplt_epi8(v, space);
        other = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lineFeed)), other);
        other = _mm_or_si128(other, _mm_cmpeq_epi8(v, ampersand));
        other = _mm_or_si128(other, _mm_cmpeq_epi8(_mm_or_si128(v, two), greater));
        const unsigned mask = unsigned(_mm_movemask_epi8(other));
        if (mask != 0) return i + std::size_t(__builtin_ctz(mask));
    }
#endif
    while (i < size && kSimpleBytes[std::uint8_t(s[i])]) ++i;
    return i;
}

// Whether value holds only white space (the empty text does not).
bool onlySpace(const char* value, std::size_t size) {
    if (size == 0) return false;
    for (std::size_t i = 0; i < size;) {
        std::uint32_t cp = 0;
        const std::size_t length = xmlCharAt(value, size, i, cp);
        if (length == 0 || !isSpace(cp)) return false;
        i += length;
    }
    return true;
}

// What a scan of a value for the plain form found: the number of bytes that
// the escapes add (-1 when the value is not plain), and where the escaped
// bytes are, so that the writer need not look for them again: the first
// kKept in place, the others on the heap.
struct PlainScan {
    static constexpr std::size_t kKept = 128;
    std::ptrdiff_t growth = 0;
    std::size_t escapes = 0;
    std::size_t at[kKept];
    std::vector<std::size_t> more;

    void keep(std::size_t position) {
        if (escapes < kKept)
            at[escapes] = position;
        else
            more.push_back(position);
        ++escapes;
    }
    std::size_t position(std::size_t k) const { return k < kKept ? at[k] : more[k - kKept]; }
};

void scanPlain(const char* value, std::size_t size, PlainScan& scan) {
    scan.growth = 0;
    scan.escapes = 0;
    scan.more.clear();
    if (onlySpace(value, size)) {
        scan.growth = -1;
        return;
    }
    for (std::size_t i = skipSimple(value, 0, size); i < size; i = skipSimple(value, i, size)) {
        if (const Escape* e = escapeOf(value[i])) {
            scan.growth += std::ptrdiff_t(e->size) - 1;
            scan.keep(i);
            ++i;
            continue;
        }
        std::uint32_t cp = 0;
        const std::size_t length = xmlCharAt(value, size, i, cp);
        if (length == 0) {
            scan.growth = -1;
            return;
        }
        i += length;
    }
}

std::ptrdiff_t plainGrowth(const char* value, std::size_t size) {
    PlainScan scan;
    scanPlain(value, size, scan);
    return scan.growth;
}

}  // namespace

bool isPlain(const char* value, std::size_t size) { return plainGrowth(value, size) >= 0; }

bool isPlain(const std::string& value) { return isPlain(value.data(), value.size()); }

void appendEncoded(std::string& out, const char* value, std::size_t size, std::size_t roomAfter) {
    PlainScan scan;
    scanPlain(value, size, scan);
    if (scan.growth < 0) {
        out.reserve(out.size() + kEncodedOpenSize + (size + 2) / 3 * 4 + kEncodedCloseSize + roomAfter);
        out.append(kEncodedOpen, kEncodedOpenSize);
        appendBase64(out, value, size);
        out.append(kEncodedClose, kEncodedCloseSize);
        return;
    }
    out.reserve(out.size() + size + std::size_t(scan.growth) + roomAfter);
    if (scan.growth == 0) {
        out.append(value, size);
        return;
    }
    // Runs of bytes that stand for themselves, each followed by an escape,
    // at the places the scan kept.
    std::size_t run = 0;
    for (std::size_t k = 0; k < scan.escapes; ++k) {
        const std::size_t i = scan.position(k);
        const Escape* e = escapeOf(value[i]);
        out.append(value + run, i - run);
        out.append(e->text, e->size);
        run = i + 1;
    }
    out.append(value + run, size - run);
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
    // Runs of bytes that stand for themselves, each followed by an escape;
    // the characters beyond ASCII are checked as they pass, so that only what
    // the writer writes plainly (which reads back the same through a parser)
    // is taken.
    out.reserve(size);
    std::size_t run = 0;
    for (std::size_t i = skipSimple(content, 0, size); i < size; i = skipSimple(content, i, size)) {
        const std::uint8_t b = std::uint8_t(content[i]);
        if (b == '&') {
            const Escape* found = nullptr;
            for (const Escape& e : kEscapes)
                if (size - i >= e.size && std::memcmp(content + i, e.text, e.size) == 0) found = &e;
            if (found == nullptr) return false;
            out.append(content + run, i - run);
            out += found->byte;
            i += found->size;
            run = i;
            continue;
        }
        std::uint32_t cp = 0;
        const std::size_t length = b >= 0x80 ? xmlCharAt(content, size, i, cp) : 0;
        if (length == 0) return false;  // <, >, CR or a byte of no character
        i += length;
    }
    out.append(content + run, size - run);
    return !onlySpace(out.data(), out.size());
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

