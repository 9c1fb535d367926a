#pragma once

#include <cstdint>

// The change log: a table of its own in the database file, made by the first
// watch of the file and filled by every writer of this library once it
// exists. One row per command of each committed change set; the rows of one
// change set have consecutive sequence numbers and share the number of their
// first row as change_set. Builds that do not know the table never read or
// write it.
namespace changelog {

constexpr char kCreateTableSql[] =
    "CREATE TABLE IF NOT EXISTS change_log_v2 (seq INTEGER PRIMARY KEY, change_set INTEGER NOT "
    "NULL, schema_id INTEGER NOT NULL, app_id text NOT NULL, user_id text NOT NULL, device_id "
    "text NOT NULL, kind INTEGER NOT NULL, key_col text NOT NULL);";
constexpr char kTablePresentSql[] =
    "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'change_log_v2';";
constexpr char kNextSeqSql[] = "SELECT IFNULL(MAX(seq), 0) + 1 FROM change_log_v2;";
constexpr char kInsertSql[] =
    "INSERT INTO change_log_v2 (seq, change_set, schema_id, app_id, user_id, device_id, kind, "
    "key_col) VALUES (?,?,?,?,?,?,?,?);";
constexpr char kPruneSql[] = "DELETE FROM change_log_v2 WHERE seq < ?;";
constexpr char kRangeSql[] = "SELECT IFNULL(MIN(seq), 0), IFNULL(MAX(seq), 0) FROM change_log_v2;";
constexpr char kReadAfterSql[] =
    "SELECT seq, change_set, schema_id, app_id, user_id, device_id, kind, key_col FROM "
    "change_log_v2 WHERE seq > ? ORDER BY seq;";
constexpr char kDataVersionSql[] = "PRAGMA data_version;";
constexpr char kBeginRead[] = "BEGIN TRANSACTION;";
constexpr char kEndRead[] = "COMMIT TRANSACTION;";

// The log keeps at least this many of its newest rows; older ones are pruned
// by the writers, a batch at a time. A watch that falls further behind gets a
// whole-schema notice instead of the keys.
constexpr std::int64_t kKeptRows = 100000;
constexpr std::int64_t kPruneEvery = 1000;

// The kind column.
constexpr int kSet = 0;
constexpr int kRemove = 1;
constexpr int kClear = 2;

}  // namespace changelog

struct sqlite3;
struct sqlite3_stmt;

namespace changelog {

// The one translation of SQLite failures of the change log: throws
// _BaseDaoException with "change log: " and SQLite's message of connection
// unless resultCode is SQLITE_OK, SQLITE_ROW or SQLITE_DONE. Returns the code.
int check(sqlite3* connection, int resultCode);
// Prepares sql on connection into slot unless it holds a statement already.
void prepare(sqlite3* connection, const char* sql, sqlite3_stmt*& raw);

}  // namespace changelog
