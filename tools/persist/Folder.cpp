#include "Folder.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

namespace persist {
namespace {

namespace fs = std::filesystem;

const char* const kDatabaseFileName = "data.bin";
// Less free space than this cannot hold a change set and its journal.
constexpr std::uintmax_t kLowSpace = 64 * 1024;

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Creates and removes a small file in folder; the system's reason when that
// fails, else the empty text.
std::string writeProblem(const fs::path& folder) {
    std::random_device random;
    const fs::path probe = folder / (".persist-write-check-" + std::to_string(random()));
    errno = 0;
    {
        std::ofstream out(probe, std::ios::binary);
        if (out) out << "check";
        if (out) out.flush();
        if (!out) {
            const int code = errno;
            std::error_code ec;
            fs::remove(probe, ec);
            return code != 0 ? std::strerror(code) : "cannot create a file there";
        }
    }
    std::error_code ec;
    fs::remove(probe, ec);
    return std::string();
}

}  // namespace

std::string absoluteFolder(const std::string& folder) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(fs::u8path(folder), ec);
    return ec ? folder : absolute.lexically_normal().u8string();
}

std::string folderProblem(const std::string& folder, bool deep) {
    const fs::path path = fs::u8path(folder);
    const std::string name = quoted(absoluteFolder(folder));
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found)
        return "database folder " + name + " does not exist (create it first, e.g. mkdir " +
               folder + ")";
    if (ec) return "cannot use database folder " + name + ": " + ec.message();
    if (!fs::is_directory(status))
        return "database folder " + name + " is not a folder: a file is in its place";
    if (fs::is_directory(path / kDatabaseFileName, ec))
        return "cannot use database folder " + name + ": " + kDatabaseFileName +
               " in it is a folder, not a file";
    if (!deep) return std::string();

    const fs::path database = path / kDatabaseFileName;
    if (fs::exists(database, ec)) {
        errno = 0;
        std::fstream file(database, std::ios::in | std::ios::out | std::ios::binary);
        if (!file) {
            const int code = errno;
            return "cannot open database file '" + absoluteFolder(database.u8string()) +
                   "': " + (code != 0 ? std::strerror(code) : "no permission to read and write it");
        }
    }
    const std::string reason = writeProblem(path);
    const fs::space_info space = fs::space(path, ec);
    const bool full = !ec && space.available < kLowSpace;
    if (full) return "no space left on the disk of database folder " + name;
    if (!reason.empty()) return "cannot write in database folder " + name + ": " + reason;
    return std::string();
}

}  // namespace persist
