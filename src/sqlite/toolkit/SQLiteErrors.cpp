/*
 * Sorts SQLite result codes and turns failures into the DAO's exceptions. The two predicates only
 * classify; the throwing functions build a message, some log it first, and none of them returns.
 * Codes are reduced to their low byte before they are compared, so extended codes fall in with
 * their primary one.
 */
#include "sqlite/toolkit/SQLiteErrors.h"

#include <sqlite3.h>

#include "persistence/dao/DaoExceptions.h"
#include "persistence/platform/LogService.h"
#include "sqlite/StoreConstants.h"

namespace sqliteerror {
namespace {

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

// Without a log service the line is dropped and the caller still throws. The line number comes
// from the caller, not from __LINE__.
void logLine(LogService* log, int line, const std::string& message) {
    if (log != nullptr) log->logError(LogService::format(storeconst::kSource, line, message));
}

}  // namespace

// Extended codes keep the primary code in the low byte: SQLITE_CORRUPT_VTAB is 267, and 267 & 0xFF
// gives 11, SQLITE_CORRUPT.
bool isDamage(int resultCode) noexcept {
    const int primary = resultCode & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool isSuccess(int resultCode) noexcept {
    const int primary = resultCode & 0xFF;
    return primary == SQLITE_OK || primary == SQLITE_ROW || primary == SQLITE_DONE;
}

// The exception type tells callers what happened: a general SQL error, a damaged file, or anything
// else as the base exception. Only the last carries SQLite's own message.
void throwPrepareFailure(sqlite3* connection, LogService* log, int resultCode) {
    switch (resultCode & 0xFF) {
        case SQLITE_ERROR:
            logLine(log, kPrepareErrorLine, kPrepareErrorLog);
            throw _SQLiteErrorException(kPrepareSqlError);
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            // Logs the full extended code, which the exception text leaves out.
            logLine(log, kPrepareCorruptLine, kPrepareCorruptLog + std::to_string(resultCode));
            throw _SQLiteCorruptException(kPrepareCorruptError);
        default: {
            // Copied at once, since a later call on the connection may overwrite SQLite's message.
            const std::string detail = kPrepareV2Error + std::string(sqlite3_errmsg(connection));
            logLine(log, kPrepareOtherLine, kPrepareOtherLog + detail);
            throw _BaseDaoException((kPrepareOtherError + detail).c_str());
        }
    }
}

// Misuse and other step errors differ only in prefix and logged line; both throw the base
// exception with the text that was logged.
void throwStepFailure(sqlite3* connection, LogService* log, int resultCode) {
    const bool misuse = (resultCode & 0xFF) == SQLITE_MISUSE;
    const std::string text =
        (misuse ? kMisuseError : kStepError) + std::string(sqlite3_errmsg(connection));
    logLine(log, misuse ? kMisuseLine : kStepErrorLine, kExecuteStatementLog + text);
    throw _BaseDaoException(text.c_str());
}

void throwLockTimeout() { throw _LockTimeOutDaoException(kLockTimeoutError); }

// Writes no log line, so the exception text alone carries the unreduced code: a parameter index
// out of range ends in " - 25".
void throwBindFailure(sqlite3* connection, int resultCode) {
    const std::string message = kBindErrorStart + std::string(kBindErrorDetail) +
                                sqlite3_errmsg(connection) + " - " + std::to_string(resultCode);
    throw _BaseDaoException(message.c_str());
}

// Takes the message as text instead of reading it from a connection, so the caller must have
// fetched it already.
void throwStringCommandFailure(LogService* log, const std::string& message) {
    const std::string text = kStringCommandError + message;
    logLine(log, kStringCommandLine, kStringCommandLog + text);
    throw _BaseDaoException(text.c_str());
}

}  // namespace sqliteerror
