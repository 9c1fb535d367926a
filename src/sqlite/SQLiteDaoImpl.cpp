/*
 * Stores the records of one schema as rows of an SQLite file and reads them back by scope and
 * schema id. Construction has a fixed order: check the names, open or create the file, prepare the
 * schema statements, then find or register the schema, whose properties choose the single- or
 * multi-valued table. Later calls share one connection and its prepared statements, so reads and
 * change sets hold operationMutex. A change set runs in a transaction, except a lone command
 * without a change log, and tells the ChangeWatcher once its log rows are committed.
 */
#include "sqlite/SQLiteDaoImpl.h"

#include <sqlite3.h>

#include <boost/algorithm/string/trim.hpp>
#include <boost/lexical_cast.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <limits>
#include <locale>
#include <set>
#include <system_error>

#include "persistence/dao/DaoExceptions.h"
#include "persistence/platform/ConfigService.h"
#include "persistence/platform/LogService.h"
#include "serialization/TypedValueText.h"
#include "sqlite/ChangeWatcher.h"
#include "sqlite/SQLiteDAOHelper.h"

// Closes a connection when its owner lets it go. sqlite3_close refuses with SQLITE_BUSY, and
// leaves the connection open, while statements on it are not finalized; release therefore drops
// the statements first.
void SQLiteConnectionCloser::operator()(sqlite3* connection) const noexcept {
    sqlite3_close(connection);
}

// Finalizing also ends a read that is still in progress, so the statement gives up its lock.
void SQLiteStatementFinalizer::operator()(sqlite3_stmt* statement) const noexcept {
    sqlite3_finalize(statement);
}

namespace {

constexpr char kSource[] = "SQLiteDaoImpl";

// Configuration and file.
constexpr char kVarPathKey[] = "Directories/VarPath";
// DAOs with the same configured directory share one file; their rows are told apart by schema id
// and scope.
constexpr char kDatabaseFileName[] = "data.bin";

// Properties.
constexpr char kMultiValuedKey[] = "MULTIVALUED";
// A schema that is not registered yet is created at once when this property is missing or LOCAL;
// with another value, resolveSchema wants the status DAO_REMOTE_METADATA_RETRIEVED first.
constexpr char kStorageStrategyKey[] = "STORAGE_STRATEGY";
// Compared exactly, so "Yes" or "true" leaves a schema single-valued.
constexpr char kYes[] = "YES";
constexpr char kLocal[] = "LOCAL";
// Only these two of the caller's properties are written to schema_metadata_v2 when a schema is
// registered; insertSchema passes over the others.
const std::set<std::string> kPersistedPropertyKeys = {kMultiValuedKey, kStorageStrategyKey};

// Log lines and their messages.
constexpr int kInvalidDomainLine = 200;
constexpr int kScopeMismatchLine = 408;
constexpr int kStringCommandLine = 514;
constexpr int kLockTimeoutLine = 552;
constexpr int kUnknownCommandLine = 559;
constexpr int kKeyMissingLine = 566;
constexpr int kChangeSetErrorLine = 573;
constexpr int kMisuseLine = 723;
constexpr int kStepErrorLine = 729;
constexpr int kPrepareErrorLine = 771;
constexpr int kPrepareCorruptLine = 776;
constexpr int kPrepareOtherLine = 782;
constexpr int kOpenFailedLine = 1010;
constexpr int kKeySizeLine = 1028;
// Lines of the replacement of a damaged file.
constexpr int kMovedAsideLine = 1100;
constexpr int kDeletedLine = 1101;
constexpr int kNotReplacedLine = 1102;
// A committed change that could not be added to the change log afterwards.
constexpr int kLateLogLine = 1110;

constexpr char kInvalidDomainLog[] =
    "SQLiteDaoImpl::validateInput--> Invalid domainID, setting a default to ORL_DOMAIN.";
constexpr char kScopeMismatchLogStart[] = "SQLiteDaoImpl::processContext(), schema '";
constexpr char kScopeMismatchLogEnd[] = "': scope type received mismatches with schema scope type.";
constexpr char kStringCommandLog[] = "SQLiteDaoImpl::executeStringCommand: ";
constexpr char kChangeSetLogStart[] = "SQLiteDaoImpl::changeSet(), schema '";
constexpr char kLockTimeoutLogEnd[] =
    "': Locked Database, time out while executing change command, proceeding with rollback.";
constexpr char kUnknownCommandLog[] =
    "SQLiteDaoImpl::changeSet: Unknown change command type, proceeding with rollback.";
constexpr char kKeyMissingLogEnd[] = "': Key Does not exists, proceeding with rollback.";
constexpr char kChangeSetErrorLogEnd[] =
    "': Error executing change commands under transaction, proceeding with rollback.";
constexpr char kExecuteStatementLog[] = "SQLiteDaoImpl: executeStatement: ";
constexpr char kPrepareErrorLog[] = "SQLiteDaoImpl: prepareStatement: SQLITE_ERROR";
constexpr char kPrepareCorruptLog[] =
    "SQLiteDaoImpl: prepareStatement: SQLITE_CORRUPT or SQLITE_NOTADB - error ";
constexpr char kPrepareOtherLog[] = "SQLiteDaoImpl: prepareStatement: ";
constexpr char kOpenFailedLogStart[] = "SQLiteDaoImpl::openDb(), schema '";
constexpr char kOpenFailedLogEnd[] = "': openDB failed sqliteopen - Generic Exception";
constexpr char kLateLogStart[] = "SQLiteDaoImpl::changeSet(), schema '";
constexpr char kLateLogEnd[] = "': committed change not added to the change log: ";
constexpr char kMovedAsideLog[] =
    "SQLiteDaoImpl::replaceDamagedFile: damaged database file moved aside to ";
constexpr char kDeletedLog[] =
    "SQLiteDaoImpl::replaceDamagedFile: damaged database file could not be moved aside, deleted: ";
constexpr char kNotReplacedLog[] =
    "SQLiteDaoImpl::replaceDamagedFile: damaged database file could be neither moved aside nor "
    "deleted: ";

// Error messages.
constexpr char kSchemaNameError[] = "Schema name cannot be empty.";
constexpr char kDomainIdError[] = "Domain ID cannot be empty.";
constexpr char kScopeError[] = "Scope type received mismatches with schema scope type.";
constexpr char kSchemaNotFoundError[] =
    "Cannot create a local-remote schema without retrieving remote metadata";
constexpr char kConfigError[] =
    "Error while trying to get database file path using configuration manager.";
constexpr char kCreateError[] = "Error while trying to create database. Unknown exception.";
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
constexpr char kUnknownCommandError[] = "Unknown DAO command type: ";
constexpr char kKeyMissingError[] = "Invalid key when trying remove command.";
constexpr char kKeySizeError[] =
    "SQLiteDaoImpl::insertCommand: The size of the specified key is out of bounds. Valid key size "
    "range: 1 - ";
constexpr char kChangeSetError[] =
    "SQLiteDaoImpl::changeSet: Error executing change commands under transaction, rollback done.";
// Thrown by executeStatement when the database stays locked past the retries.
constexpr char kLockTimeoutError[] =
    "SQLiteDaoImpl: executeStatement: the database stayed locked; gave up after retrying";

// Busy handling: each SQLITE_BUSY has already waited the busy time-out inside
// the step, so a few of them are the limit; SQLITE_LOCKED comes back at once
// and gets short pauses.
constexpr int kBusyAttempts = 3;
// The 200th refusal ends the wait. 199 pauses of 5 ms come before it, so a step gives up after
// about one second.
constexpr int kLockedAttempts = 200;
constexpr int kLockedPauseMs = 5;

// Counted in bytes: 50 two-byte UTF-8 characters just fit, while 51 make 102 bytes and are
// refused.
constexpr std::size_t kMaxKeySize = 100;

// Transactions.
constexpr char kBeginTransaction[] = "BEGIN TRANSACTION;";
constexpr char kCommitTransaction[] = "COMMIT TRANSACTION;";
constexpr char kRollbackTransaction[] = "ROLLBACK TRANSACTION;";
// Registration takes the write lock at once, so that two registrations of one
// schema are ordered and the second sees the first's row.
constexpr char kBeginRegistration[] = "BEGIN IMMEDIATE TRANSACTION;";

// Schema statements.
constexpr char kSelectSchemaSql[] =
    "SELECT s.id,s.scope_type,s.app_id,s.user_id,s.device_id,s.domain_id from schemas_v2 s WHERE "
    "s.domain_id=? AND s.name = ?;";
// Key, value and type stand in the first three columns, where readRows looks for them in a
// dictionary row too.
constexpr char kSelectMetadataSql[] =
    "SELECT smd.key_col,smd.value_col,smd.type from schema_metadata_v2 smd WHERE smd.schema_id = ?;";
constexpr char kInsertSchemaSql[] =
    "INSERT INTO schemas_v2 (app_id, user_id, device_id,domain_id,name,scope_type,"
    "scope_element_type) values(?,?,?,?,?,?,?);";
constexpr char kInsertMetadataSql[] =
    "INSERT INTO schema_metadata_v2 (schema_id, key_col, value_col, type) VALUES (?,?,?,?);";
// Run after the insert and inside the same transaction, to learn the id the new schema row was
// given.
constexpr char kSelectSchemaIdSql[] = "SELECT id FROM schemas_v2 s WHERE s.domain_id=? AND s.name = ?";

// Dictionary statements: single-valued text, multi-valued text.
struct DictionarySql {
    // Both texts of a pair take the same parameters at the same positions, so the binding code
    // does not depend on the table. A change to the parameters of one text has to be made in the
    // other as well.
    const char* single;
    const char* multi;
};

// insertValue binds positions 1 to 8. The ninth, ext_filters, is left unbound, and SQLite takes
// NULL for a parameter without a value.
constexpr DictionarySql kInsertSql = {
    "INSERT INTO dictionary_v2 (app_id, user_id, device_id, schema_id, key_col, value_col, type, "
    "version, ext_filters) VALUES (?,?,?,?,?,?,?,?,?);",
    "INSERT INTO dictionary_multivalued_v2 (app_id, user_id, device_id, schema_id, key_col, "
    "value_col, type, version, ext_filters) VALUES (?,?,?,?,?,?,?,?,?);"};
// The new values come first here, so the scope starts at position 4, the schema id is 7 and the
// key 8. The other dictionary statements start with the scope.
constexpr DictionarySql kUpdateSql = {
    "UPDATE dictionary_v2 SET value_col = ?, type = ?, version = ? WHERE app_id = ? AND user_id = "
    "? AND device_id = ? AND schema_id = ? AND key_col = ?;",
    "UPDATE dictionary_multivalued_v2 SET value_col = ?, type = ?, version = ? WHERE app_id = ? "
    "AND user_id = ? AND device_id = ? AND schema_id = ? AND key_col = ?;"};
// A key can have several rows in the multi-valued table, and this removes all of them at once.
constexpr DictionarySql kDeleteKeySql = {
    "DELETE FROM dictionary_v2 WHERE app_id = ? AND user_id = ? AND device_id = ? AND schema_id = "
    "? AND key_col = ?;",
    "DELETE FROM dictionary_multivalued_v2 WHERE app_id = ? AND user_id = ? AND device_id = ? AND "
    "schema_id = ? AND key_col = ?;"};
constexpr DictionarySql kDeleteAllSql = {
    "DELETE FROM dictionary_v2 WHERE app_id = ? AND user_id = ? AND device_id = ? AND schema_id = "
    "?;",
    "DELETE FROM dictionary_multivalued_v2 WHERE app_id = ? AND user_id = ? AND device_id = ? AND "
    "schema_id = ?;"};
// Ordering by rowid returns the values of a multi-valued key in the order of their rows, normally
// the order in which they were inserted.
constexpr DictionarySql kSelectKeySql = {
    "SELECT d.key_col,d.value_col,d.type,d.version FROM dictionary_v2 d WHERE app_id = ? AND "
    "user_id = ? AND device_id = ? AND d.schema_id = ? AND d.key_col = ? order by d.rowid",
    "SELECT d.key_col,d.value_col,d.type,d.version FROM dictionary_multivalued_v2 d WHERE app_id = "
    "? AND user_id = ? AND device_id = ? AND d.schema_id = ? AND d.key_col = ? order by d.rowid;"};
constexpr DictionarySql kSelectAllSql = {
    "SELECT d.key_col,d.value_col,d.type,d.version FROM dictionary_v2 d WHERE app_id = ? AND "
    "user_id = ? AND device_id = ? AND d.schema_id = ? order by d.rowid;",
    "SELECT d.key_col,d.value_col,d.type,d.version FROM dictionary_multivalued_v2 d WHERE app_id = "
    "? AND user_id = ? AND device_id = ? AND d.schema_id = ? order by d.rowid;"};
// The constants only fill the value and type columns; getAllKeys reads nothing but the key. The
// multi-valued text needs DISTINCT because it has one row per value: a key with three values is
// listed once.
constexpr DictionarySql kSelectKeysSql = {
    "SELECT d.key_col,'0',5 FROM dictionary_v2 d WHERE app_id = ? AND user_id = ? AND device_id = "
    "? AND d.schema_id = ? order by d.rowid",
    "SELECT DISTINCT d.key_col,'0',5 FROM dictionary_multivalued_v2 d WHERE app_id = ? AND "
    "user_id = ? AND device_id = ? AND d.schema_id = ? order by d.rowid;"};

// Queries.
constexpr char kQueryPrefix[] =
    "SELECT d.key_col,'0',5 FROM dictionary_v2 d WHERE app_id = ? AND user_id = ? AND device_id = "
    "? AND d.schema_id = ? AND d.key_col";
// The blank at the end separates the parameter from GROUP BY, which is appended without a blank of
// its own.
constexpr char kMatchClause[] = " LIKE ? ";
constexpr char kOrderAscending[] = " ORDER BY value_col ASC";
constexpr char kOrderDescending[] = " ORDER BY value_col DESC";
constexpr char kLimitClause[] = " LIMIT ";
constexpr char kWildcard[] = "%";
// A multi-valued schema is searched in its own table, each key once. Keys are
// ordered by their first stored value without a sort order, by their smallest
// value ascending, by their largest value descending.
constexpr char kMultiQueryPrefix[] =
    "SELECT d.key_col,'0',5 FROM dictionary_multivalued_v2 d WHERE app_id = ? AND user_id = ? AND "
    "device_id = ? AND d.schema_id = ? AND d.key_col";
constexpr char kMultiGroupClause[] = "GROUP BY d.key_col";
constexpr char kMultiOrderNone[] = " ORDER BY MIN(d.rowid)";
// Take key x with the values b and d, and key y with c: x comes first ascending, since b is below
// c, and also descending, since d is above c.
constexpr char kMultiOrderAscending[] = " ORDER BY MIN(d.value_col) ASC";
constexpr char kMultiOrderDescending[] = " ORDER BY MAX(d.value_col) DESC";
constexpr char kPlaceholderValue[] = "0";

// The two process-wide locks of the store.
std::mutex& openLock() {
    // A static inside a function is made once, on the first call, even when threads race for it.
    // openDb holds this lock.
    static std::mutex lock;
    return lock;
}

std::mutex& preparationLock() {
    // Held by prepareWithRecovery while it prepares, creates missing tables or replaces the file,
    // so that two DAOs of this process do not repair one file at the same time.
    static std::mutex lock;
    return lock;
}

// Calls both functions during static initialisation, so the locks exist from then on and not only
// from the first DAO.
[[maybe_unused]] const bool locksMadeAtLoad = (openLock(), preparationLock(), true);

// Cuts white space, as the global C++ locale defines it, from both ends. A text of blanks becomes
// empty, which is how validateInput detects it.
std::string trimmed(const std::string& text) {
    return boost::algorithm::trim_copy(text, std::locale());
}

// The bytes of a column's text (an empty text for NULL), valid until the next
// step or reset of the statement or another conversion of that column.
struct ColumnBytes {
    const char* data;
    std::size_t size;
};

ColumnBytes columnBytes(sqlite3_stmt* statement, int column) {
    // The order matters: sqlite3_column_text may convert the value, and only afterwards does
    // sqlite3_column_bytes give the length of the converted text. Using that length instead of
    // looking for the terminating zero keeps texts with embedded zeros whole.
    const unsigned char* text = sqlite3_column_text(statement, column);
    if (text == nullptr) return {"", 0};
    return {reinterpret_cast<const char*>(text),
            static_cast<std::size_t>(sqlite3_column_bytes(statement, column))};
}

// Makes a copy, so the result outlives the next step or reset.
std::string columnText(sqlite3_stmt* statement, int column) {
    const ColumnBytes bytes = columnBytes(statement, column);
    return std::string(bytes.data, bytes.size);
}

// The type code in the third column of a dictionary row: an integer in the
// 32-bit range as it is, anything else read from its text (which throws
// boost::bad_lexical_cast when it is no such number).
std::int32_t typeColumn(sqlite3_stmt* statement) {
    // The integer 5 is returned as it is, and the text '12' is converted to 12. The integer
    // 3000000000 lies outside the range, is read as text and makes lexical_cast throw.
    const sqlite3_int64 type = sqlite3_column_int64(statement, 2);
    if (sqlite3_column_type(statement, 2) == SQLITE_INTEGER &&
        type >= std::numeric_limits<std::int32_t>::min() &&
        type <= std::numeric_limits<std::int32_t>::max())
        return static_cast<std::int32_t>(type);
    return boost::lexical_cast<std::int32_t>(columnText(statement, 2));
}

// Steps statement to its end and hands each row whose key (first column) is
// not NULL to take; rows without a key are skipped.
template <typename Take>
void forEachRow(SQLiteDaoImpl& dao, sqlite3_stmt* statement, Take take) {
    // executeStatement throws on errors, so the loop ends with the last row or with an exception.
    // Whatever take needs from a row it has to copy, because the next step discards the row.
    while (dao.executeStatement(statement) != SQLITE_DONE) {
        if (sqlite3_column_type(statement, 0) == SQLITE_NULL) continue;
        take();
    }
}

// "YYYYMMDDTHHMMSS" in UTC, without calls that differ between platforms.
std::string utcStamp() {
    using namespace std::chrono;
    const auto now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    long long days = now / 86400;
    long long secs = now % 86400;
    // The remainder keeps the sign of the dividend. One second before 1970 gives 0 days and -1
    // seconds, which becomes day -1 at second 86399, or 23:59:59.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01.
    days += 719468;
    // An era is 400 years, or 146097 days. For 1970-01-01, days is 719468, era 4, doe 135080, yoe
    // 369, doy 306 counted from 1 March, and mp 10. That makes day 1, month 1 and, because January
    // still belongs to the year begun the March before, year 369 + 1600 + 1 = 1970.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char buffer[128];  // room for any long long in every field
    std::snprintf(buffer, sizeof buffer, "%04lld%02lld%02lldT%02lld%02lld%02lld", year, month, day,
                  secs / 3600, (secs / 60) % 60, secs % 60);
    return buffer;
}

// u8path converts from UTF-8 to the platform's own form. A path built straight from the string
// would be read in the native narrow encoding, which on Windows need not be UTF-8.
std::filesystem::path fsPath(const std::string& utf8) { return std::filesystem::u8path(utf8); }

// The plain open of an existing file. connection owns whatever SQLite made,
// on failure too, so it is closed either way.
int openExisting(const std::string& path, SQLiteConnection& connection) {
    sqlite3* raw = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is an error and not a new empty database, so
    // openDb can have createDB make it. SQLITE_OPEN_FULLMUTEX lets SQLite serialise the calls on
    // this connection.
    const int opened =
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    // A connection held before is closed here, after the new open, so the second attempt in openDb
    // replaces the read-only one.
    connection.reset(raw);
    return opened;
}

}  // namespace

// The transaction of a registration: rolled back on destruction unless it was
// committed or rolled back before. Never throws from its destructor.
class SQLiteDaoImpl::SchemaTransaction {
public:
    // The flag is set only once BEGIN has worked. If it throws, no transaction is open, the object
    // never comes to life and nothing is rolled back.
    explicit SchemaTransaction(SQLiteDaoImpl& dao) : dao_(dao) {
        dao_.executeStringCommand(kBeginRegistration);
        active_ = true;
    }
    SchemaTransaction(const SchemaTransaction&) = delete;
    SchemaTransaction& operator=(const SchemaTransaction&) = delete;
    ~SchemaTransaction() { rollback(); }

    // The flag is cleared after COMMIT has succeeded. When COMMIT throws, the flag is still set
    // and the destructor rolls back.
    void commit() {
        dao_.executeStringCommand(kCommitTransaction);
        active_ = false;
    }

    // Clearing the flag first limits this to one attempt: after insertSchema has rolled back by
    // hand, the destructor finds nothing to do.
    void rollback() noexcept {
        if (!active_) return;
        active_ = false;
        try {
            dao_.executeStringCommand(kRollbackTransaction);
        } catch (...) {
            // Logged by executeStringCommand; SQLite ends the transaction
            // itself when the connection closes.
        }
    }

private:
    // Only borrowed: the transaction has to end before the DAO and its connection go.
    SQLiteDaoImpl& dao_;
    bool active_ = false;
};

// ---------------------------------------------------------------------------
// Construction and release

SQLiteDaoImpl::SQLiteDaoImpl(DaoContext& callerContext, DaoStatus& status)
    : context(callerContext), log(LogService::getDefaultInstance()) {
    try {
        validateInput();
        // The order is fixed: preparing needs the connection, and resolveSchema steps the
        // statements that prepareSchemaStatements fills.
        connection = openDb();
        prepareSchemaStatements();
        // resolveSchema reads the status the caller passed in, so it must not be set to DAO_OK
        // before this call.
        resolveSchema(status);
        status = DAO_OK;
        // Hands the caller the trimmed ids, the schema id and the stored properties, after the
        // steps above have succeeded.
        callerContext = context;
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the statements
        // and the connection are let go here, in the order that release keeps.
        release();
        throw;
    }
}

SQLiteDaoImpl::~SQLiteDaoImpl() { release(); }

// Finalizes the statements, releases the change log and closes the connection last, because SQLite
// refuses to close a connection that still has statements. It can run twice: replaceDamagedFile
// calls it, and the failing constructor calls it again, when the slots and the connection are
// already empty.
void SQLiteDaoImpl::release() noexcept {
    for (SQLiteStatement* slot :
         {&selectKeyStatement, &selectAllStatement, &selectKeysStatement, &insertStatement,
          &updateStatement, &deleteKeyStatement, &deleteAllStatement, &selectSchemaStatement,
          &selectMetadataStatement, &selectSchemaIdStatement, &insertSchemaStatement,
          &insertMetadataStatement})
        slot->reset();
    changeLog.release();
    connection.reset();
}

// Runs before openDb, so a missing name fails without a file being opened or created. The names
// are tested in trimmed form but kept as they are: " demo " passes and is looked up with its
// blanks.
void SQLiteDaoImpl::validateInput() {
    if (trimmed(context.schemaName).empty()) throw _InvalidSchemaNameDaoException(kSchemaNameError);
    if (trimmed(context.domainId).empty()) {
        logLine(kInvalidDomainLine, kInvalidDomainLog);
        throw _InvalidDomainIdDaoException(kDomainIdError);
    }
}

// Throws _BaseDaoException when the directory cannot be read from the configuration, or when the
// file can be neither opened nor created. A failed open of whatever kind, not only a missing file,
// leads to createDB.
SQLiteConnection SQLiteDaoImpl::openDb() {
    ConfigService::Scope scope = ConfigService::SYSTEM;
    ConfigService* config = ConfigService::getDefaultInstance(scope);
    if (config == nullptr || config->getValue(kVarPathKey, dbPath) != 0)
        throw _BaseDaoException(kConfigError);
    dbPath += "/";
    dbPath += kDatabaseFileName;

    // Covers opening and creating together, so a second thread finds the file that the first has
    // made.
    std::lock_guard<std::mutex> guard(openLock());
    SQLiteConnection opening;
    int opened = openExisting(dbPath, opening);
    // SQLite falls back to a read-only open when the read-write one fails, so
    // a file that another process creates between the two attempts comes back
    // read-only, and every later write would fail. The file exists now: open
    // it once more. A file that is really write-protected stays read-only.
    if (opened == SQLITE_OK && sqlite3_db_readonly(opening.get(), "main") == 1)
        opened = openExisting(dbPath, opening);
    if (opened != SQLITE_OK) {
        // Closes the handle of the failed open before createDB works on the same path.
        opening.reset();
        try {
            opening = SQLiteDAOHelper::createDB(dbPath);
        } catch (...) {
            logLine(kOpenFailedLine, kOpenFailedLogStart + context.schemaName + kOpenFailedLogEnd);
            throw _BaseDaoException(kCreateError);
        }
    }
    // Lets a step wait up to this time for a lock before it returns SQLITE_BUSY. executeStatement
    // counts on that wait and adds no pause of its own.
    sqlite3_busy_timeout(opening.get(), SQLiteDAOHelper::kBusyTimeoutMs);
    return opening;
}

// Pairs each schema text with the slot for its statement. The slots are members of this object, so
// the pointers hold as long as it does.
SQLiteDaoImpl::SlotList SQLiteDaoImpl::schemaSlots() {
    return {{kSelectSchemaSql, &selectSchemaStatement},
            {kSelectMetadataSql, &selectMetadataStatement},
            {kInsertSchemaSql, &insertSchemaStatement},
            {kInsertMetadataSql, &insertMetadataStatement},
            {kSelectSchemaIdSql, &selectSchemaIdStatement}};
}

// The table is chosen from the properties at the time of the call, so for a registered schema the
// list is right only after loadMetadata has brought in the stored ones.
SQLiteDaoImpl::SlotList SQLiteDaoImpl::dataSlots() {
    const bool multi = isMultiValued();
    const auto pick = [multi](const DictionarySql& sql) { return multi ? sql.multi : sql.single; };
    return {{pick(kInsertSql), &insertStatement},       {pick(kUpdateSql), &updateStatement},
            {pick(kDeleteKeySql), &deleteKeyStatement}, {pick(kDeleteAllSql), &deleteAllStatement},
            {pick(kSelectKeySql), &selectKeyStatement}, {pick(kSelectAllSql), &selectAllStatement},
            {pick(kSelectKeysSql), &selectKeysStatement}};
}

void SQLiteDaoImpl::prepareSchemaStatements() { prepareWithRecovery(schemaSlots()); }

// Passes the schema slots along with the data slots. Those already filled are skipped by
// prepareStatement, so normally only the data statements are new.
void SQLiteDaoImpl::prepareDataStatements() {
    SlotList slots = schemaSlots();
    const SlotList data = dataSlots();
    slots.insert(slots.end(), data.begin(), data.end());
    prepareWithRecovery(slots);
}

// Fills the empty slots. The first _SQLiteErrorException is taken for missing tables: they are
// created and the list is tried once more; a second one goes to the caller. For a corrupt file
// replaceDamagedFile runs, and the exception is still passed on, because the connection is gone
// and this DAO cannot continue. A DAO made afterwards opens whatever is then at the path.
void SQLiteDaoImpl::prepareWithRecovery(const SlotList& slots) {
    std::lock_guard<std::mutex> guard(preparationLock());
    int attempts = 0;
    for (;;) {
        try {
            for (const auto& slot : slots) prepareStatement(slot.first, *slot.second);
            return;
        } catch (const _SQLiteErrorException&) {
            if (++attempts >= 2) throw;
        } catch (const _SQLiteCorruptException&) {
            replaceDamagedFile();
            throw;
        }
        // Missing tables: create what is missing once, then prepare again;
        // the slots already filled are skipped.
        SQLiteDAOHelper::createDB(connection, true);
    }
}

// The statements and the connection go first, because the file must not be open while it is moved:
// Windows usually refuses such a rename, and on other systems the connection would follow the file
// to its new name. If the file can be neither moved nor deleted, it stays and no new one is made.
void SQLiteDaoImpl::replaceDamagedFile() {
    release();
    const std::filesystem::path file = fsPath(dbPath);
    const std::string base = dbPath + ".damaged-" + utcStamp();
    std::string aside = base;
    std::error_code ec;
    // Tries base, then base-1, base-2 and so on, at most base-999. On POSIX systems a rename
    // replaces an existing target, which would lose a file set aside within the same second.
    for (int n = 1; std::filesystem::exists(fsPath(aside), ec) && n < 1000; ++n)
        aside = base + "-" + std::to_string(n);

    bool gone = false;
    std::filesystem::rename(file, fsPath(aside), ec);
    if (!ec) {
        gone = true;
        logLine(kMovedAsideLine, kMovedAsideLog + aside);
    } else if (std::filesystem::remove(file, ec) && !ec) {
        gone = true;
        logLine(kDeletedLine, kDeletedLog + dbPath);
    } else {
        logLine(kNotReplacedLine, kNotReplacedLog + dbPath);
    }
    if (!gone) return;
    // A journal left beside the damaged file belongs to it; applied to the new
    // file it would damage that one too.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const std::filesystem::path companion = fsPath(dbPath + suffix);
        if (!std::filesystem::exists(companion, ec)) continue;
        std::filesystem::rename(companion, fsPath(aside + suffix), ec);
        if (ec) std::filesystem::remove(companion, ec);
    }
    SQLiteConnection fresh = SQLiteDAOHelper::createDB(dbPath);
    // Only the file is wanted. Its connection is closed at once, since prepareWithRecovery passes
    // the corruption error on and this DAO is given up.
    fresh.reset();
}

// ---------------------------------------------------------------------------
// Schema registration

void SQLiteDaoImpl::resolveSchema(DaoStatus& status) {
    // Trimming comes before the lookup because the scope type depends on which ids are empty: an
    // appId made of blanks has to count as missing.
    context.appId = trimmed(context.appId);
    context.userId = trimmed(context.userId);
    context.deviceId = trimmed(context.deviceId);
    // The lookup loads the stored properties, and MULTIVALUED among them decides for which table
    // the next line prepares the data statements.
    const bool registered = findRegisteredSchema();
    prepareDataStatements();
    if (registered) return;
    const auto strategy = context.properties.find(kStorageStrategyKey);
    if (strategy != context.properties.end() && strategy->second != kLocal &&
        status != DAO_REMOTE_METADATA_RETRIEVED) {
        // Set before the throw, so the caller can tell this case from others, fetch the metadata
        // and construct again with DAO_REMOTE_METADATA_RETRIEVED.
        status = DAO_SCHEMA_NOT_AVAILABLE;
        throw _SchemaNotFoundDaoException(kSchemaNotFoundError);
    }
    insertSchema();
}

// Compares the scope type stored with the schema to the one the context's ids give. A schema
// registered with an appId and a userId has type 3; opening it with the appId alone gives 1 and is
// refused.
void SQLiteDaoImpl::processContext(sqlite3_stmt* schemaRow) {
    const std::int32_t stored = sqlite3_column_int(schemaRow, 1);
    if (stored != contextScopeType()) {
        logLine(kScopeMismatchLine, kScopeMismatchLogStart + context.schemaName + kScopeMismatchLogEnd);
        throw _InvalidScopeDaoException(kScopeError);
    }
}

// Stored values replace the caller's properties of the same name, and properties without a stored
// row are kept. A schema registered with MULTIVALUED set to YES so stays multi-valued, whatever a
// later caller passes.
void SQLiteDaoImpl::loadMetadata() {
    sqlite3_reset(selectMetadataStatement.get());
    bindInt(selectMetadataStatement.get(), 1, context.schemaId);
    for (DictionaryRow& row : readRows(selectMetadataStatement.get()))
        context.properties[row.key] = std::move(row.value);
}

void SQLiteDaoImpl::insertSchema() {
    // One transaction, so that a failure leaves no half-registered schema.
    SchemaTransaction transaction(*this);
    sqlite3_stmt* insert = insertSchemaStatement.get();
    sqlite3_reset(insert);
    // The schema row gets empty ids. The scope type records which ids are in use, and their values
    // go into the dictionary rows through bindScope.
    const std::string empty;
    bindText(insert, 1, empty);
    bindText(insert, 2, empty);
    bindText(insert, 3, empty);
    bindText(insert, 4, context.domainId);
    bindText(insert, 5, context.schemaName);
    bindInt(insert, 6, contextScopeType());
    bindInt(insert, 7, 0);
    try {
        executeStatement(insert);
    } catch (const _BaseDaoException&) {
        // Another connection registered the schema since the lookup: use its
        // registration.
        if ((sqlite3_extended_errcode(connection.get()) & 0xFF) == SQLITE_CONSTRAINT) {
            // Gives up the write lock before the other registration is read. The error code has to
            // be tested before this, because ROLLBACK overwrites it.
            transaction.rollback();
            if (adoptSchemaRegisteredMeanwhile()) return;
        }
        // Also reached when the lookup finds no such schema; the error of the insert then goes to
        // the caller.
        throw;
    }

    sqlite3_stmt* selectId = selectSchemaIdStatement.get();
    sqlite3_reset(selectId);
    bindText(selectId, 1, context.domainId);
    bindText(selectId, 2, context.schemaName);
    executeStatement(selectId);
    context.schemaId = sqlite3_column_int(selectId, 0);
    // Ends the select, so that it holds no read lock past the commit.
    sqlite3_reset(selectId);

    sqlite3_stmt* metadata = insertMetadataStatement.get();
    for (const auto& property : context.properties) {
        if (kPersistedPropertyKeys.count(property.first) == 0) continue;
        // One statement serves all the properties, and SQLite refuses to bind to a statement that
        // has been stepped and not reset.
        sqlite3_reset(metadata);
        bindInt(metadata, 1, context.schemaId);
        bindText(metadata, 2, property.first);
        bindText(metadata, 3, property.second);
        bindInt(metadata, 4, 1);
        executeStatement(metadata);
    }
    transaction.commit();
}

// Looks the schema up by domain and name, and returns false when there is no row. Otherwise it
// checks the scope, sets the schema id and loads the stored properties; a scope mismatch throws
// before the schema id is set.
bool SQLiteDaoImpl::findRegisteredSchema() {
    sqlite3_stmt* select = selectSchemaStatement.get();
    sqlite3_reset(select);
    bindText(select, 1, context.domainId);
    bindText(select, 2, context.schemaName);
    if (executeStatement(select) != SQLITE_ROW) {
        sqlite3_reset(select);
        return false;
    }
    const std::int32_t id = sqlite3_column_int(select, 0);
    // processContext reads from the current row, so the statement must not be reset or stepped
    // before this.
    processContext(select);
    context.schemaId = id;
    loadMetadata();
    sqlite3_reset(select);
    return true;
}

// Used when the insert ran into a constraint: takes over the id and properties of the registration
// that came first, as if the first lookup had found it. False means there is none, and
// insertSchema then throws its own error.
bool SQLiteDaoImpl::adoptSchemaRegisteredMeanwhile() {
    if (!findRegisteredSchema()) return false;
    // The stored properties may choose the other dictionary table.
    for (const auto& slot : dataSlots()) slot.second->reset();
    // Filled slots are skipped when preparing, so without the resets above the statements would
    // still work on the table chosen earlier.
    prepareDataStatements();
    return true;
}

// ---------------------------------------------------------------------------
// Statement primitives

bool SQLiteDaoImpl::prepareStatement(const char* sql, SQLiteStatement& slot) {
    // A filled slot is kept whatever its text, which lets prepareWithRecovery go through the whole
    // list again after a partial failure.
    if (slot) return false;
    sqlite3_stmt* raw = nullptr;
    const int result = sqlite3_prepare_v2(connection.get(), sql, -1, &raw, nullptr);
    if (result == SQLITE_OK) {
        slot.reset(raw);
        return true;
    }
    sqlite3_finalize(raw);
    // The low byte of an extended code is the primary one: SQLITE_CORRUPT_VTAB, 267, is 256 + 11
    // and counts as SQLITE_CORRUPT, 11. The exception type steers prepareWithRecovery, which
    // creates tables for one, replaces the file for another and lets the rest pass.
    switch (result & 0xFF) {
        case SQLITE_ERROR:
            logLine(kPrepareErrorLine, kPrepareErrorLog);
            throw _SQLiteErrorException(kPrepareSqlError);
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            logLine(kPrepareCorruptLine, kPrepareCorruptLog + std::to_string(result));
            throw _SQLiteCorruptException(kPrepareCorruptError);
        default: {
            const std::string detail = kPrepareV2Error + std::string(sqlite3_errmsg(connection.get()));
            logLine(kPrepareOtherLine, kPrepareOtherLog + detail);
            throw _BaseDaoException((kPrepareOtherError + detail).c_str());
        }
    }
}

// Turns a failed bind into an exception. Otherwise the statement would run with NULL or with the
// value of an earlier run, since a reset does not clear the bindings.
void SQLiteDaoImpl::checkBind(int resultCode) {
    if (resultCode == SQLITE_OK) return;
    const std::string message = kBindErrorStart + std::string(kBindErrorDetail) +
                                sqlite3_errmsg(connection.get()) + " - " +
                                std::to_string(resultCode);
    throw _BaseDaoException(message.c_str());
}

void SQLiteDaoImpl::bindInt(sqlite3_stmt* statement, int position, int value) {
    checkBind(sqlite3_bind_int(statement, position, value));
}

// An empty text is bound as '' and not as NULL, because data() is never null. The scope conditions
// depend on that: in SQL, = is never true for NULL.
void SQLiteDaoImpl::bindText(sqlite3_stmt* statement, int position, const std::string& value) {
    // SQLite keeps its own copy, so the statement never points into a caller's
    // text once the call has returned.
    checkBind(sqlite3_bind_text(statement, position, value.data(), static_cast<int>(value.size()),
                                SQLITE_TRANSIENT));
}

// Fills three positions from first on: 4 for the update text, 1 for the other dictionary
// statements.
void SQLiteDaoImpl::bindScope(sqlite3_stmt* statement, int first) {
    bindText(statement, first, context.appId);
    bindText(statement, first + 1, context.userId);
    bindText(statement, first + 2, context.deviceId);
}

// Steps the statement once, giving SQLITE_ROW or SQLITE_DONE; locks are waited out within limits
// and other results throw. The caller resets and binds beforehand and calls again for the next
// row. Busy and locked refusals are counted separately, and afresh in each call.
int SQLiteDaoImpl::executeStatement(sqlite3_stmt* statement) {
    int busy = 0;
    int locked = 0;
    for (;;) {
        const int result = sqlite3_step(statement);
        switch (result & 0xFF) {
            case SQLITE_OK:
            case SQLITE_ROW:
            case SQLITE_DONE:
                return result & 0xFF;
            case SQLITE_BUSY:
                // The step has already waited the busy time-out.
                if (++busy >= kBusyAttempts) throw _LockTimeOutDaoException(kLockTimeoutError);
                continue;
            case SQLITE_LOCKED:
                if (++locked >= kLockedAttempts) throw _LockTimeOutDaoException(kLockTimeoutError);
                sqlite3_sleep(kLockedPauseMs);
                continue;
            case SQLITE_MISUSE: {
                const std::string text = kMisuseError + std::string(sqlite3_errmsg(connection.get()));
                logLine(kMisuseLine, kExecuteStatementLog + text);
                throw _BaseDaoException(text.c_str());
            }
            default: {
                const std::string text = kStepError + std::string(sqlite3_errmsg(connection.get()));
                logLine(kStepErrorLine, kExecuteStatementLog + text);
                throw _BaseDaoException(text.c_str());
            }
        }
    }
}

// Copies the columns of each row, because SQLite's memory for them is gone after the next step.
std::vector<DictionaryRow> SQLiteDaoImpl::readRows(sqlite3_stmt* statement) {
    std::vector<DictionaryRow> rows;
    forEachRow(*this, statement, [&] {
        DictionaryRow row;
        row.key = columnText(statement, 0);
        row.value = columnText(statement, 1);
        row.type = typeColumn(statement);
        row.version = sqlite3_column_int(statement, 3);
        rows.push_back(std::move(row));
    });
    return rows;
}

// Runs a text without parameters, here the transaction commands. It returns 0 or throws; a locked
// database is not retried beyond the connection's own busy time-out.
int SQLiteDaoImpl::executeStringCommand(const char* sql) {
    char* error = nullptr;
    const int result = sqlite3_exec(connection.get(), sql, nullptr, nullptr, &error);
    if (result == SQLITE_OK) return 0;
    const std::string text = kStringCommandError + std::string(error != nullptr ? error : "");
    // SQLite allocated the message, so it is freed here, after text has taken a copy.
    sqlite3_free(error);
    logLine(kStringCommandLine, kStringCommandLog + text);
    throw _BaseDaoException(text.c_str());
}

// ---------------------------------------------------------------------------
// Change sets

void SQLiteDaoImpl::changeSet(const std::vector<DAOCommand>& commands) {
    // Held for the whole set, since the statements, their bindings and the transaction belong to
    // the one connection that reads use too.
    std::lock_guard<std::mutex> guard(operationMutex);
    const ChangeLogWriter::Statements writes = {insertStatement.get(), updateStatement.get(),
                                                deleteKeyStatement.get(), deleteAllStatement.get()};
    // A logged change set writes its rows and their log rows in one
    // transaction, also when it has one command only.
    const bool single = commands.size() == 1 && !changeLog.expected(connection.get(), writes);
    // A lone command without a log runs in autocommit mode, where each statement is its own
    // transaction. BEGIN stands outside the try, so its error reaches the caller without a
    // rollback.
    if (!single) executeStringCommand(kBeginTransaction);
    bool logged = false;
    try {
        // Commands see the effect of those before them: SET a followed by REMOVE a works even when
        // a was not stored at first.
        for (const DAOCommand& command : commands) runCommand(command);
        // Placed after the commands and before COMMIT, so that rows and log rows become visible
        // together or not at all.
        if (!single) logged = changeLog.record(connection.get(), context, commands, writes);
    } catch (const _LockTimeOutDaoException&) {
        logLine(kLockTimeoutLine, kChangeSetLogStart + context.schemaName + kLockTimeoutLogEnd);
        rollbackAfterFailure(single);
        throw;
    } catch (const _UnknownDAOCommandException&) {
        logLine(kUnknownCommandLine, kUnknownCommandLog);
        rollbackAfterFailure(single);
        throw;
    } catch (const _KeyDoesNotExistDaoException&) {
        logLine(kKeyMissingLine, kChangeSetLogStart + context.schemaName + kKeyMissingLogEnd);
        rollbackAfterFailure(single);
        throw;
    } catch (...) {
        logLine(kChangeSetErrorLine, kChangeSetLogStart + context.schemaName + kChangeSetErrorLogEnd);
        rollbackAfterFailure(single);
        // Whatever else was thrown, the caller gets a _BaseDaoException with one general text.
        throw _BaseDaoException(kChangeSetError);
    }
    if (single) {
        recordCommittedAlone(commands, writes);
        return;
    }
    try {
        executeStringCommand(kCommitTransaction);
    } catch (...) {
        // A failed commit can leave the transaction open; end it so that the
        // next change set can begin its own. The commit's error is the one
        // that reaches the caller.
        if (sqlite3_get_autocommit(connection.get()) == 0) {
            try {
                executeStringCommand(kRollbackTransaction);
            } catch (...) {
                // Already logged.
            }
        }
        throw;
    }
    // Has to follow COMMIT: a watcher woken earlier could look at the file before the new log rows
    // are visible to it.
    if (logged) ChangeWatcher::committed();
}

void SQLiteDaoImpl::recordCommittedAlone(const std::vector<DAOCommand>& commands,
                                         const ChangeLogWriter::Statements& writes) noexcept {
    // The one command has committed. When its statement found that a change
    // log has appeared meanwhile, the change is logged after the fact: later
    // than its commit, never before it.
    try {
        if (changeLog.record(connection.get(), context, commands, writes)) ChangeWatcher::committed();
    } catch (const std::exception& e) {
        // The change is already stored, so this failure is only logged and the caller does not
        // take it for a failed change set.
        logLine(kLateLogLine, kLateLogStart + context.schemaName + kLateLogEnd + e.what());
    }
}

std::shared_ptr<WatchSubscription> SQLiteDaoImpl::watch(SchemaWatchCallback callback) {
    // Filled under the lock, which is given up before subscribe is called. Giving the file a
    // change log can take time, and reads and change sets of this DAO can go on meanwhile.
    WatchTarget target;
    {
        std::lock_guard<std::mutex> guard(operationMutex);
        target.dbPath = dbPath;
        target.schemaId = context.schemaId;
        target.appId = context.appId;
        target.userId = context.userId;
        target.deviceId = context.deviceId;
        target.schemaName = context.schemaName;
        target.domainId = context.domainId;
    }
    return ChangeWatcher::instance().subscribe(target, std::move(callback));
}

void SQLiteDaoImpl::rollbackAfterFailure(bool single) {
    // A lone command began no transaction here, and SQLite undoes a failed statement itself.
    if (single) return;
    // Some failures (a full disk, an I/O error) make SQLite roll the
    // transaction back itself; a ROLLBACK then would only replace the real
    // error by "no transaction is active".
    if (sqlite3_get_autocommit(connection.get()) != 0) return;
    executeStringCommand(kRollbackTransaction);
}

// The switch has no default, so a type outside the three falls through to the throw, and changeSet
// rolls back.
void SQLiteDaoImpl::runCommand(const DAOCommand& command) {
    switch (command.type) {
        case DAOCommand::SET: setValue(command); return;
        case DAOCommand::REMOVE: removeKey(command); return;
        case DAOCommand::REMOVE_ALL: removeAllKeys(command); return;
    }
    const std::string message =
        kUnknownCommandError + std::to_string(static_cast<std::int32_t>(command.type));
    throw _UnknownDAOCommandException(message.c_str());
}

// In a multi-valued schema SET inserts a further row: setting a to 1 and then to 2 asks for both
// to be kept. In a single-valued one the update is tried first, and the insert follows only when
// no row was changed.
void SQLiteDaoImpl::setValue(const DAOCommand& command) {
    const RawValue value = splitTypedValue(command.value);
    if (isMultiValued()) {
        insertValue(command, value);
        return;
    }
    if (updateValue(command, value) == 0) insertValue(command, value);
}

// The positions follow the column list of kInsertSql, so a column added in the middle there shifts
// the binds here.
void SQLiteDaoImpl::insertValue(const DAOCommand& command, const RawValue& value) {
    checkKeySize(command);
    sqlite3_stmt* insert = insertStatement.get();
    sqlite3_reset(insert);
    bindScope(insert, 1);
    bindInt(insert, 4, context.schemaId);
    bindText(insert, 5, command.key);
    bindText(insert, 6, value.text);
    bindInt(insert, 7, value.type);
    bindInt(insert, 8, command.version);
    executeStatement(insert);
}

// Returns the number of rows updated, where 0 tells setValue that the key is not stored. SQLite
// also counts a row whose new value equals the old one, so setting the same value again does not
// lead to an insert.
int SQLiteDaoImpl::updateValue(const DAOCommand& command, const RawValue& value) {
    checkKeySize(command);
    sqlite3_stmt* update = updateStatement.get();
    sqlite3_reset(update);
    bindText(update, 1, value.text);
    bindInt(update, 2, value.type);
    bindInt(update, 3, command.version);
    bindScope(update, 4);
    bindInt(update, 7, context.schemaId);
    bindText(update, 8, command.key);
    executeStatement(update);
    // Read directly after the step, because the count is that of the connection's last completed
    // INSERT, UPDATE or DELETE.
    return sqlite3_changes(connection.get());
}

// Removing a key that is not stored is an error, and in a transaction it undoes the commands
// before it too. removeAllKeys, in contrast, accepts that there is nothing to delete.
void SQLiteDaoImpl::removeKey(const DAOCommand& command) {
    checkKeySize(command);
    sqlite3_stmt* remove = deleteKeyStatement.get();
    sqlite3_reset(remove);
    bindScope(remove, 1);
    bindInt(remove, 4, context.schemaId);
    bindText(remove, 5, command.key);
    executeStatement(remove);
    if (sqlite3_changes(connection.get()) == 0) throw _KeyDoesNotExistDaoException(kKeyMissingError);
}

// Deletes only the rows of this scope and schema id; the command's key and value play no part.
void SQLiteDaoImpl::removeAllKeys(const DAOCommand& /*command*/) {
    sqlite3_stmt* remove = deleteAllStatement.get();
    sqlite3_reset(remove);
    bindScope(remove, 1);
    bindInt(remove, 4, context.schemaId);
    executeStatement(remove);
}

// Refuses an empty key as well as one over the limit. Both set and remove pass through here, while
// get does not check the size.
void SQLiteDaoImpl::checkKeySize(const DAOCommand& command) {
    const std::size_t size = command.key.size();
    if (size >= 1 && size <= kMaxKeySize) return;
    const std::string message = kKeySizeError + std::to_string(kMaxKeySize);
    logLine(kKeySizeLine, message);
    throw _InvalidKeySizeException(message.c_str());
}

// ---------------------------------------------------------------------------
// Reads

void SQLiteDaoImpl::readRecords(sqlite3_stmt* statement, std::vector<DaoRecord>& records) {
    // Each record is made straight from its row: the value is joined from the
    // column's bytes into the record, and nothing is copied twice.
    std::vector<DaoRecord> found;
    forEachRow(*this, statement, [&] {
        DaoRecord record;
        record.key = columnText(statement, 0);
        // Points into SQLite's memory, so the statement must not be stepped before
        // appendTypedValue has used it. typeColumn converts column 2 only and leaves these bytes
        // alone.
        const ColumnBytes value = columnBytes(statement, 1);
        appendTypedValue(record.value, value.data, value.size, typeColumn(statement));
        record.version = sqlite3_column_int(statement, 3);
        found.push_back(std::move(record));
    });
    // Swapped in at the end, so an exception leaves the caller's records untouched. On success
    // their former content is replaced, also by an empty result.
    records.swap(found);
}

// Returns true even when the key is not stored; records is then empty. A multi-valued key gives
// one record per value.
bool SQLiteDaoImpl::get(const std::string& key, std::vector<DaoRecord>& records) {
    std::lock_guard<std::mutex> guard(operationMutex);
    sqlite3_stmt* select = selectKeyStatement.get();
    sqlite3_reset(select);
    bindScope(select, 1);
    bindInt(select, 4, context.schemaId);
    bindText(select, 5, key);
    readRecords(select, records);
    return true;
}

// Gives one record per row in rowid order, so a multi-valued key appears once for each of its
// values.
bool SQLiteDaoImpl::getAll(std::vector<DaoRecord>& records) {
    std::lock_guard<std::mutex> guard(operationMutex);
    sqlite3_stmt* select = selectAllStatement.get();
    sqlite3_reset(select);
    bindScope(select, 1);
    bindInt(select, 4, context.schemaId);
    readRecords(select, records);
    return true;
}

// Fills in only the key of each record; value and version stay as DaoRecord sets them.
bool SQLiteDaoImpl::getAllKeys(std::vector<DaoRecord>& records) {
    std::lock_guard<std::mutex> guard(operationMutex);
    sqlite3_stmt* select = selectKeysStatement.get();
    sqlite3_reset(select);
    bindScope(select, 1);
    bindInt(select, 4, context.schemaId);
    std::vector<DaoRecord> keys;
    forEachRow(*this, select, [&] {
        DaoRecord record;
        record.key = columnText(select, 0);
        keys.push_back(std::move(record));
    });
    records.swap(keys);
    return true;
}

// The pieces have to come in SQL's order: match, group, order, limit. A limit of 0 means none.
// Multi-valued, ascending and with limit 10, the text ends in LIKE ? GROUP BY d.key_col ORDER BY
// MIN(d.value_col) ASC LIMIT 10.
std::string SQLiteDaoImpl::buildQueryText(bool multiValued, std::int32_t sortOrder,
                                          std::uint32_t limit) {
    std::string text = multiValued ? kMultiQueryPrefix : kQueryPrefix;
    text += kMatchClause;
    if (multiValued) {
        text += kMultiGroupClause;
        text += sortOrder == DAO_SORT_ASCENDING    ? kMultiOrderAscending
                : sortOrder == DAO_SORT_DESCENDING ? kMultiOrderDescending
                                                   : kMultiOrderNone;
    } else if (sortOrder == DAO_SORT_ASCENDING) {
        text += kOrderAscending;
    } else if (sortOrder == DAO_SORT_DESCENDING) {
        text += kOrderDescending;
    }
    if (limit != 0) {
        text += kLimitClause;
        text += std::to_string(limit);
    }
    return text;
}

// For the key ab the patterns are ab% and %ab for the two named kinds, and %ab% for other kinds.
std::string SQLiteDaoImpl::buildQueryPattern(const std::string& key, std::int32_t kind) {
    switch (kind) {
        case DAO_QUERY_STARTS_WITH: return key + kWildcard;
        case DAO_QUERY_ENDS_WITH: return kWildcard + key;
        default: return kWildcard + key + kWildcard;
    }
}

// Unlike get, this adds to records instead of replacing them, and returns false, with records
// unchanged, when nothing matches.
bool SQLiteDaoImpl::query(std::vector<DaoRecord>& records, const std::string& text,
                          std::int32_t kind, std::int32_t sortOrder, std::uint32_t limit) {
    std::lock_guard<std::mutex> guard(operationMutex);
    const std::string sql = buildQueryText(isMultiValued(), sortOrder, limit);
    const std::string pattern = buildQueryPattern(text, kind);
    SQLiteStatement statement;  // finalized on every path
    // The text varies with sort order and limit, so it is prepared for this call and has no slot
    // of its own.
    prepareStatement(sql.c_str(), statement);
    bindScope(statement.get(), 1);
    bindInt(statement.get(), 4, context.schemaId);
    bindText(statement.get(), 5, pattern);
    // The query finds keys, not their values, so one placeholder is joined before the loop and
    // shared by the records.
    const std::string placeholder =
        joinTypedValue(kPlaceholderValue, static_cast<std::int32_t>(ValueType::STRING));
    std::vector<DaoRecord> found;
    forEachRow(*this, statement.get(), [&] {
        DaoRecord record;
        record.key = columnText(statement.get(), 0);
        record.value = placeholder;
        found.push_back(std::move(record));
    });
    if (found.empty()) return false;
    records.insert(records.end(), std::make_move_iterator(found.begin()),
                   std::make_move_iterator(found.end()));
    return true;
}

// Takes no lock itself, because get locks operationMutex and one thread must not lock a std::mutex
// twice.
bool SQLiteDaoImpl::exist(const std::string& key, bool& exists) {
    std::vector<DaoRecord> found;
    const bool served = get(key, found);
    exists = !found.empty();
    return served;
}

// Has nothing to do, as changeSet has committed its changes to the file by the time it returns.
bool SQLiteDaoImpl::sync() { return true; }

// ---------------------------------------------------------------------------

bool SQLiteDaoImpl::isMultiValued() const {
    // A missing property means single-valued.
    const auto it = context.properties.find(kMultiValuedKey);
    return it != context.properties.end() && it->second == kYes;
}

// Adds 1 for an appId, 2 for a userId and 4 for a deviceId, so each combination has its own number
// from 0 to 7; a user and a device without an appId give 6. The number is stored with the schema
// and compared at later opens, so the weights must not change.
std::int32_t SQLiteDaoImpl::contextScopeType() const {
    return (context.appId.empty() ? 0 : 1) + (context.userId.empty() ? 0 : 2) +
           (context.deviceId.empty() ? 0 : 4);
}

// line is one of the fixed numbers defined above and not a position in the source, so log entries
// keep their number when code moves.
void SQLiteDaoImpl::logLine(int line, const std::string& message) const {
    log->logError(LogService::format(kSource, line, message));
}
