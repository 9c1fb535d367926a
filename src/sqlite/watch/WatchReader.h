#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sqlite/store/ChangeFeed.h"
#include "sqlite/store/DataVersion.h"
#include "sqlite/toolkit/Statement.h"
#include "sqlite/toolkit/Transaction.h"

// The values of a schema in one scope: each key with its values in row order.
using SchemaRows = std::map<std::string, std::vector<StoredValue>>;

// The rows of a scan, in key order (a key's values in row order), as the
// bytes that SQLite handed out: the copy made while the file's read lock is
// held is one append per column, and the rows are taken apart after the lock
// was released.
struct ScannedRows {
    std::string bytes;
    std::size_t count = 0;  // rows
    std::size_t size() const { return count; }
};

// The rows of a scan by key.
SchemaRows byKey(ScannedRows&& rows);

// A connection of its own to a database file, for the watcher, which reads
// through it only: SQLite's data version and the rows of watched schemas.
// Used by one thread at a time. Failures throw _BaseDaoException with
// "watch: " and SQLite's message.
//
// In the rollback journal, a reader holds off every writer's commit while it
// reads. So a look at a file of at most copyLimit bytes copies the file whole
// under the read lock, through SQLite's own file handle, releases the lock and
// scans the copy: the lock is held for the length of one copy of the file
// instead of one pass of SQLite over every row. A larger file, one in WAL mode
// (whose readers hold off no writer, and whose file alone is not the
// database) and any failure to copy are read in place.
class WatchReader {
public:
    // Opens path, which must exist; creates nothing.
    explicit WatchReader(const std::string& path);

    // Whether another connection has committed to the file since the
    // previous call (true on the first call, and when it cannot tell).
    bool changedSinceLastLook();

    // A read transaction, so that several scans see one state of the file:
    // the state of the file when begin returns (it takes the read lock, and
    // may wait for it up to the busy time-out). Throws on failure.
    void begin();
    void end() noexcept;

    // Every row of scope, along the dictionary's index (no sort). Only the
    // bytes are copied here, so that the read lock is held briefly.
    ScannedRows scan(const ScanScope& scope);

private:
    // White-box tests set the copy limit and see the copy through this peer.
    friend class WatchReaderTestPeer;

    // The largest file that a look copies (default 16 MiB); 0 reads in place.
    void setCopyLimit(std::int64_t bytes) { copyLimit_ = bytes; }
    // Whether the scans since the last begin read a copy.
    bool readingCopy() const { return static_cast<bool>(copy_); }

    // The file's bytes while this connection holds the read lock, in an
    // in-memory database; false (and nothing changed) when it cannot be taken.
    bool copyFile();

    SQLiteConnection connection_;
    DataVersion dataVersion_;
    Statement readLock_;
    Statement singleScan_;
    Statement multiScan_;
    std::int64_t copyLimit_;
    // The read transaction of the current look, if any.
    std::optional<Transaction> read_;
    // The copy of the current look, and its statements.
    SQLiteConnection copy_;
    Statement copySingleScan_;
    Statement copyMultiScan_;
};
