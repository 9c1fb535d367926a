/*
 * Tracks one transaction on a connection and rolls it back if it is left unfinished. Beginning
 * marks it Active; the ending calls do nothing unless it is. The destructor swallows rollback
 * errors, while rollback itself passes them on.
 */
#include "sqlite/Transaction.h"

#include <sqlite3.h>

#include "sqlite/SqlTexts.h"
#include "sqlite/Statement.h"

Transaction::~Transaction() {
    if (!active()) return;
    state_ = State::Ended;
    if (!openOnConnection()) return;
    try {
        executeStringCommand(connection_, log_, sqltext::kRollbackTransaction);
    } catch (...) {
        // Logged already; SQLite ends the transaction when the connection closes.
    }
}

void Transaction::begin() {
    executeStringCommand(connection_, log_, sqltext::kBeginTransaction);
    state_ = State::Active;
}

void Transaction::beginImmediate() {
    Statement begin(connection_, log_);
    begin.prepare(sqltext::kBeginRegistration);
    begin.step();
    state_ = State::Active;
}

void Transaction::commit() {
    if (!active()) return;
    state_ = State::Ended;
    try {
        executeStringCommand(connection_, log_, sqltext::kCommitTransaction);
    } catch (...) {
        // A failed COMMIT can leave the transaction open, and the destructor will not act once the
        // state is Ended, so it is rolled back here.
        if (openOnConnection()) {
            try {
                executeStringCommand(connection_, log_, sqltext::kRollbackTransaction);
            } catch (...) {
                // Logged already; the commit's error is the one that counts.
            }
        }
        throw;
    }
}

void Transaction::commitAsStep() {
    if (!active()) return;
    Statement commit(connection_, log_);
    commit.prepare(sqltext::kCommitTransaction);
    commit.step();
    // Reached only if the step succeeded; after a throw the state stays Active and the destructor
    // rolls back.
    state_ = State::Ended;
}

void Transaction::rollback() {
    if (!active()) return;
    state_ = State::Ended;
    if (!openOnConnection()) return;
    executeStringCommand(connection_, log_, sqltext::kRollbackTransaction);
}

// SQLite can roll back by itself after some errors; autocommit is then on again and a ROLLBACK
// would fail.
bool Transaction::openOnConnection() const noexcept {
    return sqlite3_get_autocommit(connection_) == 0;
}
