#pragma once

#include <cstddef>
#include <string>

namespace platform {

// The first bytes of text, at most limit of them and never half a UTF-8
// character: what a log line shows of a value too long to show whole.
inline std::string clippedPrefix(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    // Back to the first byte of a character: continuation bytes are 10xxxxxx.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// text as it is when it has at most limit bytes, else its clipped prefix,
// "..." and " (N bytes)" with the whole length, so that a value from outside
// never makes a log line huge.
inline std::string clippedText(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    return clippedPrefix(text, limit) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace platform
