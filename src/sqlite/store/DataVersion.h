#pragma once

#include <cstdint>

#include "sqlite/store/ChangeCounterStamp.h"
#include "sqlite/store/WalIndexStamp.h"
#include "sqlite/toolkit/Statement.h"

// Tells whether any other connection, in this process or another, has
// committed to the database since the last look. It reads "PRAGMA
// data_version", which changes with every commit of another connection and
// never with one of this connection's own (those its owner knows about).
// SQLITE_FCNTL_DATA_VERSION is not used: it misses commits that this
// connection's pager has not yet seen.
//
// With the shortcut, a look answers "no" without any statement or lock
// while the file shows no commit since the previous PRAGMA: in WAL mode the
// wal-index header (WalIndexStamp, on a writable connection), in the rollback
// journal the header's change counter (ChangeCounterStamp); any change there,
// this connection's own commits included, sends the look to the PRAGMA again.
// The shortcut is armed after the first PRAGMA that succeeds; where neither
// applies every look runs the PRAGMA.
//
// One per connection, used by that connection's owner alone; the statement is
// finalized before the connection is closed when the probe is declared after
// it.
class DataVersion {
public:
    DataVersion() = default;

    // Prepares the statement on connection; false when it cannot be prepared
    // (the probe then stays unarmed and changedSinceLastLook always says yes).
    bool arm(sqlite3* connection, bool walIndexShortcut = false);
    void disarm() noexcept;
    bool armed() const { return static_cast<bool>(statement_); }
    // Whether looks are answered from the wal-index header or, in the
    // rollback journal, from the file's change counter.
    bool shortcutArmed() const { return stamp_.armed(); }
    bool counterShortcutArmed() const { return counter_.armed(); }

    // True when another connection committed since the previous call, on the
    // first call, when unarmed, and when the version cannot be read.
    bool changedSinceLastLook();

private:
    // The current value of PRAGMA data_version, or -1 when it cannot be read.
    std::int64_t read();
    void armShortcut();

    Statement statement_;
    std::int64_t last_ = -1;
    WalIndexStamp stamp_;
    ChangeCounterStamp counter_;
    bool shortcutWanted_ = false;
};
