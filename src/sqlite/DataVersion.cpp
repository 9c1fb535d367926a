/*
 * Tells whether a database has changed since the last look, by stepping a prepared statement and
 * comparing its value with the one remembered. Without a statement from arm, each look reports a
 * change.
 */
#include "sqlite/DataVersion.h"

#include <sqlite3.h>

#include "sqlite/SqlTexts.h"


bool DataVersion::arm(sqlite3* connection) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(connection, sqltext::kDataVersion, -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        statement_.reset();
        return false;
    }
    statement_.reset(raw);
    last_ = -1;
    return true;
}

void DataVersion::disarm() noexcept {
    statement_.reset();
    last_ = -1;
}

std::int64_t DataVersion::read(sqlite3_stmt* pragma) {
    sqlite3_reset(pragma);
    std::int64_t value = -1;
    if (sqlite3_step(pragma) == SQLITE_ROW) value = sqlite3_column_int64(pragma, 0);
    sqlite3_reset(pragma);
    return value;
}

bool DataVersion::changedSinceLastLook() {
    if (!statement_) return true;
    const std::int64_t now = read(statement_.get());
    // A failed read gives -1 and counts as a change.
    const bool changed = now < 0 || now != last_;
    last_ = now;
    return changed;
}
