/*
 * Runs BEGIN, COMMIT and ROLLBACK on one connection while the guard moves from idle to active to
 * ended. The ending calls send SQL only while it is active. Except in commitAsStep, the state
 * becomes ended before that SQL runs, so a failure does not make the destructor try again.
 * Rollbacks first ask the connection whether a transaction is still open.
 */
#include "sqlite/toolkit/Transaction.h"

#include <sqlite3.h>

#include "sqlite/SqlTexts.h"
#include "sqlite/toolkit/Connection.h"

namespace {

const char* beginText(Transaction::Mode mode) {
    return mode == Transaction::Mode::Immediate ? sqltext::kBeginImmediateTransaction
                                                : sqltext::kBeginTransaction;
}

// Steps statement, prepared with sql when empty, once: whether it is done.
bool stepOnce(sqlite3* connection, Statement& statement, const char* sql) noexcept {
    // An empty statement may have been made without a connection, so it is given this one before
    // it is prepared.
    if (!statement) statement = Statement(connection);
    if (statement.prepareQuietly(sql) != SQLITE_OK) return false;
    // BEGIN and COMMIT yield no rows, so SQLITE_DONE is the one success. The result is kept before
    // the reset that readies the statement for its next use.
    const int result = statement.stepQuietly();
    statement.reset();
    return result == SQLITE_DONE;
}

}  // namespace

Transaction::~Transaction() {
    if (!active()) return;
    state_ = State::Ended;
    rollbackQuietly();
}

void Transaction::begin(Mode mode) {
    if (mode == Mode::Deferred) {
        executeStringCommand(connection_, log_, sqltext::kBeginTransaction);
    } else {
        // A failure in either call throws past the state change below, so the destructor has
        // nothing to roll back.
        Statement begin(connection_, log_);
        begin.prepare(sqltext::kBeginImmediateTransaction);
        begin.step();
    }
    state_ = State::Active;
}

bool Transaction::beginQuietly(Mode mode) noexcept {
    // The kept statement holds the deferred text, so an immediate begin runs from its own text
    // instead.
    const bool begun = prepared_ != nullptr && mode == Mode::Deferred
                           ? stepOnce(connection_, prepared_->begin, beginText(mode))
                           : executeQuietly(connection_, beginText(mode)) == SQLITE_OK;
    if (begun) state_ = State::Active;
    return begun;
}

void Transaction::commit() {
    if (!active()) return;
    state_ = State::Ended;
    try {
        executeStringCommand(connection_, log_, sqltext::kCommitTransaction);
    } catch (...) {
        // Logged already; the commit's error is the one that counts.
        rollbackQuietly();
        throw;
    }
}

void Transaction::commitAsStep() {
    if (!active()) return;
    Statement commit(connection_, log_);
    commit.prepare(sqltext::kCommitTransaction);
    commit.step();
    // Reached only after a successful step; until then the destructor still owes a rollback.
    state_ = State::Ended;
}

bool Transaction::endQuietly() noexcept {
    if (!active()) return true;
    state_ = State::Ended;
    const bool committed = prepared_ != nullptr
                               ? stepOnce(connection_, prepared_->commit, sqltext::kCommitTransaction)
                               : executeQuietly(connection_, sqltext::kCommitTransaction) == SQLITE_OK;
    // A commit refused as busy leaves the transaction open, and the connection could not begin
    // another one.
    if (!committed) rollbackQuietly();
    return committed;
}

void Transaction::rollback() {
    if (!active()) return;
    state_ = State::Ended;
    if (!openOnConnection()) return;
    executeStringCommand(connection_, log_, sqltext::kRollbackTransaction);
}

bool Transaction::openOnConnection() const noexcept { return inTransaction(connection_); }

void Transaction::rollbackQuietly() noexcept {
    if (!openOnConnection()) return;
    // The prepared form has no log and takes this path, which neither logs nor throws.
    if (log_ == nullptr) {
        executeQuietly(connection_, sqltext::kRollbackTransaction);
        return;
    }
    try {
        executeStringCommand(connection_, log_, sqltext::kRollbackTransaction);
    } catch (...) {
        // Logged already; SQLite ends the transaction when the connection closes.
    }
}
