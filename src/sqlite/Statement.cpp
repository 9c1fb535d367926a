/*
 * Wraps SQLite's C calls in a prepared statement object that turns result codes into exceptions. A
 * Statement is prepared once, then bound, stepped and read column by column, and has to be reset
 * before it is bound for another run. Both prepare and step log before they throw, except when
 * step gives up on a lock; a failed bind throws without a log line. Of the calls here, only step
 * retries a locked database. Free functions serve preparation without errors and one-shot SQL
 * text.
 */
#include "sqlite/Statement.h"

#include <sqlite3.h>

#include <boost/lexical_cast.hpp>

#include <limits>

#include "persistence/dao/DaoExceptions.h"
#include "persistence/platform/LogService.h"
#include "sqlite/StoreConstants.h"

// Every statement on the connection must be finalized first; otherwise sqlite3_close returns
// SQLITE_BUSY and the connection stays open.
void SQLiteConnectionCloser::operator()(sqlite3* connection) const noexcept {
    sqlite3_close(connection);
}

void SQLiteStatementFinalizer::operator()(sqlite3_stmt* statement) const noexcept {
    sqlite3_finalize(statement);
}

// Failure shows only as an empty handle: nothing is logged or thrown, so the caller has to test
// the result.
SQLiteStatement prepareQuietly(sqlite3* connection, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2(connection, sql, -1, &raw, nullptr);
    SQLiteStatement statement(raw);
    if (prepared != SQLITE_OK) statement.reset();
    return statement;
}

namespace {

constexpr const char* kSource = storeconst::kSource;

// Fixed numbers handed to the log as the line, not taken from __LINE__, so edits to this file do
// not shift them.
constexpr int kStringCommandLine = 514;
constexpr int kMisuseLine = 723;
constexpr int kStepErrorLine = 729;
constexpr int kPrepareErrorLine = 771;
constexpr int kPrepareCorruptLine = 776;
constexpr int kPrepareOtherLine = 782;

constexpr char kStringCommandLog[] = "SQLiteDaoImpl::executeStringCommand: ";
constexpr char kExecuteStatementLog[] = "SQLiteDaoImpl: executeStatement: ";
constexpr char kPrepareErrorLog[] = "SQLiteDaoImpl: prepareStatement: SQLITE_ERROR";
constexpr char kPrepareCorruptLog[] =
    "SQLiteDaoImpl: prepareStatement: SQLITE_CORRUPT or SQLITE_NOTADB - error ";
constexpr char kPrepareOtherLog[] = "SQLiteDaoImpl: prepareStatement: ";

constexpr char kPrepareSqlError[] = "SQL error or missing database while preparing statement";
constexpr char kPrepareCorruptError[] =
    "The database disk image is malformed or File opened that is not a database file";
constexpr char kPrepareOtherError[] = "Error while preparing statement: ";
constexpr char kPrepareV2Error[] = "sqlite3_prepare_v2 error: ";
constexpr char kBindErrorStart[] = "Error binding a statement: ";
constexpr char kBindErrorDetail[] = "Bind Error: ";
constexpr char kMisuseError[] = "SQLITE_MISUSE Error: ";
constexpr char kStepError[] = "sqlite3_step error: ";
constexpr char kStringCommandError[] = "Error: ";
constexpr char kLockTimeoutError[] =
    "SQLiteDaoImpl: executeStatement: the database stayed locked; gave up after retrying";

// Each SQLITE_BUSY has already waited the busy time-out inside the step, so a
// few of them are the limit; SQLITE_LOCKED comes back at once and gets short
// pauses between the steps.
constexpr int kBusyAttempts = 3;
constexpr int kLockedAttempts = 200;
constexpr int kLockedPauseMs = 5;

void logLine(LogService* log, int line, const std::string& message) {
    log->logError(LogService::format(kSource, line, message));
}

}  // namespace

bool Statement::prepare(const char* sql) {
    // A second call keeps the statement already held and ignores sql; false says that nothing new
    // was prepared.
    if (handle_) return false;
    sqlite3_stmt* raw = nullptr;
    const int result = sqlite3_prepare_v2(connection_, sql, -1, &raw, nullptr);
    if (result == SQLITE_OK) {
        handle_.reset(raw);
        return true;
    }
    sqlite3_finalize(raw);
    switch (result & 0xFF) {
        case SQLITE_ERROR:
            logLine(log_, kPrepareErrorLine, kPrepareErrorLog);
            throw _SQLiteErrorException(kPrepareSqlError);
        // A damaged file gets its own exception type, so a caller can tell it from an SQL error.
        // The log line carries the full result code, not the masked one.
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            logLine(log_, kPrepareCorruptLine, kPrepareCorruptLog + std::to_string(result));
            throw _SQLiteCorruptException(kPrepareCorruptError);
        default: {
            const std::string detail = kPrepareV2Error + std::string(sqlite3_errmsg(connection_));
            logLine(log_, kPrepareOtherLine, kPrepareOtherLog + detail);
            throw _BaseDaoException((kPrepareOtherError + detail).c_str());
        }
    }
}

// sqlite3_reset reports the last step's error again, which step has already thrown, so its result
// is dropped. Bound values survive a reset.
Statement& Statement::reset() noexcept {
    sqlite3_reset(handle_.get());
    return *this;
}

// The message ends with the numeric code: a position outside the statement's parameters
// (SQLITE_RANGE) gives one that ends in " - 25".
void checkBind(sqlite3* connection, int resultCode) {
    if (resultCode == SQLITE_OK) return;
    const std::string message = kBindErrorStart + std::string(kBindErrorDetail) +
                                sqlite3_errmsg(connection) + " - " + std::to_string(resultCode);
    throw _BaseDaoException(message.c_str());
}

Statement& Statement::bind(int position, std::int32_t value) {
    checkBind(connection_, sqlite3_bind_int(handle_.get(), position, value));
    return *this;
}

Statement& Statement::bind(int position, const std::string& text) {
    // SQLite keeps its own copy, so the statement never points into a caller's
    // text once the call has returned.
    checkBind(connection_, sqlite3_bind_text(handle_.get(), position, text.data(),
                                             static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
}

// SQLite keeps only the pointer, which spares a copy. The text must stay alive and unchanged until
// the position is bound again, the bindings are cleared or the statement is finalized; a reset
// does not release it.
Statement& Statement::bindBorrowed(int position, const std::string& text) {
    checkBind(connection_, sqlite3_bind_text(handle_.get(), position, text.data(),
                                             static_cast<int>(text.size()), SQLITE_STATIC));
    return *this;
}

// Sets every parameter to NULL, which also drops pointers left by bindBorrowed.
void Statement::clearBindings() noexcept { sqlite3_clear_bindings(handle_.get()); }

int Statement::step() {
    // Both counters live for one call, so each step starts with its full allowance of retries.
    int busy = 0;
    int locked = 0;
    for (;;) {
        const int result = sqlite3_step(handle_.get());
        // The low byte is the primary code, so extended results take the same branch:
        // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF is 5, SQLITE_BUSY.
        switch (result & 0xFF) {
            case SQLITE_OK:
            case SQLITE_ROW:
            case SQLITE_DONE:
                return result & 0xFF;
            case SQLITE_BUSY:
                if (++busy >= kBusyAttempts) throw _LockTimeOutDaoException(kLockTimeoutError);
                continue;
            case SQLITE_LOCKED:
                // The 200th SQLITE_LOCKED throws before pausing, so there are at most 199 pauses,
                // about one second in all.
                if (++locked >= kLockedAttempts) throw _LockTimeOutDaoException(kLockTimeoutError);
                sqlite3_sleep(kLockedPauseMs);
                continue;
            case SQLITE_MISUSE: {
                const std::string text = kMisuseError + std::string(sqlite3_errmsg(connection_));
                logLine(log_, kMisuseLine, kExecuteStatementLog + text);
                throw _BaseDaoException(text.c_str());
            }
            default: {
                const std::string text = kStepError + std::string(sqlite3_errmsg(connection_));
                logLine(log_, kStepErrorLine, kExecuteStatementLog + text);
                throw _BaseDaoException(text.c_str());
            }
        }
    }
}

// Skips rows whose first column is NULL, so false means that the result is exhausted, not that a
// NULL row was met.
bool Statement::nextRow() {
    while (step() != SQLITE_DONE) {
        if (!isNull(0)) return true;
    }
    return false;
}

bool Statement::isNull(int column) const {
    return sqlite3_column_type(handle_.get(), column) == SQLITE_NULL;
}

bool Statement::isBlob(int column) const {
    return sqlite3_column_type(handle_.get(), column) == SQLITE_BLOB;
}

// The pointer belongs to SQLite and is valid only until the statement is stepped, reset or
// finalized, or the column is converted; text() makes a copy that outlives this. NULL reads as an
// empty string.
const char* Statement::textData(int column, std::size_t& size) const {
    const unsigned char* text = sqlite3_column_text(handle_.get(), column);
    if (text == nullptr) {
        size = 0;
        return "";
    }
    // The size is asked for after the text, so that it counts the bytes of the UTF-8 form just
    // produced.
    size = static_cast<std::size_t>(sqlite3_column_bytes(handle_.get(), column));
    return reinterpret_cast<const char*>(text);
}

std::string Statement::text(int column) const {
    std::size_t size = 0;
    const char* data = textData(column, size);
    return std::string(data, size);
}

// Converts without complaint: NULL or non-numeric text gives 0, and a wider integer loses its
// upper bits.
std::int32_t Statement::integer(int column) const {
    return sqlite3_column_int(handle_.get(), column);
}

std::int32_t Statement::typeCode(int column) const {
    const sqlite3_int64 type = sqlite3_column_int64(handle_.get(), column);
    if (sqlite3_column_type(handle_.get(), column) == SQLITE_INTEGER &&
        type >= std::numeric_limits<std::int32_t>::min() &&
        type <= std::numeric_limits<std::int32_t>::max())
        return static_cast<std::int32_t>(type);
    // Anything but a 32-bit integer is parsed from its text: the text "5" gives 5, while "5.5" or
    // 2147483648 throws boost::bad_lexical_cast instead of being cut to some other type.
    return boost::lexical_cast<std::int32_t>(text(column));
}

// Counts the rows of the connection's latest INSERT, UPDATE or DELETE, whichever statement ran it,
// so read it before another one runs.
int Statement::changes() const { return sqlite3_changes(connection_); }

int executeStringCommand(sqlite3* connection, LogService* log, const char* sql) {
    char* error = nullptr;
    const int result = sqlite3_exec(connection, sql, nullptr, nullptr, &error);
    if (result == SQLITE_OK) return 0;
    const std::string text = kStringCommandError + std::string(error != nullptr ? error : "");
    // SQLite allocated the message, so sqlite3_free must release it, after the copy into text and
    // before the throw.
    sqlite3_free(error);
    logLine(log, kStringCommandLine, kStringCommandLog + text);
    throw _BaseDaoException(text.c_str());
}
