#pragma once

#include "sqlite/toolkit/Statement.h"

struct sqlite3;
class LogService;

// BEGIN and COMMIT of one connection, prepared once, for a quiet transaction
// that runs often (a walk of the key index) and would otherwise parse both
// texts each time. Used by the connection's owner alone; release() finalizes
// them before the connection is closed.
struct PreparedTransaction {
    Statement begin;
    Statement commit;
    void release() noexcept {
        begin.finalize();
        commit.finalize();
    }
};

// A transaction on one connection that knows whether it is idle (never
// begun), active, or ended (committed or rolled back). Its destructor rolls
// back only while it is active and never throws.
//
// Modes: Deferred ("BEGIN TRANSACTION;") takes its locks with the first read
// or write; Immediate ("BEGIN IMMEDIATE TRANSACTION;") takes the write lock
// at once.
//
// Some failures (a full disk, an I/O error) make SQLite end the transaction
// itself; an explicit rollback is then skipped, so that it cannot replace the
// real error by "no transaction is active".
//
// The quiet forms (beginQuietly, endQuietly) are for parts of the store that
// answer a failure their own way: they log nothing and throw nothing.
class Transaction {
public:
    enum class Mode { Deferred, Immediate };

    Transaction(sqlite3* connection, LogService* log) noexcept
        : connection_(connection), log_(log) {}
    // A quiet transaction that steps prepared's statements (prepared here
    // when empty) instead of parsing its texts; prepared must outlive it.
    Transaction(sqlite3* connection, PreparedTransaction& prepared) noexcept
        : connection_(connection), prepared_(&prepared) {}
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Deferred runs "BEGIN TRANSACTION;" as a string command: a failure logs
    // line 514 and throws its _BaseDaoException. Immediate runs "BEGIN
    // IMMEDIATE TRANSACTION;" as a prepared statement with the store's bounded
    // busy retry: a lock that another connection keeps ends in
    // _LockTimeOutDaoException, as any change does. The transaction stays
    // idle after a failure.
    void begin(Mode mode = Mode::Deferred);
    // Begins with one attempt: true when the transaction is active.
    bool beginQuietly(Mode mode = Mode::Deferred) noexcept;

    // Runs "COMMIT TRANSACTION;" when active; does nothing otherwise. A failed
    // commit (line 514) can leave the transaction open: it is rolled back
    // quietly so the connection can begin the next one, and the commit's
    // error propagates.
    void commit();
    // Runs "COMMIT TRANSACTION;" when active, as a prepared statement with the
    // store's bounded busy retry, for a transaction that stands for one
    // statement: a lock that another connection keeps ends in
    // _LockTimeOutDaoException, any other failure logs line 729 and throws,
    // as that statement's step would. After a failure the transaction is
    // still active (rolled back quietly when the guard goes).
    void commitAsStep();
    // Commits when active; a commit that fails is rolled back while SQLite
    // keeps the transaction open. True when committed, or when not active.
    bool endQuietly() noexcept;
    // Runs "ROLLBACK TRANSACTION;" when active and SQLite has not ended the
    // transaction itself. Its failure (line 514) propagates; the transaction
    // counts as ended either way.
    void rollback();

    bool active() const noexcept { return state_ == State::Active; }

private:
    enum class State { Idle, Active, Ended };

    bool openOnConnection() const noexcept;
    void rollbackQuietly() noexcept;

    sqlite3* connection_;
    LogService* log_ = nullptr;
    PreparedTransaction* prepared_ = nullptr;
    State state_ = State::Idle;
};
