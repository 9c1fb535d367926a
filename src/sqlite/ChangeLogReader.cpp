/*
 * Reads the change log over a connection of its own and turns its rows into snapshots. The
 * constructor opens the file and creates the table if needed; readAfter then runs read, which
 * takes the range, the newer rows and the data version inside one read transaction. When that
 * fails because the table has gone, readAfter creates it and reads once more. SQLite failures pass
 * through changelog::check and become exceptions.
 */
#include "sqlite/ChangeLogReader.h"

#include <sqlite3.h>

#include "persistence/dao/DaoExceptions.h"
#include "sqlite/ChangeLogSql.h"

namespace {

// Waits this long for a lock of the file; a look that still finds it locked
// is repeated at the next poll.
constexpr int kBusyTimeoutMs = 2000;

// Takes the length from SQLite instead of searching for a terminator, so text with an embedded
// zero byte stays whole. NULL becomes an empty string.
std::string columnText(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    if (text == nullptr) return std::string();
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

SQLiteStatement prepareOwned(sqlite3* connection, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    changelog::prepare(connection, sql, raw);
    return SQLiteStatement(raw);
}

void execute(sqlite3* connection, const char* sql) {
    changelog::check(connection, sqlite3_exec(connection, sql, nullptr, nullptr, nullptr));
}

// Ends the read transaction on every path; never throws.
class ReadTransaction {
public:
    explicit ReadTransaction(sqlite3* connection) : connection_(connection) {
        execute(connection_, changelog::kBeginRead);
    }
    ~ReadTransaction() {
        // Some SQLite errors roll the transaction back by themselves; autocommit is then on again
        // and there is nothing left to commit.
        if (sqlite3_get_autocommit(connection_) == 0)
            sqlite3_exec(connection_, changelog::kEndRead, nullptr, nullptr, nullptr);
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    sqlite3* connection_;
};

}  // namespace

ChangeLogReader::ChangeLogReader(const std::string& path) {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    // SQLite can hand out a connection even when opening fails. Owning it before the check keeps
    // the error message readable and gets the handle closed when the constructor throws.
    connection_.reset(raw);
    changelog::check(connection_.get(), opened);
    sqlite3_busy_timeout(connection_.get(), kBusyTimeoutMs);
    createTable();
}

void ChangeLogReader::createTable() { execute(connection_.get(), changelog::kCreateTableSql); }

std::int64_t ChangeLogReader::dataVersion() {
    if (!dataVersion_) dataVersion_ = prepareOwned(connection_.get(), changelog::kDataVersionSql);
    sqlite3_stmt* statement = dataVersion_.get();
    // An earlier call may have thrown between its step and its reset, so the kept statement is
    // rewound first.
    sqlite3_reset(statement);
    changelog::check(connection_.get(), sqlite3_step(statement));
    const std::int64_t version = sqlite3_column_int64(statement, 0);
    sqlite3_reset(statement);
    return version;
}

ChangeLogSnapshot ChangeLogReader::readAfter(std::int64_t seq) {
    try {
        return read(seq);
    } catch (const _BaseDaoException&) {
        // A log that another program removed is made again; anything else is
        // reported.
        sqlite3_stmt* raw = nullptr;
        // The failed read has already ended its transaction while unwinding, so this query and
        // createTable run outside it.
        changelog::prepare(connection_.get(), changelog::kTablePresentSql, raw);
        SQLiteStatement present(raw);
        if (changelog::check(connection_.get(), sqlite3_step(raw)) == SQLITE_ROW) throw;
        createTable();
        ChangeLogSnapshot snapshot = read(seq);
        snapshot.recreated = true;
        return snapshot;
    }
}

ChangeLogSnapshot ChangeLogReader::read(std::int64_t seq) {
    sqlite3* connection = connection_.get();
    ChangeLogSnapshot snapshot;
    ReadTransaction transaction(connection);

    SQLiteStatement range = prepareOwned(connection, changelog::kRangeSql);
    // An aggregate query yields one row even on an empty table, where both numbers are 0.
    changelog::check(connection, sqlite3_step(range.get()));
    snapshot.firstSeq = sqlite3_column_int64(range.get(), 0);
    snapshot.lastSeq = sqlite3_column_int64(range.get(), 1);
    range.reset();

    // Passing the largest 64-bit number as seq therefore fetches the range and the version without
    // rows.
    if (snapshot.lastSeq > seq) {
        SQLiteStatement rows = prepareOwned(connection, changelog::kReadAfterSql);
        changelog::check(connection, sqlite3_bind_int64(rows.get(), 1, seq));
        while (changelog::check(connection, sqlite3_step(rows.get())) == SQLITE_ROW) {
            LoggedChange change;
            change.seq = sqlite3_column_int64(rows.get(), 0);
            change.changeSet = sqlite3_column_int64(rows.get(), 1);
            change.schemaId = sqlite3_column_int(rows.get(), 2);
            change.appId = columnText(rows.get(), 3);
            change.userId = columnText(rows.get(), 4);
            change.deviceId = columnText(rows.get(), 5);
            change.kind = sqlite3_column_int(rows.get(), 6);
            change.key = columnText(rows.get(), 7);
            snapshot.changes.push_back(std::move(change));
        }
    }
    // Read before the transaction ends, so the version belongs to the same state as the rows. A
    // commit that follows shows up as a different version at the next comparison.
    snapshot.dataVersion = dataVersion();
    return snapshot;
}
