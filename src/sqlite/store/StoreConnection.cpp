#include "sqlite/store/StoreConnection.h"

#include <sqlite3.h>

#include <mutex>
#include <vector>

#include "persistence/dao/DaoExceptions.h"
#include "persistence/platform/LogService.h"
#include "sqlite/StoreConstants.h"
#include "sqlite/store/Recovery.h"
#include "sqlite/store/SQLiteDAOHelper.h"
#include "sqlite/toolkit/Connection.h"

namespace {

constexpr int kOpenFailedLine = 1010;
constexpr int kSettingIgnoredLine = 1110;
constexpr int kWalNotUsedLine = 1111;

constexpr char kOpenFailedLogStart[] = "SQLiteDaoImpl::openDb(), schema '";
constexpr char kOpenFailedLogEnd[] = "': openDB failed sqliteopen - Generic Exception";
constexpr char kSettingIgnoredLog[] = "SQLiteDaoImpl::openDb: setting ";
constexpr char kWalNotUsedLog[] = "SQLiteDaoImpl::openDb: write-ahead log not used for ";

constexpr char kConfigError[] =
    "Error while trying to get database file path using configuration manager.";
constexpr char kCreateError[] = "Error while trying to create database. Unknown exception.";

// One open of the store file at a time in the process.
std::mutex& openLock() {
    static std::mutex lock;
    return lock;
}

[[maybe_unused]] const bool lockMadeAtLoad = (openLock(), true);

void logLine(LogService* log, int line, const std::string& message) {
    log->logError(LogService::format(storeconst::kSource, line, message));
}

}  // namespace

StoreConnection StoreConnection::open(const std::string& schemaName, LogService* log) {
    StoreConnection store;
    ConfigService* config = StoreLocation::configuration();
    if (!StoreLocation::of(config, store.location)) throw _BaseDaoException(kConfigError);
    const std::string& path = store.location.path;

    std::lock_guard<std::mutex> guard(openLock());
    store.replacementsBefore = replacementCount();
    SQLiteConnection& opening = store.connection;
    int opened = openConnection(path, ConnectionUse::Store, opening);
    // SQLite falls back to a read-only open when the read-write one fails, so
    // a file that another process creates between the two attempts comes back
    // read-only, and every later write would fail. The file exists now: open
    // it once more. A file that is really write-protected stays read-only.
    if (opened == SQLITE_OK && isReadOnly(opening.get()))
        opened = openConnection(path, ConnectionUse::Store, opening);
    if (opened != SQLITE_OK) {
        opening.reset();
        try {
            opening = SQLiteDAOHelper::createDB(path);
        } catch (...) {
            logLine(log, kOpenFailedLine, kOpenFailedLogStart + schemaName + kOpenFailedLogEnd);
            throw _BaseDaoException(kCreateError);
        }
    }
    store.file = platform::stampOf(path);

    std::vector<std::string> ignored;
    store.settings = StoreSettings::read(config, ignored);
    for (const std::string& problem : ignored)
        logLine(log, kSettingIgnoredLine, kSettingIgnoredLog + problem);
    std::string detail;
    if (applyJournalMode(opening.get(), store.settings, store.location.folder, detail) ==
        JournalOutcome::NotSwitched)
        logLine(log, kWalNotUsedLine, kWalNotUsedLog + path + ": " + detail);
    return store;
}
