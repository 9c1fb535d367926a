/*
 * Answers the platform questions of the tests with POSIX calls and the standard filesystem
 * library. The functions keep no state between calls, so their order is free, but the links they
 * make stay on disk until their folder is removed.
 */
#include "support/PlatformSupport.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <stdexcept>

namespace testsupport {

const char* const kPathSeparator = "/";

std::string privateFileProblem(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return "cannot examine " + path.string();
    // Drops the file type bits, which st_mode also carries, so that only the permissions are
    // compared.
    const unsigned mode = info.st_mode & 0777u;
    if (mode == 0600u) return "";
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    return std::string("mode ") + text + ", not 0600";
}

int runCommand(const std::string& program, const std::vector<std::string>& args) {
    std::string command = "\"" + std::filesystem::path(program).make_preferred().string() + "\"";
    for (const std::string& arg : args) command += " \"" + arg + "\"";
    return std::system(command.c_str());
}

bool createFileSymlink(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::filesystem::create_symlink(target, link);
    return true;
}

std::vector<Spelling> otherSpellingsOf(const std::filesystem::path& folder, const std::filesystem::path& scratch) {
    const std::string parent = folder.parent_path().string();
    const std::string name = folder.filename().string();
    const std::filesystem::path link = scratch / "link";
    // The name is fixed, so a second call with the same scratch folder throws because the link
    // exists.
    std::filesystem::create_directory_symlink(folder, link);
    // For /tmp/a this gives /tmp//a, /tmp/./a, a (with /tmp as working folder) and the link.
    return {{"doubled separator", parent + "//" + name, {}},
            {"a . step", parent + "/./" + name, {}},
            {"relative", name, folder.parent_path()},
            {"symbolic link", link.string(), {}}};
}

std::string missingFolderReason() { return std::strerror(ENOENT); }

const bool kOpenFilesCanBeMoved = true;

}  // namespace testsupport
