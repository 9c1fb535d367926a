#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sqlite/SQLiteHandles.h"

// One row of the change log.
struct LoggedChange {
    std::int64_t seq = 0;
    std::int64_t changeSet = 0;  // seq of the first row of its change set
    std::int32_t schemaId = 0;
    std::string appId;
    std::string userId;
    std::string deviceId;
    int kind = 0;  // changelog::kSet, kRemove or kClear
    std::string key;
};

// What the log held at one moment, read in one transaction.
struct ChangeLogSnapshot {
    std::int64_t dataVersion = 0;
    std::int64_t firstSeq = 0;  // 0 when the log is empty
    std::int64_t lastSeq = 0;   // 0 when the log is empty
    bool recreated = false;     // the log was missing and has been made again
    std::vector<LoggedChange> changes;  // the rows after the given seq, in order
};

// A connection of its own to a database file, for the watcher: makes the
// change log when the file has none and reads it. Used by one thread at a
// time. Failures throw _BaseDaoException.
class ChangeLogReader {
public:
    // Opens path (which must exist) and makes sure it has a change log.
    explicit ChangeLogReader(const std::string& path);

    // SQLite's data version of the connection: it differs from the previous
    // value whenever another connection has committed to the file since.
    std::int64_t dataVersion();
    // The log's range and its rows after seq.
    ChangeLogSnapshot readAfter(std::int64_t seq);

private:
    void createTable();
    ChangeLogSnapshot read(std::int64_t seq);

    SQLiteConnection connection_;
    SQLiteStatement dataVersion_;
};
