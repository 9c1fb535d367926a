#include "platform/XmlText.h"

#include <QString>

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Where the compiler can build a function for AVX2 beside the rest and the
// processor says at run time whether it has it (the AVX2 loop leaves its
// last bytes to the SSE2 one). Not on Windows, where GCC may spill 32-byte
// registers to a stack aligned for 16.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__SSE2__) && !defined(_WIN32)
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

// What the plain form writes for a byte: the escapes, each standing for one
// byte, after an entry (0) for a byte that stands for itself. The text is
// padded to eight bytes, so that it can be stored in one piece.
struct Escape {
    char byte;
    char text[8];
    std::size_t size;
};
constexpr Escape kWritten[] = {
    {0, "", 1}, {'&', "&amp;", 5}, {'<', "&lt;", 4}, {'>', "&gt;", 4}, {'\r', "&#13;", 5}};
constexpr std::size_t kWrittenCount = sizeof kWritten / sizeof kWritten[0];

// For each byte, the index in kWritten of what the plain form writes for it.
constexpr std::array<std::uint8_t, 256> makeEscapeIndex() {
    std::array<std::uint8_t, 256> index{};
    for (std::size_t e = 1; e < kWrittenCount; ++e)
        index[std::uint8_t(kWritten[e].byte)] = std::uint8_t(e);
    return index;
}
constexpr std::array<std::uint8_t, 256> kEscapeIndex = makeEscapeIndex();

const Escape* escapeOf(char c) {
    const std::uint8_t e = kEscapeIndex[std::uint8_t(c)];
    return e == 0 ? nullptr : &kWritten[e];
}

// The escape whose text starts text (of size bytes), or null.
const Escape* escapeAt(const char* text, std::size_t size) {
    for (std::size_t e = 1; e < kWrittenCount; ++e)
        if (size >= kWritten[e].size && std::memcmp(text, kWritten[e].text, kWritten[e].size) == 0)
            return &kWritten[e];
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

// The longest document that appendFramed puts together on the stack.
constexpr std::size_t kShortDocument = 256;

// What a visitor of the bytes that are not simple returns to end the visit.
constexpr std::size_t kStop = std::size_t(-1);

#if defined(__SSE2__)
inline int lowestBit(std::uint32_t mask) { return __builtin_ctz(mask); }
inline int lowestBit(std::uint64_t mask) { return __builtin_ctzll(mask); }

// Visits the bytes of the block of width bytes at start whose bits are set
// in mask (bit k for byte start + k), in order. Returns where the next block
// starts: after this one, or after what a visit took beyond it; kStop when a
// visit ended the visit.
template <typename Mask, typename Visit>
std::size_t visitBlock(std::size_t start, std::size_t width, Mask mask, Visit& visit) {
    while (mask != 0) {
        const std::size_t next = visit(start + std::size_t(lowestBit(mask)));
        if (next == kStop || next >= start + width) return next;
        // The bytes that the visit took (a character's continuation bytes,
        // an escape's text) are not visited again.
        mask &= ~Mask(0) << (next - start);
    }
    return start + width;
}

// visitNotSimple's loop over 16 bytes at a time from i; stops before the
// last 16 bytes, or returns kStop.
template <typename Visit>
std::size_t visitSse2(const char* s, std::size_t i, std::size_t size, Visit& visit) {
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i ampersand = _mm_set1_epi8('&');
    const __m128i two = _mm_set1_epi8(2);
    const __m128i greater = _mm_set1_epi8('>');  // '<' | 2 is '>' too
    while (i + 16 <= size) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        // Compared as signed bytes, 0x80-0xFF lie below the blank as well.
        __m128i other = _mm_cmplt_epi8(v, space);
        other = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lineFeed)), other);
        other = _mm_or_si128(other, _mm_cmpeq_epi8(v, ampersand));
        other = _mm_or_si128(other, _mm_cmpeq_epi8(_mm_or_si128(v, two), greater));
        const std::uint32_t mask = std::uint32_t(_mm_movemask_epi8(other));
        if (mask == 0) {
            i += 16;
            continue;
        }
        i = visitBlock(i, 16, mask, visit);
        if (i == kStop) return kStop;
    }
    return i;
}
#endif

#if defined(XMLTEXT_AVX2)
// The bytes that are not simple among 32 at a time, as 0xFF: those that
// compare as signed bytes below the blank (the control bytes and 0x80-0xFF)
// but tab and LF, and &, < and >. No two of tab, LF, &, < and > share their
// low half, and marked holds each at the place of its low half: a byte is
// one of them exactly where the shuffle finds the byte itself there (a byte
// above 0x7F finds zero).
//
// Beside them, the leads of well-formed two-byte characters: a byte of
// 0xC2-0xDF followed by one of 0x80-0xBF. Every such character is one that
// XML holds, so it stands for itself and needs no closer look.
struct NotSimpleAvx2 {
    __attribute__((target("avx2"))) static __m256i load(const char* at) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    }

    __attribute__((target("avx2"))) static __m256i notSimple(__m256i v) {
        const __m256i space = _mm256_set1_epi8(0x20);
        const __m256i marked =
            _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, '&', -1, -1, '\t', '\n', -1, '<', -1, '>', -1,
                             -1, -1, -1, -1, -1, -1, '&', -1, -1, '\t', '\n', -1, '<', -1, '>', -1);
        const __m256i below = _mm256_cmpgt_epi8(space, v);
        const __m256i isMarked = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(marked, v), v);
        return _mm256_xor_si256(below, isMarked);
    }

    // Bit k for each byte k of the 32 of v (read from at) that leads a
    // well-formed two-byte character; reads at[32]. Compared as signed
    // bytes: a lead lies above 0xC1 and below 0xE0, a continuation byte
    // below 0xC0.
    __attribute__((target("avx2"))) static std::uint32_t pairLeads(__m256i v, const char* at) {
        const __m256i next = load(at + 1);
        const __m256i lead = _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(char(0xC1))),
                                              _mm256_cmpgt_epi8(_mm256_set1_epi8(char(0xE0)), v));
        const __m256i continued = _mm256_cmpgt_epi8(_mm256_set1_epi8(char(0xC0)), next);
        return std::uint32_t(_mm256_movemask_epi8(_mm256_and_si256(lead, continued)));
    }

    // The 64 bytes at `at`, and in flags 0xFF for each of them that is not
    // simple.
    struct Block {
        const char* at;
        __m256i bytes[2];
        __m256i flags[2];
    };

    __attribute__((target("avx2"))) static Block block(const char* at) {
        Block b;
        b.at = at;
        b.bytes[0] = load(at);
        b.bytes[1] = load(at + 32);
        b.flags[0] = notSimple(b.bytes[0]);
        b.flags[1] = notSimple(b.bytes[1]);
        return b;
    }

    // Whether every byte of b is simple.
    __attribute__((target("avx2"))) static bool simple(const Block& b) {
        const __m256i either = _mm256_or_si256(b.flags[0], b.flags[1]);
        return _mm256_testz_si256(either, either);
    }

    __attribute__((target("avx2"))) static std::uint64_t bits(__m256i first, __m256i second) {
        return std::uint64_t(std::uint32_t(_mm256_movemask_epi8(second))) << 32 |
               std::uint32_t(_mm256_movemask_epi8(first));
    }

    // The bits of &, <, > and CR among the bytes of b.
    __attribute__((target("avx2"))) static std::uint64_t escapes(const Block& b) {
        const __m256i marked =
            _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, '&', -1, -1, -1, -1, -1, '<', '\r', '>', -1,
                             -1, -1, -1, -1, -1, -1, '&', -1, -1, -1, -1, -1, '<', '\r', '>', -1);
        return bits(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(marked, b.bytes[0]), b.bytes[0]),
                    _mm256_cmpeq_epi8(_mm256_shuffle_epi8(marked, b.bytes[1]), b.bytes[1]));
    }

    // The bits of the bytes of b that need a closer look: those not simple
    // but the bytes of two-byte characters. carry is the bit of the first
    // byte when it continues a character that the block before began, and
    // becomes the same for the block after; reads b.at[64].
    __attribute__((target("avx2"))) static std::uint64_t closerLook(const Block& b,
                                                                    std::uint64_t& carry) {
        const std::uint64_t leads =
            std::uint64_t(pairLeads(b.bytes[1], b.at + 32)) << 32 | pairLeads(b.bytes[0], b.at);
        const std::uint64_t pairs = leads | leads << 1 | carry;
        carry = leads >> 63;
        return bits(b.flags[0], b.flags[1]) & ~pairs;
    }
};

// visitNotSimple's loop over 64 bytes at a time; stops before the last 65
// bytes or fewer, or returns kStop.
template <typename Visit>
__attribute__((target("avx2"))) std::size_t visitAvx2(const char* s, std::size_t size, Visit& visit) {
    using Avx2 = NotSimpleAvx2;
    std::size_t i = 0;
    std::uint64_t carry = 0;
    while (i + 65 <= size) {
        const Avx2::Block block = Avx2::block(s + i);
        if (Avx2::simple(block)) {
            i += 64;
            carry = 0;
            continue;
        }
        const std::uint64_t mask = Avx2::closerLook(block, carry);
        const std::size_t next = visitBlock(i, 64, mask, visit);
        if (next == kStop) return kStop;
        // A visit that went beyond the block took the byte after it too.
        if (next != i + 64) carry = 0;
        i = next;
    }
    // The byte after the last block may end a character that it began.
    return i + carry;
}

// What the AVX2 writer gathers on the stack before it appends it to the
// output; the room beyond it for the writes of one block (its 64 bytes,
// each escaped at worst, the 64 copied after the last escape, and an
// escape's padding); and the most bytes after a block that those copies
// read.
constexpr std::size_t kGathered = 4096;
constexpr std::size_t kBlockRoom = 64 * 5 + 64 + 8;
constexpr std::size_t kReadAhead = 128;

// Writes the plain form of s to out, in blocks of 64 bytes, as long as
// kReadAhead bytes follow the block. Returns where it stopped, for the
// caller to go on from there; kStop when s holds what the plain form cannot
// write (out then holds some of it). White space only is the caller's to
// check.
//
// Each block is copied to a buffer as it stands. A block with one or two
// escapes and nothing else to look at, the usual case, gets them written
// over their bytes with the rest of the block copied after each, and no
// branch on how many there are; any other block goes escape by escape and
// character by character. The buffer is appended to out when it is full.
__attribute__((target("avx2"))) std::size_t appendPlainAvx2(std::string& out, const char* s,
                                                            std::size_t size) {
    alignas(32) char buffer[kGathered + kBlockRoom];
    // The buffer's place of the byte s[i] is i + shift. Both in locals, so
    // that the stores to the buffer need not reload them.
    std::ptrdiff_t shift = 0;
    const auto at = [&buffer, &shift](std::size_t i) {
        return buffer + (std::ptrdiff_t(i) + shift);
    };
    const auto flush = [&](std::size_t i) {
        out.append(buffer, std::size_t(at(i) - buffer));
        shift = -std::ptrdiff_t(i);
    };
    // Writes what stands for s[i] (kWritten[index]) and the 64 bytes after
    // it as they stand.
    const auto rewrite = [&](std::size_t i, std::uint8_t index) {
        const Escape& e = kWritten[index];
        std::memcpy(at(i), e.text, sizeof e.text);
        shift += std::ptrdiff_t(e.size) - 1;
        std::memcpy(at(i + 1), s + i + 1, 64);
    };

    using Avx2 = NotSimpleAvx2;
    std::size_t i = 0;
    std::uint64_t carry = 0;
    while (i + 64 + kReadAhead <= size) {
        if (at(i) >= buffer + kGathered) flush(i);
        char* const to = at(i);
        const Avx2::Block block = Avx2::block(s + i);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), block.bytes[0]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32), block.bytes[1]);
        if (Avx2::simple(block)) {
            i += 64;
            carry = 0;
            continue;
        }
        std::uint64_t mask = Avx2::closerLook(block, carry);
        const std::uint64_t afterFirst = mask & (mask - 1);
        if (mask != 0 && (mask & ~Avx2::escapes(block)) == 0 &&
            (afterFirst & (afterFirst - 1)) == 0) {
            // A second escape that is not there is "written" as the byte
            // after the block, where the next block's bytes go anyway.
            const std::size_t p1 = i + std::size_t(__builtin_ctzll(mask));
            rewrite(p1, kEscapeIndex[std::uint8_t(s[p1])]);
            const std::size_t p2 =
                i + (afterFirst == 0 ? 64 : std::size_t(__builtin_ctzll(afterFirst)));
            rewrite(p2, afterFirst == 0 ? 0 : kEscapeIndex[std::uint8_t(s[p2])]);
            i += 64;
            continue;
        }
        std::size_t next = i + 64;
        while (mask != 0) {
            const std::size_t k = std::size_t(__builtin_ctzll(mask));
            const std::size_t p = i + k;
            if (const std::uint8_t index = kEscapeIndex[std::uint8_t(s[p])]) {
                rewrite(p, index);
                mask &= mask - 1;
                continue;
            }
            std::uint32_t cp = 0;
            const std::size_t length = xmlCharAt(s, size, p, cp);
            if (length == 0) return kStop;
            if (k + length >= 64) {
                // The character ends the block or goes beyond it: its bytes
                // are copied, and the next block starts after it.
                std::memcpy(at(p), s + p, 4);
                next = p + length;
                carry = 0;
                break;
            }
            mask &= ~std::uint64_t(0) << (k + length);
        }
        i = next;
    }
    if (carry != 0) {
        // The byte after the last block ends a character that it began.
        *at(i) = s[i];
        ++i;
    }
    flush(i);
    return i;
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

// Calls visit(i) for the position i of each byte of s that is not simple, in
// order, but that it may pass over the two bytes of a well-formed two-byte
// character. visit returns where the search goes on (after the byte and what
// it took with it, at most size), or kStop to end the visit; the result is
// false when it did. 64 or 16 bytes at a time where the processor can, with
// every byte of a block that is not simple found from the block's mask.
template <typename Visit>
bool visitNotSimple(const char* s, std::size_t size, Visit visit) {
    std::size_t i = 0;
#if defined(XMLTEXT_AVX2)
    if (kHasAvx2) i = visitAvx2(s, size, visit);
    if (i == kStop) return false;
#endif
#if defined(__SSE2__)
    i = visitSse2(s, i, size, visit);
    if (i == kStop) return false;
#endif
    while (i < size) {
        if (kSimpleBytes[std::uint8_t(s[i])]) {
            ++i;
            continue;
        }
        i = visit(i);
        if (i == kStop) return false;
    }
    return true;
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

// Calls escaped(i, escape) for each byte of value that the plain form
// escapes, in order; false when value holds what the plain form cannot
// write. White space only is the caller's to check.
template <typename Escaped>
bool visitEscapes(const char* value, std::size_t size, Escaped escaped) {
    return visitNotSimple(value, size, [&](std::size_t i) {
        if (const Escape* e = escapeOf(value[i])) {
            escaped(i, *e);
            return i + 1;
        }
        std::uint32_t cp = 0;
        const std::size_t length = xmlCharAt(value, size, i, cp);
        return length == 0 ? kStop : i + length;
    });
}

#if defined(XMLTEXT_AVX2)
// The shortest value that the AVX2 writer takes.
constexpr std::size_t kShortestForBlocks = 512;
#endif

// Appends the plain form of value to out; false, with some of it appended,
// when value is not plain.
bool appendPlain(std::string& out, const char* value, std::size_t size) {
    if (onlySpace(value, size)) return false;
    std::size_t from = 0;
#if defined(XMLTEXT_AVX2)
    if (kHasAvx2 && size >= kShortestForBlocks) {
        from = appendPlainAvx2(out, value, size);
        if (from == kStop) return false;
    }
#endif
    // The rest as runs of bytes that stand for themselves, each followed by
    // an escape.
    const char* const rest = value + from;
    std::size_t run = 0;
    const bool plain = visitEscapes(rest, size - from, [&](std::size_t i, const Escape& e) {
        out.append(rest + run, i - run);
        out.append(e.text, e.size);
        run = i + 1;
    });
    if (plain) out.append(rest + run, size - from - run);
    return plain;
}

// The room that appendEncoded makes after out's end before it writes a value
// of size bytes: the value, a few escapes and roomAfter.
std::size_t encodedRoom(std::size_t size, std::size_t roomAfter) { return size + size / 16 + roomAfter; }

}  // namespace

bool isPlain(const char* value, std::size_t size) {
    return !onlySpace(value, size) && visitEscapes(value, size, [](std::size_t, const Escape&) {});
}

bool isPlain(const std::string& value) { return isPlain(value.data(), value.size()); }

void appendEncoded(std::string& out, const char* value, std::size_t size, std::size_t roomAfter) {
    // The plain form is written as the value is scanned. Room for a few
    // escapes is made beforehand; a value that turns out not to be plain is
    // written again in the encoded form.
    const std::size_t start = out.size();
    out.reserve(start + encodedRoom(size, roomAfter));
    if (appendPlain(out, value, size)) {
        out.reserve(out.size() + roomAfter);
        return;
    }
    out.resize(start);
    out.reserve(start + kEncodedOpenSize + (size + 2) / 3 * 4 + kEncodedCloseSize + roomAfter);
    out.append(kEncodedOpen, kEncodedOpenSize);
    appendBase64(out, value, size);
    out.append(kEncodedClose, kEncodedCloseSize);
}

void appendFramed(std::string& out, const std::string& opening, const char* value, std::size_t size,
                  const std::string& closing) {
    // A document of a short value that needs no escape is put together on the
    // stack and appended at once: one allocation and one copy, where the
    // pieces one by one would cost more than the value itself.
    char document[kShortDocument];
    const std::size_t total = opening.size() + size + closing.size();
    if (total <= sizeof document && !onlySpace(value, size) &&
        visitNotSimple(value, size, [](std::size_t) { return kStop; })) {
        std::memcpy(document, opening.data(), opening.size());
        std::memcpy(document + opening.size(), value, size);
        std::memcpy(document + opening.size() + size, closing.data(), closing.size());
        out.append(document, total);
        return;
    }
    out.reserve(out.size() + opening.size() + encodedRoom(size, closing.size()));
    out += opening;
    appendEncoded(out, value, size, closing.size());
    out += closing;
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
    const bool written = visitNotSimple(content, size, [&](std::size_t i) {
        const std::uint8_t b = std::uint8_t(content[i]);
        if (b == '&') {
            const Escape* found = escapeAt(content + i, size - i);
            if (found == nullptr) return kStop;
            out.append(content + run, i - run);
            out += found->byte;
            run = i + found->size;
            return run;
        }
        std::uint32_t cp = 0;
        const std::size_t length = b >= 0x80 ? xmlCharAt(content, size, i, cp) : 0;
        return length == 0 ? kStop : i + length;  // <, >, CR or a byte of no character
    });
    if (!written) return false;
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

