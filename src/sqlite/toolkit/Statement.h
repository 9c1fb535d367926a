#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sqlite/toolkit/SQLiteHandles.h"

class LogService;

// One prepared statement of one connection, owned (finalized when it goes).
// It is prepared once and then, for every use, reset, bound, stepped and its
// columns read; every statement of the store goes through this type.
//
// Its failures of preparing, binding and stepping become errors of the DAO
// family through SQLiteErrors.h, with the log lines named there. A part of
// the store that answers SQLite's failures its own way uses the quiet forms
// (prepareQuietly, bindQuietly, stepQuietly): they return SQLite's result
// code and neither log nor throw nor retry.
//
// Busy database: step() tries again while SQLite reports SQLITE_BUSY or
// SQLITE_LOCKED. It gives up at the third SQLITE_BUSY (each has already waited
// the connection's busy time-out inside SQLite) or at the 200th SQLITE_LOCKED
// (it pauses 5 ms after each of the ones before), and throws
// _LockTimeOutDaoException ("SQLiteDaoImpl: executeStatement: the database
// stayed locked; gave up after retrying"). Nothing is logged then.
//
// Not thread-safe: one statement is used by one thread at a time, and while
// it reads the columns of a row, no other thread uses its connection. (Texts
// and integers are read from the columns' values, which SQLite leaves to the
// caller to keep to one thread. Every connection of the store is used by one
// thread at a time: the DAO's under its operation mutex, a watch reader's by
// the one thread that holds the reader.)
class Statement {
public:
    // An empty statement of no connection.
    Statement() = default;
    // An empty statement of connection; log receives the lines of its failures.
    // Neither is owned.
    Statement(sqlite3* connection, LogService* log) noexcept
        : connection_(connection), log_(log) {}
    // An empty statement of connection for the quiet forms: its loud forms
    // throw as usual but log nothing.
    explicit Statement(sqlite3* connection) noexcept : connection_(connection) {}

    Statement(Statement&&) noexcept = default;
    Statement& operator=(Statement&&) noexcept = default;

    // Prepares sql (to its terminating zero). False, with nothing done, when
    // the statement is already prepared. Failures: SQLITE_ERROR logs line 771
    // and throws _SQLiteErrorException; SQLITE_CORRUPT and SQLITE_NOTADB log
    // line 776 with the code and throw _SQLiteCorruptException; any other code
    // logs line 782 and throws _BaseDaoException with SQLite's message. The
    // statement stays empty after a failure.
    bool prepare(const char* sql);
    // Prepares sql when the statement is empty: SQLITE_OK, or SQLite's code
    // of the failure (the statement then stays empty). A prepared statement
    // is kept as it is (SQLITE_OK).
    int prepareQuietly(const char* sql);

    explicit operator bool() const noexcept { return static_cast<bool>(handle_); }
    sqlite3_stmt* get() const noexcept { return handle_.get(); }
    sqlite3* connection() const noexcept { return connection_; }
    // Finalizes the statement; it is empty afterwards and may be prepared again.
    void finalize() noexcept { handle_.reset(); }

    // Starts a new use (sqlite3_reset, whose result is not looked at).
    // Bindings stay as they were.
    Statement& reset() noexcept;

    // Binds an integer, or a text with its length (zero bytes kept, copied by
    // SQLite). A failure throws _BaseDaoException ("Error binding a statement:
    // Bind Error: " + SQLite's message + " - " + code), nothing logged.
    Statement& bind(int position, std::int32_t value);
    Statement& bind(int position, const std::string& text);
    // Binds a text without a copy: SQLite reads text itself whenever the
    // statement steps. So text must stay alive and unchanged from this call
    // until the last step of this use, and every use binds the position anew
    // before it steps. For texts that outlive the statement (the DAO's scope),
    // and for a caller's text within one call that ends with clearBindings, so
    // that no statement refers to a caller's text once the call has returned.
    // Failures as for bind.
    Statement& bindBorrowed(int position, const std::string& text);
    // The quiet binds: SQLite's result code, SQLITE_OK when bound. Texts and
    // blobs are copied by SQLite.
    int bindQuietly(int position, std::int32_t value);
    int bindQuietly(int position, const std::string& text);
    int bindBlobQuietly(int position, const std::string& bytes);
    // Sets every parameter to NULL (sqlite3_clear_bindings).
    void clearBindings() noexcept;

    // Steps once and returns SQLITE_ROW, SQLITE_DONE or SQLITE_OK. Busy and
    // locked steps are repeated (see above). SQLITE_MISUSE logs line 723 and
    // throws _BaseDaoException "SQLITE_MISUSE Error: " + SQLite's message; any
    // other failure logs line 729 and throws "sqlite3_step error: " + message.
    int step();
    // Steps to the next row whose first column is not NULL: true on such a
    // row, false at the end.
    bool nextRow();
    // nextRow that also gives the first column's text, as textData does (one
    // look at the column where nextRow and textData take two).
    bool nextRow(const char*& first, std::size_t& size);
    // Steps once, as SQLite does: its result code, with no retry.
    int stepQuietly();

    // Columns of the current row, counted from 0.
    bool isNull(int column) const;
    // Whether the column holds a blob; call before any conversion of it.
    bool isBlob(int column) const;
    // The column's text with its length (NULL reads as empty text). The
    // pointer stays valid until the next step, reset or conversion of it.
    const char* textData(int column, std::size_t& size) const;
    std::string text(int column) const;
    std::int32_t integer(int column) const;
    std::int64_t integer64(int column) const;
    // The column's bytes as a blob with their length (null and 0 for NULL);
    // valid as textData.
    const char* blobData(int column, std::size_t& size) const;
    // The column as a type code: an integer of 32 bits as it is, any other
    // value read from its text as a whole decimal number of 32 bits (a sign
    // and digits, what a lexical cast takes). False, with code unchanged,
    // when the column holds anything else: the row is damaged.
    bool typeCode(int column, std::int32_t& code) const;
    // The column's text for a message: its first 64 bytes, and "..." after
    // them when it is longer.
    std::string textForMessage(int column) const;

    // The number of rows the connection's last change changed.
    int changes() const;
    // SQLite's message about the connection's last failure.
    std::string lastError() const;

private:
    SQLiteStatement handle_;
    sqlite3* connection_ = nullptr;
    LogService* log_ = nullptr;
};


// Clears the bindings of a statement when a call that bound a caller's texts
// to it without copies (bindBorrowed) ends, however it ends.
class BorrowedBindings {
public:
    explicit BorrowedBindings(Statement& statement) noexcept : statement_(statement) {}
    ~BorrowedBindings() { statement_.clearBindings(); }
    BorrowedBindings(const BorrowedBindings&) = delete;
    BorrowedBindings& operator=(const BorrowedBindings&) = delete;

private:
    Statement& statement_;
};

// Throws the binding error of connection for a non-zero result code of a
// sqlite3_bind_* call (the translation every Statement::bind uses).
void checkBind(sqlite3* connection, int resultCode);

// Runs sql (one or more statements) on connection with sqlite3_exec. Returns 0;
// a failure logs line 514 (source "SQLiteDaoImpl") and throws _BaseDaoException
// "Error: " + the message that sqlite3_exec handed back.
int executeStringCommand(sqlite3* connection, LogService* log, const char* sql);

// Prepares and steps sql once, quietly, for a look-up of one value. Returns
// SQLITE_ROW when its first row's first column is not NULL (text receives it
// as text), SQLITE_DONE when there is no such row, else SQLite's code of the
// failure (of the prepare or the step).
int firstText(sqlite3* connection, const char* sql, std::string& text);

// Runs sql as executeStringCommand does, quietly: SQLite's result code; on a
// failure error (when given) receives the message that sqlite3_exec handed
// back, else the connection's.
int executeQuietly(sqlite3* connection, const char* sql, std::string* error = nullptr);
