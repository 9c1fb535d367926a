#pragma once

#include <filesystem>
#include <string>
#include <vector>

// What the tests check in the form of the system they run on; one source
// file per platform (PlatformSupportPosix.cpp, PlatformSupportWindows.cpp).
namespace testsupport {

// What the library puts between a folder and a file name in the paths that
// it shows: "/" on POSIX, "\\" on Windows.
extern const char* const kPathSeparator;

// Empty when only the user running the test may use the file at path, else
// what lets others in. POSIX: the mode is exactly 0600. Windows: the DACL
// allows reading and writing to the current user's own SID and access to no
// other SID than SYSTEM's (Wine reads a DACL back from the file's mode and
// lists SYSTEM; real Windows keeps the descriptor as written).
std::string privateFileProblem(const std::filesystem::path& path);

// Runs program with args through the system's shell (std::system) and returns
// what std::system returns. The program's name and every argument are quoted,
// and on Windows the whole line once more, since cmd.exe drops the first and
// the last quote of a line that holds more than two.
int runCommand(const std::string& program, const std::vector<std::string>& args);

// Creates a symbolic link at link that points to target (which need not
// exist). False when this system makes no links (Wine reports success for
// CreateSymbolicLinkW and creates nothing); throws std::runtime_error when
// the system refuses.
bool createFileSymlink(const std::filesystem::path& target, const std::filesystem::path& link);

// Another spelling of the path of an existing folder that this system takes
// to the same folder: what it shows, the path, and the working folder that a
// relative path needs (empty for the others; WorkingFolder makes it current).
struct Spelling {
    std::string what;
    std::string path;
    std::filesystem::path workIn;
};
// POSIX: a doubled separator, a "." step, a relative path and a symbolic link
// made in scratch. Windows: "/" and "\\" swapped, a relative path, the path in
// upper and in lower case (MinGW makes no links).
std::vector<Spelling> otherSpellingsOf(const std::filesystem::path& folder, const std::filesystem::path& scratch);

// Makes a folder the working folder while it lives (none when empty).
class WorkingFolder {
public:
    explicit WorkingFolder(const std::filesystem::path& folder) : before_(std::filesystem::current_path()) {
        if (!folder.empty()) std::filesystem::current_path(folder);
    }
    ~WorkingFolder() { std::filesystem::current_path(before_); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::filesystem::path before_;
};

// The system's reason for a file that cannot be created because its folder
// does not exist: strerror(ENOENT) on POSIX, the text of
// ERROR_PATH_NOT_FOUND on Windows.
std::string missingFolderReason();

// Whether a file that SQLite holds open can be renamed or deleted by another
// handle: yes on POSIX; no on Windows, where SQLite opens its files without
// FILE_SHARE_DELETE.
extern const bool kOpenFilesCanBeMoved;

}  // namespace testsupport
