#pragma once

#include <string>

// Helpers of the serialization tests for texts of any bytes.
namespace textbytes {

// The bytes of a text for a failure message: printable ASCII as it is, every
// other byte (and the backslash) as \xNN.
inline std::string show(const std::string& bytes) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7f && b != '\\') {
            out += c;
        } else {
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

// The plain form of a text, byte by byte.
inline std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '\r') out += "&#13;";
        else out += c;
    }
    return out;
}

}  // namespace textbytes
