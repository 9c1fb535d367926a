#include "sqlite/store/StoreSettings.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "persistence/platform/ConfigService.h"
#include "platform/ClippedText.h"
#include "platform/FileSystem.h"
#include "sqlite/store/LogReservation.h"
#include "sqlite/SqlTexts.h"
#include "sqlite/toolkit/Connection.h"
#include "sqlite/toolkit/Statement.h"

const char* const StoreSettings::kJournalModeKey = "Database/JournalMode";
const char* const StoreSettings::kSynchronousKey = "Database/Synchronous";
const char* const StoreSettings::kReadCacheKey = "Database/ReadCacheEntries";
const char* const StoreSettings::kReadCacheBytesKey = "Database/ReadCacheBytes";
const char* const StoreSettings::kWal = "WAL";
const char* const StoreSettings::kNormal = "NORMAL";

namespace {

using sqltext::kLogSizeLimit;  // a burst of writes leaves no large log file behind
using sqltext::kSwitchToWal;
using sqltext::kSyncFull;
using sqltext::kSyncExtra;
using sqltext::kSyncNormal;
constexpr char kWalName[] = "wal";
// Upper bounds of the read cache, far above any sensible use.
constexpr unsigned long long kMaxCacheEntries = 1ULL << 24;
constexpr unsigned long long kMaxCacheBytes = 1ULL << 40;
constexpr char kDigits[] = "0123456789";
// Longer values are cut in the log line that says they were ignored.
constexpr std::size_t kLoggedValueBytes = 64;

// The value as the log line shows it: quoted, and when long, cut with its
// length after the quote ('abc...' (1048576 bytes)).
std::string shown(const std::string& value) {
    if (value.size() <= kLoggedValueBytes) return "'" + value + "'";
    return "'" + platform::clippedPrefix(value, kLoggedValueBytes) + "...' (" +
           std::to_string(value.size()) + " bytes)";
}

// value as a whole number (digits alone: strtoull would also take blanks and
// a sign) from 0 to most into count; a problem of key, whose unit is named by
// unit, otherwise.
void readCount(const std::string& key, const std::string& value, unsigned long long most, const char* unit,
               std::size_t& count, std::vector<std::string>& problems) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long number = std::strtoull(value.c_str(), &end, 10);
    if (!value.empty() && value.find_first_not_of(kDigits) == std::string::npos && errno == 0 && number <= most &&
        number <= std::numeric_limits<std::size_t>::max())
        count = static_cast<std::size_t>(number);
    else
        problems.push_back(key + " = " + shown(value) + " ignored (a whole number of " + unit + ", at most " +
                           std::to_string(most) + ")");
}

// The first column of the first row of sql as text, empty when there is none.
// error receives SQLite's message when the statement fails.
std::string textOf(sqlite3* connection, const char* sql, std::string& error) {
    std::string text;
    const int result = ::firstText(connection, sql, text);
    if (result != SQLITE_ROW && result != SQLITE_DONE) error = lastError(connection);
    return text;
}

bool run(sqlite3* connection, const char* sql, std::string& error) {
    return executeQuietly(connection, sql, &error) == SQLITE_OK;
}

}  // namespace

StoreSettings StoreSettings::read(ConfigService* config, std::vector<std::string>& problems) {
    StoreSettings settings;
    if (config == nullptr) return settings;
    std::string value;
    if (config->getValue(kJournalModeKey, value) == 0) {
        if (value == kWal)
            settings.writeAheadLog = true;
        else
            problems.push_back(std::string(kJournalModeKey) + " = " + shown(value) +
                               " ignored (only " + kWal + " is known)");
    }
    value.clear();
    if (config->getValue(kSynchronousKey, value) == 0) {
        if (value == kNormal && settings.writeAheadLog)
            settings.relaxedSync = true;
        else if (value == kNormal)
            problems.push_back(std::string(kSynchronousKey) + " = " + shown(value) +
                               " ignored (only with " + kJournalModeKey + " = " + kWal + ")");
        else
            problems.push_back(std::string(kSynchronousKey) + " = " + shown(value) +
                               " ignored (only " + kNormal + " is known)");
    }
    value.clear();
    if (config->getValue(kReadCacheKey, value) == 0)
        readCount(kReadCacheKey, value, kMaxCacheEntries, "entries", settings.readCacheEntries, problems);
    value.clear();
    if (config->getValue(kReadCacheBytesKey, value) == 0)
        readCount(kReadCacheBytesKey, value, kMaxCacheBytes, "bytes", settings.readCacheBytes, problems);
    return settings;
}

JournalOutcome applyJournalMode(sqlite3* connection, const StoreSettings& settings,
                                const std::string& folder, std::string& detail) {
    std::string error;
    // Sets a flag of the connection without any I/O: it fails only when
    // memory runs out, and then the connection's next statement fails too.
    run(connection, kSyncExtra, error);
    if (!settings.writeAheadLog) return JournalOutcome::Default;
    if (platform::isNetworkFolder(folder)) {
        detail = "the folder is on a network file system";
        return JournalOutcome::NotSwitched;
    }
    const std::string mode = textOf(connection, kSwitchToWal, error);
    if (mode != kWalName) {
        detail = "journal mode stays '" + (mode.empty() ? journalModeOf(connection) : mode) + "'";
        if (!error.empty()) detail += ": " + error;
        return JournalOutcome::NotSwitched;
    }
    if (!run(connection, settings.relaxedSync ? kSyncNormal : kSyncFull, error) ||
        !run(connection, kLogSizeLimit, error)) {
        // The file is in WAL mode now; without the asked synchronous level a
        // commit might not be durable, so say so instead of going on quietly.
        detail = "the write-ahead log's settings failed: " + error;
        return JournalOutcome::NotSwitched;
    }
    // Only spares the first commits the log's growth: without it the log
    // grows as it would anyway, so a failure changes nothing else.
    logspace::reserveLogSpace(connection);
    return JournalOutcome::WriteAhead;
}
