/*
 * Carries out the file calls with POSIX system calls and reports failure through return values.
 * Calls that read or write a file by path open it with openRetrying and hold it in a Descriptor,
 * so early returns do not leak it; output goes through writeAll. stampOf, pathKind and
 * renameNoReplace work on names alone, so what they report can be out of date by the next call.
 * errno carries the reason between steps and must be read before another system call can change
 * it.
 */
#include <fcntl.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/FileSystem.h"

namespace platform {
namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and reports whether the close succeeded.
    bool close() {
        const int fd = fd_;
        // Cleared before the system call so that the destructor does not close the number a second
        // time; another thread may have been given the same number by then.
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

// Repeats the open while a signal interrupts it. On failure errno is left for the caller, which
// createPrivateFile needs to tell an existing file from other errors.
int openRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Writes all of data; a regular file takes it in one write, and the loop only
// finishes what a signal or a full device interrupted.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A short write is continued where it stopped: if 100 bytes are asked for and 60 are
        // taken, the next round writes the last 40.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::int64_t modifiedNanoseconds(const struct stat& st) {
#if defined(__APPLE__)
    const struct timespec& t = st.st_mtimespec;
#else
    const struct timespec& t = st.st_mtim;
#endif
    // Both parts are widened to 64 bits first: 3 s and 5 ns give 3000000005, more than a signed
    // 32-bit number holds.
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
}

}  // namespace

FileStamp stampOf(const std::string& path) {
    FileStamp stamp;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return stamp;
    stamp.exists = true;
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    stamp.modifiedNs = modifiedNanoseconds(st);
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    return stamp;
}

bool readWholeFile(const std::string& path, std::string& content) {
    content.clear();
    Descriptor fd(openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return false;
    struct stat st {};
    // Checked on the open descriptor, not the path, so the file examined is the one read.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Only a hint that saves reallocations; the loop reads to the end even if the file has grown
    // since.
    content.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            content.clear();
            return false;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

bool appendToFile(const std::string& path, const char* data, std::size_t size) {
    Descriptor fd(openRetrying(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!fd.valid()) return false;
    const bool written = writeAll(fd.get(), data, size);
    // close comes first so that it runs even after a failed write; an error it reports also makes
    // the append fail.
    return fd.close() && written;
}

void writeToStandardError(const char* data, std::size_t size) {
    (void)writeAll(STDERR_FILENO, data, size);
}

CreateResult createPrivateFile(const std::string& path, const char* data, std::size_t size,
                               std::string& error) {
    Descriptor fd(
        openRetrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        // Returned before the cleanup below, so a file that was there already is not unlinked.
        if (errno == EEXIST) return CreateResult::AlreadyExists;
        error = std::strerror(errno);
        return CreateResult::Failed;
    }
    // The mode given to open is narrowed by the umask; make it exactly 0600.
    bool ok = ::fchmod(fd.get(), S_IRUSR | S_IWUSR) == 0 && writeAll(fd.get(), data, size) &&
              ::fsync(fd.get()) == 0;
    // Read before the close, which could overwrite errno; a close error is reported only when
    // nothing failed earlier.
    if (!ok) error = std::strerror(errno);
    if (!fd.close() && ok) {
        ok = false;
        error = std::strerror(errno);
    }
    if (!ok) {
        ::unlink(path.c_str());
        return CreateResult::Failed;
    }
    return CreateResult::Created;
}

bool isNetworkFolder(const std::string& path) {
#if defined(__linux__)
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0) return false;
    // Magic numbers of linux/magic.h, which not every system installs.
    switch (static_cast<unsigned long>(info.f_type)) {
        case 0x6969UL:      // NFS
        case 0x517BUL:      // SMB
        case 0xFE534D42UL:  // SMB2
        case 0xFF534D42UL:  // CIFS
        case 0x564C:        // NCP
        case 0x5346414FUL:  // AFS
        case 0x6B414653UL:  // kAFS
        case 0x65735546UL:  // FUSE (sshfs and other remote mounts)
        case 0x00C36400UL:  // CEPH
        case 0x47504653UL:  // GPFS
        case 0x013111A8UL:  // IBRIX
        case 0x0BD00BD0UL:  // Lustre
        case 0x01021997UL:  // 9P (v9fs)
            return true;
        default:
            return false;
    }
#else
    (void)path;
    return false;
#endif
}
std::string systemErrorText(int code) { return std::strerror(code); }

bool environmentValue(const char* name, std::string& value) {
    const char* v = std::getenv(name);
    if (v == nullptr) return false;
    value = v;
    return true;
}

std::string pathInFolder(const std::string& folder, const std::string& name) {
    return folder + "/" + name;
}

PathKind pathKind(const std::string& path) {
    struct stat st {};
    // ENOTDIR means that a parent in the path is no folder, so nothing can exist below it: for
    // a/b, where a is a regular file, the result is Missing.
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? PathKind::Missing : PathKind::Unknown;
    if (S_ISREG(st.st_mode)) return PathKind::RegularFile;
    return S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::Special;
}

RenameResult renameNoReplace(const std::string& from, const std::string& to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return RenameResult::Renamed;
    if (errno == EEXIST) return RenameResult::TargetExists;
    if (errno == ENOENT) return RenameResult::SourceMissing;
    // A kernel or file system without the flag: the link below does the same.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return RenameResult::Failed;
#endif
    // link() never replaces an existing name; the file has both names for a
    // moment, and the old one goes once the new one is there.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return RenameResult::TargetExists;
        return errno == ENOENT ? RenameResult::SourceMissing : RenameResult::Failed;
    }
    // If the old name cannot be removed, the new one is taken away again, so that the file does
    // not keep two names.
    if (::unlink(from.c_str()) != 0) {
        ::unlink(to.c_str());
        return RenameResult::Failed;
    }
    return RenameResult::Renamed;
}

bool deleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

std::string utcTimeStamp() {
    const std::time_t now = std::time(nullptr);
    struct tm utc {};
    // Kept when the time cannot be broken down, so the result has the same 15-character form
    // either way.
    char text[32] = "00000000T000000";
    if (::gmtime_r(&now, &utc) != nullptr) std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &utc);
    return text;
}

}  // namespace platform
