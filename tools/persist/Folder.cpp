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

// "a FIFO", "a socket" or "a device" for such a file, else null: none of
// them is ever opened as the database.
const char* specialFileKind(const fs::file_status& status) {
    switch (status.type()) {
        case fs::file_type::fifo:
            return "a FIFO";
        case fs::file_type::socket:
            return "a socket";
        case fs::file_type::block:
        case fs::file_type::character:
            return "a device";
        default:
            return nullptr;
    }
}

// Creates and removes a small file in folder; the system's reason when that
// fails (and its error number in code), else the empty text.
std::string writeProblem(const fs::path& folder, int& code) {
    std::random_device random;
    const fs::path probe = folder / (".persist-write-check-" + std::to_string(random()));
    errno = 0;
    {
        std::ofstream out(probe, std::ios::binary);
        if (out) out << "check";
        if (out) out.flush();
        if (!out) {
            code = errno;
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
    const fs::file_status database = fs::status(path / kDatabaseFileName, ec);
    if (fs::is_directory(database))
        return "cannot use database folder " + name + ": " + kDatabaseFileName +
               " in it is a folder, not a file";
    if (const char* kind = specialFileKind(database))
        return "cannot use database folder " + name + ": " + kDatabaseFileName + " in it is " +
               kind + ", not a file";
    if (!deep) return std::string();

    const fs::path file = path / kDatabaseFileName;
    if (fs::exists(database)) {
        errno = 0;
        std::fstream opened(file, std::ios::in | std::ios::out | std::ios::binary);
        if (!opened) {
            const int code = errno;
            return "cannot open database file '" + absoluteFolder(file.u8string()) +
                   "': " + (code != 0 ? std::strerror(code) : "no permission to read and write it");
        }
    }
    int code = 0;
    const std::string reason = writeProblem(path, code);
    const fs::space_info space = fs::space(path, ec);
    // A file system without blocks of its own (/proc, /sys) has no free
    // space either, and is no disk that could fill up.
    const bool full = code == ENOSPC || (!ec && space.capacity > 0 && space.available < kLowSpace);
    if (full) return "no space left on the disk of database folder " + name;
    if (!reason.empty()) return "cannot write in database folder " + name + ": " + reason;
    return std::string();
}

}  // namespace persist
