/*
 * Hides the differences between Windows and POSIX in terminal checks, environment variables and
 * output modes. Callers pass and receive UTF-8 on both; on Windows the texts are converted to
 * UTF-16 and back around each environment call.
 */
#include "Terminal.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace persist {

#ifdef _WIN32
namespace {

std::wstring toWide(const std::string& text) {
    if (text.empty()) return std::wstring();
    // The first call only measures and the second fills the buffer. With an explicit length no
    // terminator is counted, so n is the exact size.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    return wide;
}

}  // namespace

std::string toUtf8(const wchar_t* text) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The length -1 makes the count include the terminator: "abc" gives 4 and is cut to 3 below. 0
    // is a failure and 1 an empty text.
    if (n <= 1) return std::string();
    std::string utf8(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, &utf8[0], n, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(n - 1));
    return utf8;
}

void useBinaryOutput() {
    (void)_setmode(_fileno(stdout), _O_BINARY);
    (void)_setmode(_fileno(stderr), _O_BINARY);
}
#endif

bool stderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

bool setEnvironment(const std::string& name, const std::string& value) {
#ifdef _WIN32
    // The wide environment, so that values outside the ANSI code page survive.
    return _wputenv_s(toWide(name).c_str(), toWide(value).c_str()) == 0;
#else
    // The last argument makes the new value replace an existing one.
    return setenv(name.c_str(), value.c_str(), 1) == 0;
#endif
}

std::string environment(const char* name) {
#ifdef _WIN32
    const wchar_t* value = _wgetenv(toWide(name).c_str());
    return value ? toUtf8(value) : std::string();
#else
    const char* value = std::getenv(name);
    // Copied at once, because a later change to the environment may invalidate the pointer. Unset
    // and empty variables look the same to the caller.
    return value ? std::string(value) : std::string();
#endif
}

}  // namespace persist
