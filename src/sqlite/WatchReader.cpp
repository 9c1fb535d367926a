/*
 * Reads stored values through prepared SELECTs, one for single-valued and one for multi-valued
 * schemas, each prepared at its first scan and kept for later ones. Results of opening, preparing,
 * binding and stepping pass through check, which turns failures into exceptions. Scans placed
 * between begin and end share one snapshot; byKey then groups their rows without needing the
 * connection.
 */
#include "sqlite/WatchReader.h"

#include <sqlite3.h>

#include "persistence/dao/DaoExceptions.h"
#include "sqlite/SqlTexts.h"

namespace {

// Waits this long for a lock of the file; a look that still finds it locked
// is repeated at the next poll.
constexpr int kBusyTimeoutMs = 2000;
constexpr char kBeginRead[] = "BEGIN TRANSACTION;";
constexpr char kEndRead[] = "COMMIT TRANSACTION;";
constexpr char kErrorPrefix[] = "watch: ";

// The one translation of SQLite failures of the watcher's reads.
int check(sqlite3* connection, int resultCode) {
    // The low byte is the primary code, so an extended one such as 517 counts as 5, SQLITE_BUSY.
    // ROW and DONE are returned because scan's loop tells them apart.
    switch (resultCode & 0xFF) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE:
            return resultCode & 0xFF;
        default:
            break;
    }
    const std::string message = kErrorPrefix + std::string(sqlite3_errmsg(connection));
    throw _BaseDaoException(message.c_str());
}

sqlite3_stmt* prepared(sqlite3* connection, const char* sql, SQLiteStatement& slot) {
    if (!slot) {
        sqlite3_stmt* raw = nullptr;
        const int result = sqlite3_prepare_v2(connection, sql, -1, &raw, nullptr);
        // Stored before the check: a failed prepare yields null, so the slot stays empty and the
        // next call prepares again.
        slot.reset(raw);
        check(connection, result);
    }
    // SQLite refuses to bind a statement that is still mid-run, as one is when a scan threw
    // partway.
    sqlite3_reset(slot.get());
    return slot.get();
}

void bindText(sqlite3* connection, sqlite3_stmt* statement, int position, const std::string& text) {
    check(connection, sqlite3_bind_text(statement, position, text.data(), static_cast<int>(text.size()),
                                        SQLITE_TRANSIENT));
}

std::string columnText(sqlite3_stmt* statement, int column) {
    // The text is fetched before its byte count, since fetching may convert the value and change
    // its length.
    const unsigned char* text = sqlite3_column_text(statement, column);
    if (text == nullptr) return std::string();
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

}  // namespace

WatchReader::WatchReader(const std::string& path) {
    sqlite3* raw = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is an error. A failed open usually still yields a
    // handle, which must be closed and holds the message, so it is stored before the check.
    const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    connection_.reset(raw);
    check(connection_.get(), opened);
    sqlite3_busy_timeout(connection_.get(), kBusyTimeoutMs);
    dataVersion_.arm(connection_.get());
}

bool WatchReader::changedSinceLastLook() { return dataVersion_.changedSinceLastLook(); }

void WatchReader::begin() {
    // A plain BEGIN is deferred: the snapshot is fixed by the first read after it, not here.
    check(connection_.get(), sqlite3_exec(connection_.get(), kBeginRead, nullptr, nullptr, nullptr));
}

void WatchReader::end() noexcept {
    // Autocommit is 0 only inside a transaction, so this does nothing without a begin or after
    // SQLite rolled back itself.
    if (sqlite3_get_autocommit(connection_.get()) == 0)
        sqlite3_exec(connection_.get(), kEndRead, nullptr, nullptr, nullptr);
}

SchemaRows byKey(ScannedRows&& rows) {
    SchemaRows keyed;
    // Values of a repeated key keep their scan order.
    for (auto& row : rows) keyed[row.first].push_back(std::move(row.second));
    return keyed;
}

ScannedRows WatchReader::scan(const ScanScope& scope) {
    sqlite3* connection = connection_.get();
    // The same rows, in the same order, as the DAO's read of all values.
    sqlite3_stmt* statement = scope.multiValued
                                  ? prepared(connection, sqltext::kSelectAll.multi, multiScan_)
                                  : prepared(connection, sqltext::kSelectAll.single, singleScan_);
    bindText(connection, statement, 1, scope.appId);
    bindText(connection, statement, 2, scope.userId);
    bindText(connection, statement, 3, scope.deviceId);
    check(connection, sqlite3_bind_int(statement, 4, scope.schemaId));
    ScannedRows rows;
    while (check(connection, sqlite3_step(statement)) == SQLITE_ROW) {
        // A NULL key would otherwise read as an empty string and pass for an empty key.
        if (sqlite3_column_type(statement, 0) == SQLITE_NULL) continue;
        StoredValue value;
        value.text = columnText(statement, 1);
        value.type = sqlite3_column_int(statement, 2);
        value.version = sqlite3_column_int(statement, 3);
        rows.emplace_back(columnText(statement, 0), std::move(value));
    }
    sqlite3_reset(statement);
    return rows;
}
