#include "support/PlatformSupport.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <aclapi.h>

#include <stdexcept>
#include <vector>

namespace testsupport {
namespace {

// The TOKEN_USER of this process, which holds its user's SID.
std::vector<unsigned char> currentUser() {
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) == 0) return {};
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
    const DWORD rc = ::GetNamedSecurityInfoW(path.wstring().c_str(), SE_FILE_OBJECT,
                                             DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                             &descriptor);
    if (rc != ERROR_SUCCESS) return "cannot read the security descriptor: error " + std::to_string(rc);
    std::string problem;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    const std::vector<unsigned char> user = currentUser();
    void* entry = nullptr;
    if (user.empty()) {
        problem = "no user SID for this process";
    } else if (dacl == nullptr) {
        problem = "no DACL: everyone has full access";
    } else if (::GetSecurityDescriptorControl(descriptor, &control, &revision) == 0 ||
               (control & SE_DACL_PROTECTED) == 0) {
        problem = "the DACL is not protected and inherits the folder's entries";
    } else if (dacl->AceCount != 1) {
        problem = "the DACL has " + std::to_string(dacl->AceCount) + " entries, not 1";
    } else if (::GetAce(dacl, 0, &entry) == 0 ||
               static_cast<ACE_HEADER*>(entry)->AceType != ACCESS_ALLOWED_ACE_TYPE) {
        problem = "the entry does not allow access";
    } else {
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        const PSID sid = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
        if (::EqualSid(&allowed->SidStart, sid) == 0)
            problem = "the entry names another SID than the current user's";
        else if ((allowed->Mask & FILE_ALL_ACCESS) != FILE_ALL_ACCESS)
            problem = "the entry does not give the owner full access";
    }
    ::LocalFree(descriptor);
    return problem;
}

void createFileSymlink(const std::filesystem::path& target, const std::filesystem::path& link) {
    // Without the flag, creating a link needs administrator rights.
    constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    if (::CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(), kUnprivileged) == 0)
        throw std::runtime_error("CreateSymbolicLinkW failed: error " + std::to_string(::GetLastError()));
}

}  // namespace testsupport
