#include "sqlite/store/SQLiteDAOHelper.h"

#include <sqlite3.h>

#include <filesystem>
#include <iterator>
#include <system_error>

#include "persistence/dao/DaoExceptions.h"
#include "persistence/platform/LogService.h"
#include "platform/ClippedText.h"
#include "platform/FileSystem.h"
#include "sqlite/SqlTexts.h"
#include "sqlite/toolkit/Connection.h"
#include "sqlite/toolkit/Statement.h"

namespace {

constexpr char kSource[] = "SQLiteDAOHelper";

constexpr char kCantCreateMessage[] = "SQLiteDAOHelper::createDB: createDB can't create it";
constexpr char kCantPrepareMessage[] = "SQLiteDAOHelper::createDB: createDB can't prepare it";
constexpr char kCantPrepareIndexMessage[] = "SQLiteDAOHelper::createDB: createdb can't prepare it";
constexpr char kCantStepMessage[] = "SQLiteDAOHelper::createDB: createDB can't step it";

constexpr char kCantCreateError[] = "Can't create database:";
constexpr char kPrepareError[] = "prepare error:";
constexpr char kStepError[] = "step error:";

constexpr int kOpenFailedLine = 116;
// Follows 116 and names the file and the system's reason.
constexpr int kOpenFailedReasonLine = 117;
constexpr char kCannotOpen[] = "cannot open ";
// A path longer than this (no system opens one) is cut in line 117.
constexpr std::size_t kLoggedPathBytes = 4096;
// The reason of line 117 for a FIFO, device or socket at the path, which is
// never opened: SQLite would wait for a writer of a FIFO, or read a device.
constexpr char kNotARegularFile[] = "not a regular file";
constexpr int kPageSizePrepareLine = 125;
constexpr int kPageSizeStepLine = 134;
constexpr int kCacheSizePrepareLine = 145;
constexpr int kCacheSizeStepLine = 154;

// The log lines of the creation statements, in the order of
// sqltext::kCreationStatements.
struct CreationLines {
    int prepareLine;
    int stepLine;
    const char* prepareMessage;
};

constexpr CreationLines kCreationLines[] = {
    {176, 185, kCantPrepareMessage},      {194, 203, kCantPrepareMessage},
    {212, 221, kCantPrepareMessage},      {229, 238, kCantPrepareMessage},
    {246, 255, kCantPrepareIndexMessage}, {263, 272, kCantPrepareIndexMessage},
    {280, 289, kCantPrepareIndexMessage},
};
static_assert(std::size(kCreationLines) == std::size(sqltext::kCreationStatements),
              "one set of log lines per creation statement");

void logLine(LogService* log, int line, const std::string& message) {
    log->logError(LogService::format(kSource, line, message));
}

std::string absolutePath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::u8path(path), ec);
    return ec ? path : absolute.u8string();
}

// The operating system's reason for a failed open, else SQLite's own.
std::string openFailureReason(sqlite3* connection, int result) {
    const int code = systemErrorOf(connection);
    if (code != 0) return platform::systemErrorText(code);
    return connection != nullptr ? lastError(connection) : resultText(result);
}

// Lines 116 and 117 (the file's full path, cut when absurdly long, and the
// reason), then the file form's error.
[[noreturn]] void failToOpen(LogService* log, const std::string& path, const std::string& reason) {
    logLine(log, kOpenFailedLine, kCantCreateMessage);
    logLine(
        log, kOpenFailedReasonLine,
        kCannotOpen + platform::clippedText(absolutePath(path), kLoggedPathBytes) + ": " + reason);
    throw _BaseDaoException((kCantCreateError + path).c_str());
}

// Prepares, steps and finalizes one statement. On failure: the statement is
// finalized and SQLite's message taken, then the connection closed, the line
// logged and the error thrown.
void runOrFail(SQLiteConnection& connection, LogService* log, const char* sql, int prepareLine,
               const char* prepareMessage, int stepLine) {
    Statement statement(connection.get());
    if (statement.prepareQuietly(sql) != SQLITE_OK) {
        const std::string error = kPrepareError + lastError(connection.get());
        connection.reset();
        logLine(log, prepareLine, prepareMessage);
        throw _BaseDaoException(error.c_str());
    }
    if (statement.stepQuietly() != SQLITE_DONE) {
        const std::string error = kStepError + lastError(connection.get());
        // Finalized before the connection closes, which it would keep open.
        statement.finalize();
        connection.reset();
        logLine(log, stepLine, kCantStepMessage);
        throw _BaseDaoException(error.c_str());
    }
}

}  // namespace

SQLiteConnection SQLiteDAOHelper::createDB(const std::string& path) {
    LogService* log = LogService::getDefaultInstance();
    if (platform::pathKind(path) == platform::PathKind::Special)
        failToOpen(log, path, kNotARegularFile);
    // Another process may be creating the same file right now: the connection
    // waits for its lock like every later statement does, rather than failing
    // at once.
    SQLiteConnection connection;
    const int opened = openConnection(path, ConnectionUse::NewStore, connection);
    if (opened != SQLITE_OK) {
        const std::string reason = openFailureReason(connection.get(), opened);
        connection.reset();
        failToOpen(log, path, reason);
    }
    runOrFail(connection, log, sqltext::kPageSizePragma, kPageSizePrepareLine, kCantPrepareMessage,
              kPageSizeStepLine);
    runOrFail(connection, log, sqltext::kCacheSizePragma, kCacheSizePrepareLine, kCantPrepareMessage,
              kCacheSizeStepLine);
    createDB(connection, false);
    return connection;
}

void SQLiteDAOHelper::createDB(SQLiteConnection& connection, bool ignoreErrors) {
    LogService* log = LogService::getDefaultInstance();
    for (std::size_t i = 0; i < std::size(sqltext::kCreationStatements); ++i) {
        const char* sql = sqltext::kCreationStatements[i];
        if (!ignoreErrors) {
            const CreationLines& lines = kCreationLines[i];
            runOrFail(connection, log, sql, lines.prepareLine, lines.prepareMessage, lines.stepLine);
            continue;
        }
        Statement statement(connection.get());
        if (statement.prepareQuietly(sql) == SQLITE_OK) statement.stepQuietly();
    }
}
