// Starts the tool with CreateProcessW: its arguments and environment cross as
// UTF-16, its standard streams are files of the test's folder.
#include "ToolRunner.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <stdexcept>

namespace tooltest {
namespace {

std::wstring widen(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                        static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) throw std::runtime_error("not UTF-8: " + text);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                          &wide[0], n);
    return wide;
}

std::string narrow(const wchar_t* wide, std::size_t size) {
    if (size == 0) return std::string();
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(size), nullptr, 0, nullptr,
                                        nullptr);
    std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(size), &text[0], n, nullptr, nullptr);
    return text;
}

// How often the start of a child that died before it ran is tried, and the
// pause between tries.
constexpr int kStartAttempts = 5;
constexpr DWORD kStartRetryPauseMs = 200;

// A handle, closed when it goes out of scope.
struct Handle {
    explicit Handle(HANDLE value) : h(value) {}
    ~Handle() {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE h;
};

// One argument as the C runtime's command-line parser reads it back: in
// double quotes, with backslashes doubled where they precede a quote.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') backslashes = backslashes * 2 + 1;
        line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// A file that the child inherits as one of its standard streams.
HANDLE inheritableFile(const std::filesystem::path& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES security{};
    security.nLength = sizeof security;
    security.bInheritHandle = TRUE;
    const HANDLE h = ::CreateFileW(path.wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &security, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path.u8string());
    return h;
}

}  // namespace

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> entries;
    wchar_t* block = ::GetEnvironmentStringsW();
    if (block == nullptr) return entries;
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        // "=C:=C:\..." entries hold the current folder of each drive.
        if (entry[0] != L'=') entries.push_back(narrow(entry, std::wcslen(entry)));
    }
    ::FreeEnvironmentStringsW(block);
    return entries;
}

RunResult ToolRunner::run(const std::vector<std::string>& args, const std::string& input) const {
    const auto in = folder_ / "stdin.txt";
    const auto out = folder_ / "stdout.txt";
    const auto err = folder_ / "stderr.txt";
    writeFile(in, input);

    const std::wstring program = std::filesystem::path(PERSIST_BINARY).make_preferred().wstring();
    std::wstring commandLine;
    appendQuoted(commandLine, program);
    for (const std::string& arg : args) {
        commandLine += L' ';
        appendQuoted(commandLine, widen(arg));
    }

    // The block is sorted by name, as Windows expects it, and ends with an
    // empty entry.
    std::vector<std::wstring> variables;
    for (const std::string& entry : environmentBlock()) variables.push_back(widen(entry));
    std::sort(variables.begin(), variables.end(), [](const std::wstring& a, const std::wstring& b) {
        return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
    });
    std::wstring environment;
    for (const std::wstring& variable : variables) environment += variable + L'\0';
    environment += L'\0';

    const Handle stdinFile(inheritableFile(in, GENERIC_READ, OPEN_EXISTING));
    const Handle stdoutFile(inheritableFile(out, GENERIC_WRITE, CREATE_ALWAYS));
    const Handle stderrFile(inheritableFile(err, GENERIC_WRITE, CREATE_ALWAYS));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = stdinFile.h;
    startup.hStdOutput = stdoutFile.h;
    startup.hStdError = stderrFile.h;
    PROCESS_INFORMATION process{};
    for (int attempt = 1;; ++attempt) {
        if (::CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                             CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, &environment[0], nullptr,
                             &startup, &process) != 0)
            break;
        // ERROR_INTERNAL_ERROR is what Wine reports, now and then on a busy
        // machine, for a child that ended while it was being started, before
        // the tool's main ran: nothing was done, so it is started again.
        const DWORD error = ::GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == kStartAttempts)
            throw std::runtime_error("CreateProcessW failed for " + std::string(PERSIST_BINARY) +
                                     ": error " + std::to_string(error) + " (attempt " +
                                     std::to_string(attempt) + ")");
        ::Sleep(kStartRetryPauseMs);
    }
    const Handle processHandle(process.hProcess);
    const Handle threadHandle(process.hThread);

    RunResult result;
    DWORD code = 0;
    if (::WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        ::GetExitCodeProcess(process.hProcess, &code) == 0)
        throw std::runtime_error("cannot wait for the tool");
    result.exitCode = static_cast<int>(code);
    result.out = readFile(out);
    result.err = readFile(err);
    return result;
}

}  // namespace tooltest
