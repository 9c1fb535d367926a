#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dao/WatchSource.h"
#include "persistence/dao/IDao.h"
#include "persistence/dao/NonCopyable.h"
#include "persistence/serialization/TypedValue.h"
#include "sqlite/ChangeLogWriter.h"
#include "sqlite/SQLiteHandles.h"

class LogService;

// One row read by readRows: key, stored value text, type code, version.
struct DictionaryRow {
    std::string key;
    std::string value;
    std::int32_t type = 0;
    std::int32_t version = 0;
};

// The DB DAO on the local SQLite database file.
//
// Construction checks the context, opens (or creates) the file, finds the
// schema by domain and name or registers it, prepares every statement the DAO
// will use, and writes the settled context back to the caller. It either
// completes or throws a member of the _BaseDaoException family, leaving the
// caller's context untouched and every resource released.
//
// Busy database: a step that is still SQLITE_BUSY after three busy time-outs
// of 20 s each, or SQLITE_LOCKED after 200 pauses of 5 ms, fails with
// _LockTimeOutDaoException ("SQLiteDaoImpl: executeStatement: the database
// stayed locked; gave up after retrying").
//
// A damaged file, or one that is not a database, is moved aside next to the
// database file (data.bin.damaged-YYYYMMDDTHHMMSS[-n], UTC, logged as line
// 1100, with its journal if any) and replaced by a new empty database; it is
// deleted only when it cannot be moved (line 1101). The DAO that met it fails.
//
// Watching (WatchSource): while the file has a change log, every committed
// change set is also written to it, in the change set's transaction; a change
// set of one command then runs in a transaction too.
//
// Threads: the data operations (changeSet and the reads) are serialized by a
// mutex of the DAO, so copies of a schema may share one DAO across threads.
// Different DAOs (one connection each) meet through SQLite's file locking.
class SQLiteDaoImpl : public IDao, public WatchSource, private NonCopyable {
public:
    SQLiteDaoImpl(DaoContext& context, DaoStatus& status);
    ~SQLiteDaoImpl() override;

    void changeSet(const std::vector<DAOCommand>& commands) override;
    bool get(const std::string& key, std::vector<DaoRecord>& records) override;
    bool getAll(std::vector<DaoRecord>& records) override;
    bool getAllKeys(std::vector<DaoRecord>& records) override;
    bool query(std::vector<DaoRecord>& records, const std::string& text, std::int32_t kind,
               std::int32_t sortOrder, std::uint32_t limit) override;
    bool exist(const std::string& key, bool& exists) override;
    bool sync() override;

    std::shared_ptr<WatchSubscription> watch(SchemaWatchCallback callback) override;

    // Internal view for tests and diagnostics: the DAO's own connection (null
    // after release) and its settled context. Not for data access.
    sqlite3* nativeConnection() const noexcept { return connection.get(); }
    const DaoContext& settledContext() const noexcept { return context; }
    const std::string& databasePath() const noexcept { return dbPath; }

    // The SQL text of a query, as query builds it (exposed for tests).
    static std::string buildQueryText(bool multiValued, std::int32_t sortOrder,
                                      std::uint32_t limit);
    // The LIKE pattern of a query kind; kinds other than 1 and 2 match anywhere.
    static std::string buildQueryPattern(const std::string& key, std::int32_t kind);

    // Statement primitives. Public for white-box tests of their error
    // translation; the DAO itself is their only other user.
    bool prepareStatement(const char* sql, SQLiteStatement& slot);
    void checkBind(int resultCode);
    void bindScope(sqlite3_stmt* statement, int first);
    int executeStatement(sqlite3_stmt* statement);
    std::vector<DictionaryRow> readRows(sqlite3_stmt* statement);
    int executeStringCommand(const char* sql);

private:
    class SchemaTransaction;
    using SlotList = std::vector<std::pair<const char*, SQLiteStatement*>>;

    // Construction steps.
    void validateInput();
    SQLiteConnection openDb();
    void prepareSchemaStatements();
    void resolveSchema(DaoStatus& status);
    // Looks the schema up by domain and name; when it is registered, checks
    // its scope type and takes its id and stored properties into the context.
    bool findRegisteredSchema();
    void processContext(sqlite3_stmt* schemaRow);
    void loadMetadata();
    void insertSchema();
    bool adoptSchemaRegisteredMeanwhile();
    void prepareDataStatements();
    void prepareWithRecovery(const SlotList& slots);
    void replaceDamagedFile();
    SlotList schemaSlots();
    SlotList dataSlots();
    void release() noexcept;

    // Change commands.
    void runCommand(const DAOCommand& command);
    void setValue(const DAOCommand& command);
    void insertValue(const DAOCommand& command, const RawValue& value);
    int updateValue(const DAOCommand& command, const RawValue& value);
    void removeKey(const DAOCommand& command);
    void removeAllKeys(const DAOCommand& command);
    void checkKeySize(const DAOCommand& command);
    void rollbackAfterFailure(bool single);
    void recordCommittedAlone(const std::vector<DAOCommand>& commands,
                              const ChangeLogWriter::Statements& writes) noexcept;

    void readRecords(sqlite3_stmt* statement, std::vector<DaoRecord>& records);
    bool isMultiValued() const;
    std::int32_t contextScopeType() const;
    void bindInt(sqlite3_stmt* statement, int position, int value);
    void bindText(sqlite3_stmt* statement, int position, const std::string& value);
    void logLine(int line, const std::string& message) const;

    DaoContext context;
    LogService* log = nullptr;
    std::string dbPath;

    // The connection is declared before the statements so that the statements
    // are finalized before it is closed.
    SQLiteConnection connection;

    SQLiteStatement selectKeyStatement;
    SQLiteStatement selectAllStatement;
    SQLiteStatement selectKeysStatement;
    SQLiteStatement insertStatement;
    SQLiteStatement updateStatement;
    SQLiteStatement deleteKeyStatement;
    SQLiteStatement deleteAllStatement;

    SQLiteStatement selectSchemaStatement;
    SQLiteStatement selectMetadataStatement;
    SQLiteStatement selectSchemaIdStatement;
    SQLiteStatement insertSchemaStatement;
    SQLiteStatement insertMetadataStatement;

    // Appends committed change sets to the file's change log, if it has one.
    ChangeLogWriter changeLog;

    // Serializes the data operations of this DAO.
    std::mutex operationMutex;
};
