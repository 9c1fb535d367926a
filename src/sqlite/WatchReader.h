#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sqlite/DataVersion.h"
#include "sqlite/SQLiteHandles.h"

// One stored value as the dictionary tables hold it.
struct StoredValue {
    std::string text;
    std::int32_t type = 0;
    std::int32_t version = 0;
    bool operator==(const StoredValue& other) const {
        return type == other.type && version == other.version && text == other.text;
    }
    bool operator!=(const StoredValue& other) const { return !(*this == other); }
};

// The values of a schema in one scope: each key with its values in row order.
using SchemaRows = std::map<std::string, std::vector<StoredValue>>;

// The rows of a scan in row order: key and value.
using ScannedRows = std::vector<std::pair<std::string, StoredValue>>;

// The rows of a scan by key.
SchemaRows byKey(ScannedRows&& rows);

// Which rows a scan reads: a schema in one scope, in its dictionary table.
struct ScanScope {
    std::int32_t schemaId = 0;
    std::string appId;
    std::string userId;
    std::string deviceId;
    bool multiValued = false;
};

// A connection of its own to a database file, for the watcher, which reads
// through it only: SQLite's data version and the rows of watched schemas.
// Used by one thread at a time. Failures throw _BaseDaoException with
// "watch: " and SQLite's message.
class WatchReader {
public:
    // Opens path, which must exist; creates nothing.
    explicit WatchReader(const std::string& path);

    // Whether another connection has committed to the file since the
    // previous call (true on the first call, and when it cannot tell).
    bool changedSinceLastLook();

    // A read transaction, so that several scans see one state of the file.
    void begin();
    void end() noexcept;

    // Every row of scope, in the order of a read of the schema's values. Only
    // the rows are copied here, so that the read lock is held briefly.
    ScannedRows scan(const ScanScope& scope);

private:
    SQLiteConnection connection_;
    DataVersion dataVersion_;
    SQLiteStatement singleScan_;
    SQLiteStatement multiScan_;
};
