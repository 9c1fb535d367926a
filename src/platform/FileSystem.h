#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The few operating-system calls the platform services need, kept behind one
// small interface so that a port supplies one source file (FileSystemPosix.cpp
// is the POSIX one, FileSystemWindows.cpp the Windows one). Nothing here throws.
namespace platform {

// What identifies one version of a file: a change of any field means the file
// was replaced, rewritten or touched since the stamp was taken.
struct FileStamp {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modifiedNs = 0;
    std::uint64_t size = 0;

    bool operator==(const FileStamp& o) const {
        return exists == o.exists && device == o.device && inode == o.inode &&
               modifiedNs == o.modifiedNs && size == o.size;
    }
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

// The stamp of the file at path; exists is false when it cannot be examined.
FileStamp stampOf(const std::string& path);

// What tells one file from every other, whatever path reaches it (a symbolic
// link, a relative path, doubled separators, "/" or "\\", another case where
// the file system ignores case): the device and inode on POSIX, the volume
// serial number and file index on Windows.
struct FileIdentity {
    bool known = false;
    std::uint64_t device = 0;
    std::uint64_t index = 0;

    bool operator==(const FileIdentity& o) const {
        return known == o.known && device == o.device && index == o.index;
    }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }
    bool operator<(const FileIdentity& o) const {
        if (known != o.known) return known < o.known;
        if (device != o.device) return device < o.device;
        return index < o.index;
    }
};

// The identity of the file at path, or of a stamp's file (stampOf reads it
// on each system); known is false when it cannot be examined.
FileIdentity identityOf(const std::string& path);
FileIdentity identityOf(const FileStamp& stamp);

// Reads the whole regular file at path into content. False when the file does
// not exist, is no regular file or cannot be read; content is then cleared.
bool readWholeFile(const std::string& path, std::string& content);

// Appends data to the file at path (created when missing) with one write in
// append mode, so whole lines from several threads or processes never mix.
// False when the file cannot be opened or written.
bool appendToFile(const std::string& path, const char* data, std::size_t size);

// Writes data to standard error with as few writes as the system allows.
void writeToStandardError(const char* data, std::size_t size);

// Outcome of createPrivateFile.
enum class CreateResult { Created, AlreadyExists, Failed };

// Creates a new file at path, readable and writable by its owner only, and
// writes data into it. Never opens an existing file: AlreadyExists leaves it
// untouched. On Failed, error holds the system's reason and no file is left.
CreateResult createPrivateFile(const std::string& path, const char* data, std::size_t size,
                               std::string& error);

// Whether the folder at path lies on a file system shared over the network
// (NFS, SMB/CIFS and the like), where the shared-memory index of a
// write-ahead log cannot be trusted. False when it cannot be told.
bool isNetworkFolder(const std::string& path);
// The path of the file name in folder, in this system's form: folder + "/" +
// name on POSIX; on Windows joined with "\\", and every "/" of folder turned
// into "\\", so that logs and errors show one kind of separator.
std::string pathInFolder(const std::string& folder, const std::string& name);

// The system's own text for an error code of the operating system: an errno
// value on POSIX, a GetLastError code on Windows (what sqlite3_system_errno
// gives on each).
std::string systemErrorText(int code);

// The value of the environment variable name; false when it is not set.
bool environmentValue(const char* name, std::string& value);

// What is at a path.
enum class PathKind { Missing, RegularFile, Folder, Special, Unknown };

// Whether path names nothing, a regular file or a folder (a symbolic link is
// followed), or a special file: a FIFO, a device, a socket, which opened as a
// database could block or read what is no file. Unknown when the path cannot
// be examined for another reason than its absence (no right to look).
PathKind pathKind(const std::string& path);

// Outcome of renameNoReplace.
enum class RenameResult { Renamed, TargetExists, SourceMissing, Failed };

// Renames the file at from to to in one step that never replaces a file at
// to, whoever makes it, whenever: TargetExists then leaves both untouched.
// POSIX: renameat2 with RENAME_NOREPLACE where the system has it, else a hard
// link to the new name and the removal of the old one; Windows: MoveFileExW
// without MOVEFILE_REPLACE_EXISTING. SourceMissing when nothing is at from;
// Failed for every other reason (no right, a file system that can do
// neither).
RenameResult renameNoReplace(const std::string& from, const std::string& to);

// Deletes the file at path; false when it cannot.
bool deleteFile(const std::string& path);

// The current UTC time as YYYYMMDDTHHMMSS.
std::string utcTimeStamp();

// Whether a and b are stamps of the same file (the same device and file
// number), whatever its content and times; false when either does not exist.
bool sameFile(const FileStamp& a, const FileStamp& b);

// Outcome of moveAside.
enum class AsideResult { MovedAside, Deleted, Kept, AlreadyReplaced };

// Moves the damaged file at path out of the way of a new one. damaged is the
// stamp of the file that was found damaged: when path names another file now
// (another connection or process replaced it already), nothing is done and
// the result is AlreadyReplaced; so is it when the file turns out to have
// been replaced while it was moved (it is then moved back when its name is
// still free).
//
// The file is renamed to path followed by ".damaged-" and the current UTC
// time as YYYYMMDDTHHMMSS (then "-1", "-2", ... when that name is taken), and
// aside receives the new name. Each name is taken with renameNoReplace, so a
// file moved aside before, by this process or another, in the same second or
// not, is never replaced. When it cannot be renamed it is deleted (Deleted);
// when neither works it stays (Kept). Once the file is gone, its companions
// path + "-journal", "-wal" and "-shm" follow it to aside + the same suffix,
// or are deleted: applied to a new file at path they would damage it too.
AsideResult moveAside(const std::string& path, const FileStamp& damaged, std::string& aside);

}  // namespace platform
