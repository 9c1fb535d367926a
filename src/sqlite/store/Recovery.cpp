/*
 * Swaps a damaged store file for a new empty database and lets connections that still hold the old
 * one notice it.
 */
#include "sqlite/store/Recovery.h"

#include <sqlite3.h>

#include <atomic>

#include "sqlite/store/SQLiteDAOHelper.h"

namespace {

std::atomic<std::uint64_t>& replacements() {
    static std::atomic<std::uint64_t> counter{0};
    return counter;
}

}  // namespace

platform::AsideResult replaceDamagedFile(const std::string& path,
                                         const platform::FileStamp& damaged, std::string& aside,
                                         const AsideReport& report) {
    const platform::AsideResult moved = platform::moveAside(path, damaged, aside);
    const bool gone =
        moved == platform::AsideResult::MovedAside || moved == platform::AsideResult::Deleted;
    // Counted before report and createDB, either of which may throw: the old file is gone already,
    // and its holders must find out even then.
    if (gone) replacements().fetch_add(1, std::memory_order_acq_rel);
    if (report) report(moved, aside);
    // Only the file is wanted here, so the connection that createDB returns is closed at once.
    if (gone) SQLiteDAOHelper::createDB(path).reset();
    return moved;
}

std::uint64_t replacementCount() noexcept { return replacements().load(std::memory_order_acquire); }

FileIdentity identityOf(sqlite3* connection) {
    int moved = 0;
    if (connection == nullptr ||
        sqlite3_file_control(connection, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK)
        return FileIdentity::Unknown;
    return moved != 0 ? FileIdentity::Moved : FileIdentity::Same;
}
