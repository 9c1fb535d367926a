/*
 * Counts the damaged files that moveAside gets rid of and asks SQLite whether a connection's open
 * file is still the one at its path.
 */
#include "sqlite/store/FileReplacement.h"

#include <sqlite3.h>

#include <atomic>

namespace filereplacement {
namespace {

std::atomic<std::uint64_t>& replacements() {
    static std::atomic<std::uint64_t> counter{0};
    return counter;
}

}  // namespace

platform::AsideResult moveAside(const std::string& path, const platform::FileStamp& damaged,
                                std::string& aside) {
    const platform::AsideResult result = platform::moveAside(path, damaged, aside);
    // Kept and AlreadyReplaced leave the count alone, since this call removed no file. The release
    // order pairs with the acquire in count.
    if (result == platform::AsideResult::MovedAside || result == platform::AsideResult::Deleted)
        replacements().fetch_add(1, std::memory_order_release);
    return result;
}

std::uint64_t count() noexcept { return replacements().load(std::memory_order_acquire); }

Identity identityOf(sqlite3* connection) {
    int moved = 0;
    if (connection == nullptr ||
        sqlite3_file_control(connection, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK)
        return Identity::Unknown;
    return moved != 0 ? Identity::Moved : Identity::Same;
}

}  // namespace filereplacement
