/*
 * Answers the platform questions of the tests through the Win32 security, file and message calls.
 * The privacy check compares each allowing entry of a file's DACL with the SID of the process's
 * user and with SYSTEM's, and reports the first problem as text. Text passes between the wide
 * strings of Windows and the UTF-8 of the tests through std::filesystem::path. What the system
 * allocates is released in the function that asked for it.
 */
#include "support/PlatformSupport.h"

#include <algorithm>
#include <cctype>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace testsupport {

const char* const kPathSeparator = "\\";
namespace {

// The TOKEN_USER of this process, which holds its user's SID.
std::vector<unsigned char> currentUser() {
    HANDLE token = nullptr;
    // An empty vector stands for failure; the caller tests for it before it reads a SID.
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) == 0) return {};
    // The first call has no buffer and fails by design, but it stores the size needed; the second
    // one fills the buffer.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    if (size == 0 || ::GetTokenInformation(token, TokenUser, user.data(), size, &size) == 0) user.clear();
    ::CloseHandle(token);
    return user;
}

}  // namespace

std::string privateFileProblem(const std::filesystem::path& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // dacl points into descriptor, so descriptor may be freed only after the last entry has been
    // read, and dacl is never freed by itself.
    const DWORD rc = ::GetNamedSecurityInfoW(path.wstring().c_str(), SE_FILE_OBJECT,
                                             DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                             &descriptor);
    if (rc != ERROR_SUCCESS) return "cannot read the security descriptor: error " + std::to_string(rc);
    // Has to outlive the loop below, since self points into this buffer.
    const std::vector<unsigned char> user = currentUser();
    std::string problem;
    if (user.empty()) {
        problem = "no user SID for this process";
    } else if (dacl == nullptr) {
        // A missing DACL differs from an empty one: an empty DACL grants nothing, skips the loop
        // and ends in the message that the current user may not read and write.
        problem = "no DACL: everyone has full access";
    } else {
        // Inherited entries of the folder would show here as well, so this
        // also catches a DACL that is not protected.
        const PSID self = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
        SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
        // Stays null if the SID cannot be made; then an entry for anyone but the user counts as a
        // problem.
        PSID system = nullptr;
        ::AllocateAndInitializeSid(&ntAuthority, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system);
        constexpr DWORD kReadWrite = FILE_GENERIC_READ | FILE_GENERIC_WRITE;
        bool selfReadsAndWrites = false;
        for (DWORD i = 0; i < dacl->AceCount && problem.empty(); ++i) {
            void* entry = nullptr;
            if (::GetAce(dacl, i, &entry) == 0) {
                problem = "unreadable entry " + std::to_string(i);
                break;
            }
            // The cast below fits the layout of a plain allow entry, so other types are passed
            // over before it.
            if (static_cast<ACE_HEADER*>(entry)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
            // The SID is stored inside the entry and begins at SidStart, so the address of that
            // field is the SID's address.
            const PSID sid = &allowed->SidStart;
            if (::EqualSid(sid, self) != 0) {
                // One entry must grant every bit of kReadWrite: an entry for reading and another
                // for writing do not add up.
                selfReadsAndWrites = selfReadsAndWrites || (allowed->Mask & kReadWrite) == kReadWrite;
            } else if (system == nullptr || ::EqualSid(sid, system) == 0) {
                // The operating system itself (SYSTEM) may be listed; nobody else.
                wchar_t* text = nullptr;
                ::ConvertSidToStringSidW(sid, &text);
                problem = "entry " + std::to_string(i) + " allows access to another SID";
                // Without a text form of the SID, the problem is still reported, just without the
                // part in parentheses.
                if (text != nullptr) {
                    problem += " (" + std::filesystem::path(text).u8string() + ")";
                    ::LocalFree(text);
                }
            }
        }
        if (problem.empty() && !selfReadsAndWrites) problem = "the current user may not read and write it";
        if (system != nullptr) ::FreeSid(system);
    }
    ::LocalFree(descriptor);
    return problem;
}

int runCommand(const std::string& program, const std::vector<std::string>& args) {
    std::string command = "\"" + std::filesystem::path(program).make_preferred().string() + "\"";
    for (const std::string& arg : args) command += " \"" + arg + "\"";
    // Program t.exe with argument a b becomes ""t.exe" "a b"", and cmd.exe is left with "t.exe" "a
    // b" once it has dropped the outer pair.
    command = "\"" + command + "\"";
    return std::system(command.c_str());
}

bool createFileSymlink(const std::filesystem::path& target, const std::filesystem::path& link) {
    // Without the flag, creating a link needs administrator rights.
    constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    if (::CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(), kUnprivileged) == 0)
        throw std::runtime_error("CreateSymbolicLinkW failed: error " + std::to_string(::GetLastError()));
    // Looks at the link itself, not at its target, so a target that does not exist does no harm.
    // INVALID_FILE_ATTRIBUTES has all bits set and would pass the reparse point test alone, hence
    // the separate comparison.
    const DWORD attributes = ::GetFileAttributesW(link.wstring().c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::vector<Spelling> otherSpellingsOf(const std::filesystem::path& folder, const std::filesystem::path& /*scratch*/) {
    const std::string path = folder.u8string();
    std::string slashes = path, backslashes = path, upper = path, lower = path;
    std::replace(slashes.begin(), slashes.end(), '\\', '/');
    std::replace(backslashes.begin(), backslashes.end(), '/', '\\');
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // the bytes of non-ASCII UTF-8 characters can be.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return {{"forward slashes", slashes, {}},
            {"backslashes", backslashes, {}},
            {"relative", folder.filename().u8string(), folder.parent_path()},
            {"upper case", upper, {}},
            {"lower case", lower, {}}};
}

std::string missingFolderReason() {
    wchar_t* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system stores a pointer to its own buffer, so the
    // address of buffer is passed in the guise of a string.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        ERROR_PATH_NOT_FOUND, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // On failure n is 0 and buffer stays null, which gives an empty text. System messages end in a
    // line break, which is trimmed below.
    std::wstring text(buffer != nullptr ? buffer : L"", n);
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
    return std::filesystem::path(text).u8string();
}

const bool kOpenFilesCanBeMoved = false;

}  // namespace testsupport
