#pragma once

struct sqlite3;
class LogService;

// A transaction on one connection that knows whether it is idle (never
// begun), active, or ended (committed or rolled back). Its destructor rolls
// back only while it is active and never throws.
//
// Some failures (a full disk, an I/O error) make SQLite end the transaction
// itself; an explicit rollback is then skipped, so that it cannot replace the
// real error by "no transaction is active".
class Transaction {
public:
    Transaction(sqlite3* connection, LogService* log) noexcept
        : connection_(connection), log_(log) {}
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Runs "BEGIN TRANSACTION;" as a string command: a failure logs line 514
    // and throws its _BaseDaoException; the transaction stays idle.
    void begin();
    // Runs "BEGIN IMMEDIATE TRANSACTION;", which takes the write lock at once,
    // as a prepared statement with the store's bounded busy retry: a lock that
    // another connection keeps ends in _LockTimeOutDaoException, as any
    // change does.
    void beginImmediate();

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
    // Runs "ROLLBACK TRANSACTION;" when active and SQLite has not ended the
    // transaction itself. Its failure (line 514) propagates; the transaction
    // counts as ended either way.
    void rollback();

    bool active() const noexcept { return state_ == State::Active; }

private:
    enum class State { Idle, Active, Ended };

    bool openOnConnection() const noexcept;

    sqlite3* connection_;
    LogService* log_;
    State state_ = State::Idle;
};
