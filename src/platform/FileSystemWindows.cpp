/*
 * Carries out the file calls with the wide-character Win32 API. Names pass through toWide first,
 * and one that is empty or not valid UTF-8 makes the call fail before the system sees it. Files
 * are opened by openFile and held in a Handle, which closes them on early returns. Failure reasons
 * come from GetLastError, so lastErrorText has to run before another system call replaces the
 * code. createPrivateFile also builds an access list from the SID that currentUserSid reads.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

#include "platform/FileSystem.h"

// Paths and environment values are UTF-8 on the library's side and UTF-16 on
// the system's; every call converts at this boundary.
namespace platform {
namespace {

// Closes a handle when it goes out of scope.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (valid()) ::CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return h_; }
    // CreateFileW reports failure with INVALID_HANDLE_VALUE, while the token handle in
    // currentUserSid starts as null; both count as no handle.
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    // Closes now and reports whether the close succeeded.
    bool close() {
        const HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h == INVALID_HANDLE_VALUE || h == nullptr || ::CloseHandle(h) != 0;
    }

private:
    HANDLE h_;
};

// Frees memory that the system allocated with LocalAlloc.
class LocalMemory {
public:
    LocalMemory() = default;
    ~LocalMemory() {
        if (p_ != nullptr) ::LocalFree(p_);
    }
    LocalMemory(const LocalMemory&) = delete;
    LocalMemory& operator=(const LocalMemory&) = delete;

    // Lets a system call store its result here. Use it once per object: a second result would
    // overwrite the first pointer without freeing it.
    PSECURITY_DESCRIPTOR* out() { return &p_; }
    PSECURITY_DESCRIPTOR get() const { return p_; }

private:
    PSECURITY_DESCRIPTOR p_ = nullptr;
};

// Converts in two passes: the first call only counts the UTF-16 units, the second fills the
// string. MB_ERR_INVALID_CHARS makes malformed UTF-8 fail instead of turning into replacement
// characters, which would name a different file. Empty input succeeds with an empty result, so
// callers that need a name test for that themselves.
bool toWide(const std::string& text, std::wstring& wide) {
    wide.clear();
    if (text.empty()) return true;
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
    const int length = static_cast<int>(text.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (n <= 0) return false;
    wide.resize(static_cast<std::size_t>(n));
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, &wide[0], n) == n;
}

bool toUtf8(const wchar_t* wide, std::size_t size, std::string& text) {
    text.clear();
    if (size == 0) return true;
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
    const int length = static_cast<int>(size);
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return false;
    text.resize(static_cast<std::size_t>(n));
    return ::WideCharToMultiByte(CP_UTF8, 0, wide, length, &text[0], n, nullptr, nullptr) == n;
}

std::string errorTextOf(DWORD code) {
    wchar_t* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
    // buffer, hence the cast of a pointer to a pointer; LocalFree below releases it.
    // FORMAT_MESSAGE_IGNORE_INSERTS leaves placeholders such as %1 as they are, since no arguments
    // are passed for them.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n > 0 && buffer != nullptr) {
        DWORD end = n;
        // System messages usually end in a line break, which would split a log line: "Access is
        // denied.\r\n" is cut to "Access is denied."
        while (end > 0 && (buffer[end - 1] == L'\r' || buffer[end - 1] == L'\n' || buffer[end - 1] == L' '))
            --end;
        toUtf8(buffer, end, text);
    }
    if (buffer != nullptr) ::LocalFree(buffer);
    if (text.empty()) text = "system error " + std::to_string(code);
    return text;
}

std::string lastErrorText() { return errorTextOf(::GetLastError()); }

HANDLE openFile(const std::string& path, DWORD access, DWORD disposition, SECURITY_ATTRIBUTES* security = nullptr) {
    std::wstring wide;
    // The error code is set by hand because no file call has failed yet, while callers read
    // GetLastError after an invalid handle.
    if (!toWide(path, wide) || wide.empty()) {
        ::SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    // All three share modes are granted, so a handle open here does not stop other processes from
    // reading, writing, renaming or deleting the file.
    return ::CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         security, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Writes all of data, in pieces no larger than one WriteFile takes.
bool writeAll(HANDLE h, const char* data, std::size_t size) {
    while (size > 0) {
        // WriteFile takes a 32-bit length, so at most 1 GiB goes out per call; 2.5 GiB takes three
        // rounds if each piece is written whole.
        const DWORD piece = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (::WriteFile(h, data, piece, &written, nullptr) == 0 || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

std::uint64_t joinHalves(DWORD high, DWORD low) {
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    return (static_cast<std::uint64_t>(high) << 32) | static_cast<std::uint64_t>(low);
}

// FILETIME counts 100-nanosecond ticks since 1601-01-01; the stamps count
// nanoseconds since 1970-01-01 on every platform. Signed 64-bit nanoseconds
// reach past the year 2262, so the product does not overflow for any real
// file time.
constexpr std::int64_t kTicksFrom1601To1970 = 116444736000000000;
constexpr std::int64_t kNanosecondsPerTick = 100;

std::int64_t nanosecondsSinceUnixEpoch(const FILETIME& time) {
    const std::uint64_t ticks = joinHalves(time.dwHighDateTime, time.dwLowDateTime);
    // The largest tick count whose nanoseconds still fit: the 64-bit maximum divided by 100, moved
    // up by the 1601 offset. Later times are held at the maximum. One second after the start of
    // 1970 is 116444736010000000 ticks; less the offset that is 10000000, and times 100 it gives
    // 1000000000 ns.
    constexpr std::uint64_t kMaxTicks =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / kNanosecondsPerTick) +
        static_cast<std::uint64_t>(kTicksFrom1601To1970);
    if (ticks > kMaxTicks) return std::numeric_limits<std::int64_t>::max();
    return (static_cast<std::int64_t>(ticks) - kTicksFrom1601To1970) * kNanosecondsPerTick;
}

// The SID of the user that runs this process, in its string form ("S-1-5-...").
bool currentUserSid(std::wstring& sid, std::string& error) {
    HANDLE raw = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw) == 0) {
        error = lastErrorText();
        return false;
    }
    Handle token(raw);
    // The first call is expected to fail and only reports the size needed, because the SID stored
    // with TOKEN_USER varies in length.
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 ||
        ::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size) == 0) {
        error = lastErrorText();
        return false;
    }
    wchar_t* text = nullptr;
    // User.Sid points into buffer, so buffer has to outlive this call.
    if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text) == 0) {
        error = lastErrorText();
        return false;
    }
    // Copied before LocalFree releases the system's string.
    sid = text;
    ::LocalFree(text);
    return true;
}

}  // namespace

FileStamp stampOf(const std::string& path) {
    FileStamp stamp;
    // Opened for attributes only, so a file that another process writes can
    // still be examined.
    Handle h(openFile(path, 0, OPEN_EXISTING));
    // A folder ends here too, as CreateFileW does not open one without FILE_FLAG_BACKUP_SEMANTICS;
    // its stamp then has exists false.
    if (!h.valid()) return stamp;
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(h.get(), &info) == 0) return stamp;
    stamp.exists = true;
    stamp.device = info.dwVolumeSerialNumber;
    stamp.inode = joinHalves(info.nFileIndexHigh, info.nFileIndexLow);
    stamp.modifiedNs = nanosecondsSinceUnixEpoch(info.ftLastWriteTime);
    stamp.size = joinHalves(info.nFileSizeHigh, info.nFileSizeLow);
    return stamp;
}

bool readWholeFile(const std::string& path, std::string& content) {
    content.clear();
    Handle h(openFile(path, GENERIC_READ, OPEN_EXISTING));
    if (!h.valid()) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    // GetFileType lets only disk files through, so pipes and consoles are refused before any read.
    if (::GetFileInformationByHandle(h.get(), &info) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || ::GetFileType(h.get()) != FILE_TYPE_DISK)
        return false;
    char buffer[4096];
    for (;;) {
        DWORD n = 0;
        if (::ReadFile(h.get(), buffer, sizeof buffer, &n, nullptr) == 0) {
            content.clear();
            return false;
        }
        if (n == 0) break;
        content.append(buffer, n);
    }
    return true;
}

bool appendToFile(const std::string& path, const char* data, std::size_t size) {
    // With FILE_APPEND_DATA alone every write goes to the current end of the
    // file, so lines from several writers never overlap.
    Handle h(openFile(path, FILE_APPEND_DATA, OPEN_ALWAYS));
    if (!h.valid()) return false;
    const bool written = writeAll(h.get(), data, size);
    return h.close() && written;
}

void writeToStandardError(const char* data, std::size_t size) {
    const HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
    // A process may have no standard error; the text is then dropped. The handle belongs to the
    // process, so no Handle holds it, which would close it.
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return;
    (void)writeAll(h, data, size);
}

CreateResult createPrivateFile(const std::string& path, const char* data, std::size_t size,
                               std::string& error) {
    // A protected DACL (nothing inherited from the folder) with one entry: full
    // access for the user that creates the file, named by its own SID. The
    // OWNER RIGHTS SID would do the same on Windows, but Wine maps it to no
    // access at all, which would make the key unreadable even to its owner.
    std::wstring sid;
    if (!currentUserSid(sid, error)) return CreateResult::Failed;
    // For the SID S-1-5-21-7 this gives D:P(A;;FA;;;S-1-5-21-7): P blocks inheritance, A allows
    // and FA is full file access.
    const std::wstring sddl = L"D:P(A;;FA;;;" + sid + L")";
    LocalMemory descriptor;
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                               descriptor.out(), nullptr) == 0) {
        error = lastErrorText();
        return CreateResult::Failed;
    }
    SECURITY_ATTRIBUTES security{};
    security.nLength = sizeof security;
    security.lpSecurityDescriptor = descriptor.get();
    security.bInheritHandle = FALSE;

    // CREATE_NEW fails when the name exists, and the access list is given with the creation
    // itself, so it is in place before any data is written.
    Handle h(openFile(path, GENERIC_WRITE, CREATE_NEW, &security));
    if (!h.valid()) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return CreateResult::AlreadyExists;
        error = lastErrorText();
        return CreateResult::Failed;
    }
    bool ok = writeAll(h.get(), data, size) && ::FlushFileBuffers(h.get()) != 0;
    if (!ok) error = lastErrorText();
    if (!h.close() && ok) {
        ok = false;
        error = lastErrorText();
    }
    // CREATE_NEW has succeeded by now, so the file to delete is the one made here. The handle is
    // closed first, since an open one would delay the removal.
    if (!ok) {
        std::wstring wide;
        if (toWide(path, wide)) ::DeleteFileW(wide.c_str());
        return CreateResult::Failed;
    }
    return CreateResult::Created;
}

bool isNetworkFolder(const std::string& path) {
    std::wstring wide;
    if (!toWide(path, wide) || wide.empty()) return false;
    // A UNC path (\\server\share) is remote whatever it names.
    if (wide.size() >= 2 && (wide[0] == L'\\' || wide[0] == L'/') && (wide[1] == L'\\' || wide[1] == L'/'))
        return true;
    std::vector<wchar_t> full(MAX_PATH + 1);
    const DWORD n = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0 || n >= full.size()) return false;
    std::vector<wchar_t> root(full.size());
    if (!::GetVolumePathNameW(full.data(), root.data(), static_cast<DWORD>(root.size()))) return false;
    // A mapped drive is found through its root: for Z:\data\db that is Z:\, and the type is
    // DRIVE_REMOTE when the letter stands for a network share.
    return ::GetDriveTypeW(root.data()) == DRIVE_REMOTE;
}
std::string systemErrorText(int code) { return errorTextOf(static_cast<DWORD>(code)); }

bool environmentValue(const char* name, std::string& value) {
    std::wstring wideName;
    if (!toWide(name, wideName) || wideName.empty()) return false;
    std::vector<wchar_t> buffer(256);
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n = ::GetEnvironmentVariableW(wideName.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            // An empty value is set; a missing variable reports its own error.
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
            value.clear();
            return true;
        }
        // On success n leaves out the terminating null; when the buffer is too small, n is the
        // size needed with it. A value of 300 characters gives 301 first, the buffer grows to 301,
        // and the next call gives 300. The loop also covers a value that grows between two calls.
        if (n < buffer.size()) return toUtf8(buffer.data(), n, value);
        buffer.resize(n);
    }
}

std::string pathInFolder(const std::string& folder, const std::string& name) {
    std::string path = folder + "\\" + name;
    // Run over the joined path, so slashes in name are turned as well: C:/data and a.db give
    // C:\data\a.db.
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

PathKind pathKind(const std::string& path) {
    std::wstring wide;
    // A name that cannot be converted says nothing about the disk, so the answer is Unknown and
    // not Missing.
    if (!toWide(path, wide) || wide.empty()) return PathKind::Unknown;
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = ::GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? PathKind::Missing
                                                                            : PathKind::Unknown;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::Folder;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return PathKind::Special;
    return PathKind::RegularFile;
}

RenameResult renameNoReplace(const std::string& from, const std::string& to) {
    std::wstring source;
    std::wstring target;
    if (!toWide(from, source) || source.empty() || !toWide(to, target) || target.empty())
        return RenameResult::Failed;
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
    if (::MoveFileExW(source.c_str(), target.c_str(), 0) != 0) return RenameResult::Renamed;
    const DWORD code = ::GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return RenameResult::TargetExists;
    if (code == ERROR_FILE_NOT_FOUND) return RenameResult::SourceMissing;
    return RenameResult::Failed;
}

bool deleteFile(const std::string& path) {
    std::wstring wide;
    return toWide(path, wide) && !wide.empty() && ::DeleteFileW(wide.c_str()) != 0;
}

std::string utcTimeStamp() {
    SYSTEMTIME utc;
    ::GetSystemTime(&utc);
    char text[32];
    // Zero padding keeps the text at 15 characters, as in 20240305T070902, so stamps sort as text
    // in time order.
    std::snprintf(text, sizeof text, "%04u%02u%02uT%02u%02u%02u", unsigned(utc.wYear),
                  unsigned(utc.wMonth), unsigned(utc.wDay), unsigned(utc.wHour),
                  unsigned(utc.wMinute), unsigned(utc.wSecond));
    return text;
}

}  // namespace platform
