#include "sqlite/store/DataVersion.h"

#include <sqlite3.h>

#include "sqlite/SqlTexts.h"
#include "sqlite/toolkit/Connection.h"

bool DataVersion::arm(sqlite3* connection, bool walIndexShortcut) {
    disarm();
    statement_ = Statement(connection);
    if (statement_.prepareQuietly(sqltext::kDataVersion) != SQLITE_OK) return false;
    shortcutWanted_ = walIndexShortcut;
    return true;
}

void DataVersion::disarm() noexcept {
    stamp_.disarm();
    counter_.disarm();
    statement_.finalize();
    last_ = -1;
    shortcutWanted_ = false;
}

std::int64_t DataVersion::read() {
    statement_.reset();
    std::int64_t value = -1;
    if (statement_.stepQuietly() == SQLITE_ROW) value = statement_.integer64(0);
    statement_.reset();
    return value;
}

bool DataVersion::changedSinceLastLook() {
    if (!statement_) return true;
    WalIndexStamp::Header seen;
    const WalIndexStamp::Look look = stamp_.look(seen);
    if (look == WalIndexStamp::Look::Unchanged) return false;
    std::uint32_t counter = 0;
    const ChangeCounterStamp::Look counterLook = counter_.look(counter);
    if (counterLook == ChangeCounterStamp::Look::Unchanged) return false;
    const std::int64_t now = read();
    const bool changed = now < 0 || now != last_;
    last_ = now;
    // The header and the counter kept are those read before the PRAGMA:
    // every commit that they show, the PRAGMA has seen too.
    if (look == WalIndexStamp::Look::Changed && now >= 0)
        stamp_.record(seen);
    else
        stamp_.forget();
    if (counterLook == ChangeCounterStamp::Look::Changed && now >= 0)
        counter_.record(counter);
    else
        counter_.forget();
    if (shortcutWanted_ && now >= 0) armShortcut();
    return changed;
}

void DataVersion::armShortcut() {
    // Tried once: the PRAGMA has just read the file, so in WAL mode its
    // wal-index is open and mapping it creates nothing.
    shortcutWanted_ = false;
    sqlite3* connection = statement_.connection();
    if (usesWriteAheadLog(connection)) {
        if (!isReadOnly(connection)) stamp_.arm(connection);
    } else {
        counter_.arm(connection);
    }
}
