/*
 * Opens SQLite connections with flags and lock waiting chosen by their use, and answers small
 * questions about an open one. openConnection looks up the policy, refuses special files, hands
 * the raw handle to its owner and only then installs the wait. The query helpers keep no state and
 * read from the connection they are given.
 */
#include "sqlite/toolkit/Connection.h"

#include <sqlite3.h>

#include "platform/FileSystem.h"
#include "sqlite/SqlTexts.h"
#include "sqlite/toolkit/BusyWait.h"
#include "sqlite/toolkit/Statement.h"

namespace {

enum class Waiting { None, StoreHandler, SQLiteTimeout };

struct Policy {
    int flags;
    Waiting waiting;
    int timeoutMs;
};

// A reader of the watcher that still finds the file locked after this long
// looks again at its next poll.
constexpr int kWatcherBusyTimeoutMs = 2000;
constexpr char kWalName[] = "wal";

// The switch has no default; the return after it serves a value outside the enumerators, with
// read-only access and no waiting.
Policy policyOf(ConnectionUse use) {
    switch (use) {
        case ConnectionUse::Store:
            return {SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, Waiting::StoreHandler,
                    kStoreBusyTimeoutMs};
        case ConnectionUse::NewStore:
            return {SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                    Waiting::StoreHandler, kStoreBusyTimeoutMs};
        case ConnectionUse::Watcher:
            return {SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, Waiting::SQLiteTimeout,
                    kWatcherBusyTimeoutMs};
        case ConnectionUse::ReadOnlyLook:
            return {SQLITE_OPEN_READONLY, Waiting::SQLiteTimeout, kStoreBusyTimeoutMs};
        case ConnectionUse::MemoryCopy:
            return {SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, Waiting::None, 0};
    }
    return {SQLITE_OPEN_READONLY, Waiting::None, 0};
}

}  // namespace

int openConnection(const std::string& path, ConnectionUse use, SQLiteConnection& connection) {
    const Policy policy = policyOf(use);
    // A FIFO, device or socket in place of the file is never opened: SQLite
    // would wait for a FIFO's writer, or read a device.
    if (use != ConnectionUse::MemoryCopy &&
        platform::pathKind(path) == platform::PathKind::Special) {
        // Also drops a connection the caller still held, so a refused open leaves none behind.
        connection.reset();
        return SQLITE_CANTOPEN;
    }
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &raw, policy.flags, nullptr);
    // Adopted before the check, because SQLite usually hands out a handle even when the open
    // fails, and that handle holds the error message and must be closed.
    connection.reset(raw);
    if (opened != SQLITE_OK) return opened;
    switch (policy.waiting) {
        case Waiting::StoreHandler: busywait::install(connection.get(), policy.timeoutMs); break;
        case Waiting::SQLiteTimeout: sqlite3_busy_timeout(connection.get(), policy.timeoutMs); break;
        case Waiting::None: break;
    }
    return opened;
}

// A null connection is what sqlite3_open_v2 leaves when it cannot allocate the handle, hence the
// fixed text.
std::string lastError(sqlite3* connection) {
    return connection != nullptr ? sqlite3_errmsg(connection) : "out of memory";
}

std::string resultText(int resultCode) { return sqlite3_errstr(resultCode); }

int systemErrorOf(sqlite3* connection) {
    return connection != nullptr ? sqlite3_system_errno(connection) : 0;
}

// Autocommit is off between BEGIN and COMMIT or ROLLBACK; some errors, such as a full disk, can
// roll back by themselves and turn it on again.
bool inTransaction(sqlite3* connection) noexcept { return sqlite3_get_autocommit(connection) == 0; }

// SQLite answers -1 for an unknown database name, so only 1 counts as read-only.
bool isReadOnly(sqlite3* connection) noexcept { return sqlite3_db_readonly(connection, "main") == 1; }

std::string journalModeOf(sqlite3* connection) {
    std::string mode;
    firstText(connection, sqltext::kReadJournalMode, mode);
    return mode;
}

// A mode that cannot be read is empty and so counts as no write-ahead log.
bool usesWriteAheadLog(sqlite3* connection) { return journalModeOf(connection) == kWalName; }

void releaseMemory(sqlite3* connection) noexcept { sqlite3_db_release_memory(connection); }
