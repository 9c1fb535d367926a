#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dao/RecordStreamDao.h"
#include "dao/VersionLookupDao.h"
#include "dao/WatchSource.h"
#include "persistence/dao/IDao.h"
#include "persistence/dao/NonCopyable.h"
#include "persistence/serialization/TypedValue.h"
#include "platform/FileSystem.h"
#include "sqlite/dao/CachedReads.h"
#include "sqlite/dao/PrefixQuery.h"
#include "sqlite/store/ChangeFeed.h"
#include "sqlite/store/StoreSettings.h"
#include "sqlite/toolkit/SQLiteHandles.h"
#include "sqlite/toolkit/Statement.h"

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
// Busy database: every statement, the registration of a new schema included,
// retries a busy or locked step a bounded number of times and then fails with
// _LockTimeOutDaoException (Statement.h tells the limits).
//
// A damaged file, or one that is not a database, is moved aside next to the
// database file (data.bin.damaged-YYYYMMDDTHHMMSS[-n], UTC, logged as line
// 1100, with its journal if any) and replaced by a new empty database; it is
// deleted only when it cannot be moved (line 1101). The DAO that met it fails.
// A file that another connection or process replaced already is left alone.
//
// Replaced file: a DAO works on the file it opened, never on another. Once
// data.bin is no longer that file (this process or another replaced it), the
// DAO's operations fail with _BaseDaoException "<path> was replaced ..."
// (kFileReplacedError; logged once as line 1103), from then on: reads and
// writes of the file moved aside would be lost to every new schema object,
// and the DAO's schema is not registered in the new file. A replacement made
// in this process is seen by the DAO's next operation; one made by another
// process by its next change set, which fails before it writes when it can
// tell and else after its commit (the change then went into the file moved
// aside). The schema is made again to use the new file.
//
// Settings (StoreSettings): "Database/JournalMode" = "WAL" puts the file into
// write-ahead-log mode when the DAO opens it (logged as line 1111 when that is
// not possible; the DAO then goes on in the file's own mode);
// "Database/ReadCacheEntries" = N keeps up to N decoded values of get per DAO.
// The cache is checked before every get with PRAGMA data_version (in WAL
// mode only when the wal-index header changed since the last PRAGMA: see
// DataVersion), so a commit of any other connection or process is seen by
// the next read, and this DAO's own change sets drop the keys they touch;
// what a read returns is the same with and without it.
//
// Reads: a row whose type column holds no whole number (the file was changed
// by another program or damaged) fails the read with _BaseDaoException
// "damaged row: key '<key>' of schema '<name>' has the type '<text>', which is
// not a whole number" (the text cut after 64 bytes, "..." then); a version column that holds no number reads as
// SQLite's integer conversion of it (0 for a text without leading digits).
//
// Queries: a starts-with query without sort order on a single-valued schema,
// whose text is plain ASCII without '%' and '_', is answered by PrefixQuery
// along the key index with exactly the keys, order and limit of the query's
// statement; every other query, and one whose walk fails, runs the statement.
//
// Watching (WatchSource): while a watch of this process follows the DAO's
// schema and scope in its file (the file itself, whatever path reached it),
// each change set is announced to the watcher before its commit and its
// outcome after; a change set of one command then runs in a transaction too,
// so that the announcement comes while it holds the file's write lock, and
// that commit ends on a busy file as the one statement would (the bounded
// retry, then _LockTimeOutDaoException). Change sets of other schemas and
// files run as they would without any watch.
//
// Threads: the data operations (changeSet and the reads) are serialized by a
// mutex of the DAO, so copies of a schema may share one DAO across threads.
// Different DAOs (one connection each) meet through SQLite's file locking.
class SQLiteDaoImpl : public IDao,
                      public RecordStreamDao,
                      public VersionLookupDao,
                      public WatchSource,
                      private NonCopyable {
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

    // One pass over the table in row order where the schema's rows are most
    // of it (kScanAllInRowOrder), getAll's statement otherwise.
    void visitAll(const Visitor& visit, std::size_t* expected) override;
    std::size_t visitQuery(const std::string& text, std::int32_t kind, std::int32_t sortOrder,
                           std::uint32_t limit, const Visitor& visit) override;

    // get's statement and rows, without making the values (or the cached
    // records when the read cache holds the key).
    std::int32_t currentVersion(const std::string& key) override;

    std::shared_ptr<WatchSubscription> watch(SchemaWatchCallback callback) override;

private:
    // White-box tests reach the internals through this one declared peer.
    friend class SQLiteDaoImplTestPeer;

    using SlotList = std::vector<std::pair<const char*, Statement*>>;

    // Construction steps (registration: SchemaRegistration.cpp).
    void validateInput();
    SQLiteConnection openDb();
    void prepareSchemaStatements();
    void resolveSchema(DaoStatus& status);
    // Looks the schema up by domain and name; when it is registered, checks
    // its scope type and takes its id and stored properties into the context.
    bool findRegisteredSchema();
    void processContext(const Statement& schemaRow);
    void loadMetadata();
    void insertSchema();
    void prepareDataStatements();
    void prepareWithRecovery(const SlotList& slots);
    void replaceDamagedFile();
    // Throws once data.bin is no longer the file this DAO opened; cheap
    // until a replacement is counted in this process (Recovery.h).
    void checkOwnFile();
    // After a commit or a failed change set: throws when SQLite tells that
    // the file was replaced.
    void checkCommittedToOwnFile();
    [[noreturn]] void failReplaced();
    SlotList schemaSlots();
    SlotList dataSlots();
    void release() noexcept;

    // Statement primitives; every statement of the DAO is used through them.
    bool prepareStatement(const char* sql, Statement& slot);
    // Prepares an empty slot without logging or throwing: whether the slot
    // holds a prepared statement afterwards.
    bool prepareQuietly(const char* sql, Statement& slot);
    void bindScope(Statement& statement, int first);
    // Starts a use of a dictionary statement whose parameters begin with the
    // scope (1 to 3) and the schema id (4): resets it and binds those four.
    Statement& forScope(Statement& statement);
    std::vector<DictionaryRow> readRows(Statement& statement);
    // The type code of the current row of a statement whose first column is
    // the key and third the type; a row whose type is no whole number
    // (readTypeCode) fails the read with _BaseDaoException naming the row,
    // after a reset of the statement, which so holds no read transaction.
    std::int32_t rowTypeCode(Statement& statement) const;

    // Change commands.
    // Runs command; announced (when given) receives it as it ran.
    void runCommand(const DAOCommand& command, std::vector<AnnouncedChange>* announced);
    void setValue(const DAOCommand& command, std::vector<AnnouncedChange>* announced);
    void insertValue(const DAOCommand& command, const RawValue& value);
    int updateValue(const DAOCommand& command, const RawValue& value);
    void removeKey(const DAOCommand& command);
    void removeAllKeys(const DAOCommand& command);
    void checkKeySize(const DAOCommand& command);
    ScanScope watchScope() const;
    // Whether a watch of this process follows this schema and scope of the file.
    bool scopeWatched();

    // Queries.
    static std::string buildQueryText(bool multiValued, std::int32_t sortOrder,
                                      std::uint32_t limit);
    // The LIKE pattern of a query kind; kinds other than 1 and 2 match anywhere.
    static std::string buildQueryPattern(const std::string& key, std::int32_t kind);

    // The record of the current row of a statement of readRecords' shape
    // (key, value, type, version), whose key nextRow gave.
    void readRecord(Statement& statement, const char* key, std::size_t keySize, DaoRecord& record);
    void readRecords(Statement& statement, std::vector<DaoRecord>& records);
    void readKey(const std::string& key, std::vector<DaoRecord>& records);
    // What a visit does with the connection's page cache: keep it, or give
    // it back once the texts read exceed its size, and again after each
    // eighth of it more (a read that the caller keeps whole, or one that
    // SQLite sorted before the first row came out).
    enum class PageCacheUse { Keep, ReleaseWhenOutgrown };
    // Steps a statement of readRecords' shape, handing each record to visit.
    void visitRecords(Statement& statement, const Visitor& visit, PageCacheUse pages);
    // A query, answered along the key index where PrefixQuery can, by the
    // query's own statement otherwise.
    std::size_t runQuery(const std::string& text, std::int32_t kind, std::int32_t sortOrder,
                         std::uint32_t limit, const Visitor& visit);
    // The query's own statement: the records it visits and their number.
    // When after is given (the last key of a walk of PrefixQuery that failed
    // having visited keys), only the keys after it, and at most the limit
    // less visited of them.
    std::size_t runQueryStatement(const std::string& text, std::int32_t kind,
                                  std::int32_t sortOrder, std::uint32_t limit, const Visitor& visit,
                                  const KeyPosition* after = nullptr, std::size_t visited = 0);
    bool walksKeyIndex(std::int32_t kind, std::int32_t sortOrder) const;
    // What a sample of the table's rows (kSampleSchemaRows) tells: whether
    // the schema's rows are at least a third of the table's, so that one pass
    // over the table costs less than reading them along the key index and
    // sorting them, and about how many they are. Nothing when the sample
    // cannot be read.
    struct TableSample {
        bool schemaFillsTable = false;
        std::size_t expectedRecords = 0;
    };
    TableSample sampleTable();
    bool isMultiValued() const;
    std::int32_t contextScopeType() const;
    void logLine(int line, const std::string& message) const;

    DaoContext context;
    LogService* log = nullptr;
    std::string dbPath;
    // The file that the connection was opened on, and the replacement count
    // of the process when it was last compared with the file at dbPath.
    platform::FileStamp openedFile;
    std::uint64_t seenReplacements = 0;
    bool fileReplaced = false;

    // The connection is declared before the statements so that the statements
    // are finalized before it is closed.
    SQLiteConnection connection;

    Statement selectKeyStatement;
    Statement selectAllStatement;
    Statement selectKeysStatement;
    Statement insertStatement;
    Statement updateStatement;
    Statement deleteKeyStatement;
    Statement deleteAllStatement;

    Statement selectSchemaStatement;
    Statement selectMetadataStatement;
    Statement selectSchemaIdStatement;
    Statement insertSchemaStatement;
    Statement insertMetadataStatement;
    // Prepared at the first visitAll.
    Statement scanAllStatement;
    Statement sampleRowsStatement;
    // Its statements are prepared at the first starts-with query it serves.
    PrefixQuery prefixQuery;

    StoreSettings settings;
    // Decoded values of get with their coherence check; off unless the
    // settings ask for it.
    CachedReads cachedReads;

    // The file the connection opened, as the watcher tells files apart, and
    // whether its schema was watched at the watcher's epoch watchEpoch.
    platform::FileIdentity fileIdentity;
    std::uint64_t watchEpoch = 0;
    bool watchedNow = false;

    // Serializes the data operations of this DAO.
    std::mutex operationMutex;
};
