#include "sqlite/dao/SQLiteDaoImpl.h"

#include <sqlite3.h>

#include <iterator>

#include "persistence/dao/DaoExceptions.h"
#include "persistence/platform/ConfigService.h"
#include "persistence/platform/LogService.h"
#include "platform/FileSystem.h"
#include "serialization/TypedValueCodec.h"
#include "sqlite/store/ChangeFeed.h"
#include "sqlite/store/Recovery.h"
#include "sqlite/store/SQLiteDAOHelper.h"
#include "sqlite/store/StoreConnection.h"
#include "sqlite/SqlTexts.h"
#include "sqlite/StoreConstants.h"
#include "sqlite/toolkit/Connection.h"
#include "sqlite/toolkit/Transaction.h"

namespace {

using namespace storeconst;

// Log lines and their messages.
constexpr int kLockTimeoutLine = 552;
constexpr int kUnknownCommandLine = 559;
constexpr int kKeyMissingLine = 566;
constexpr int kChangeSetErrorLine = 573;
constexpr int kKeySizeLine = 1028;
// Lines of the replacement of a damaged file.
constexpr int kMovedAsideLine = 1100;
constexpr int kDeletedLine = 1101;
constexpr int kNotReplacedLine = 1102;

constexpr char kChangeSetLogStart[] = "SQLiteDaoImpl::changeSet(), schema '";
constexpr char kLockTimeoutLogEnd[] =
    "': Locked Database, time out while executing change command, proceeding with rollback.";
constexpr char kUnknownCommandLog[] =
    "SQLiteDaoImpl::changeSet: Unknown change command type, proceeding with rollback.";
constexpr char kKeyMissingLogEnd[] = "': Key Does not exists, proceeding with rollback.";
constexpr char kChangeSetErrorLogEnd[] =
    "': Error executing change commands under transaction, proceeding with rollback.";
constexpr char kMovedAsideLog[] =
    "SQLiteDaoImpl::replaceDamagedFile: damaged database file moved aside to ";
constexpr char kDeletedLog[] =
    "SQLiteDaoImpl::replaceDamagedFile: damaged database file could not be moved aside, deleted: ";
constexpr char kNotReplacedLog[] =
    "SQLiteDaoImpl::replaceDamagedFile: damaged database file could be neither moved aside nor "
    "deleted: ";

// Error messages.
constexpr char kUnknownCommandError[] = "Unknown DAO command type: ";
constexpr char kKeyMissingError[] = "Invalid key when trying remove command.";
constexpr char kKeySizeError[] =
    "SQLiteDaoImpl::insertCommand: The size of the specified key is out of bounds. Valid key size "
    "range: 1 - ";
constexpr char kChangeSetError[] =
    "SQLiteDaoImpl::changeSet: Error executing change commands under transaction, rollback done.";

constexpr char kDamagedRowError[] = "damaged row: key '";
constexpr char kDamagedRowSchema[] = "' of schema '";
constexpr char kDamagedRowType[] = "' has the type '";
constexpr char kDamagedRowEnd[] = "', which is not a whole number";

constexpr std::size_t kMaxKeySize = 100;
// The page cache that a new file asks for (10000 pages of 2048 bytes), about.
// A visit of all records whose texts exceed it holds a result larger than the
// cache, and gives the cache back (visitRecords).
constexpr std::size_t kPageCacheBytes = 10000 * 2048;
constexpr char kPlaceholderValue[] = "0";

// One preparation of a DAO's statements at a time in the process.
std::mutex& preparationLock() {
    static std::mutex lock;
    return lock;
}

[[maybe_unused]] const bool lockMadeAtLoad = (preparationLock(), true);

// Clears the bindings of a statement when a call that bound a caller's texts
// to it without copies ends, however it ends.
class BorrowedTexts {
public:
    explicit BorrowedTexts(Statement& statement) noexcept : statement_(statement) {}
    ~BorrowedTexts() { statement_.clearBindings(); }
    BorrowedTexts(const BorrowedTexts&) = delete;
    BorrowedTexts& operator=(const BorrowedTexts&) = delete;

private:
    Statement& statement_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Construction and release

SQLiteDaoImpl::SQLiteDaoImpl(DaoContext& callerContext, DaoStatus& status)
    : context(callerContext), log(LogService::getDefaultInstance()) {
    try {
        validateInput();
        connection = openDb();
        prepareSchemaStatements();
        resolveSchema(status);
        if (settings.readCacheEntries > 0 && dataVersion.arm(connection.get(), true))
            cache = std::make_unique<ReadCache>(settings.readCacheEntries);
        status = DAO_OK;
        callerContext = context;
    } catch (...) {
        release();
        throw;
    }
}

SQLiteDaoImpl::~SQLiteDaoImpl() { release(); }

void SQLiteDaoImpl::release() noexcept {
    for (Statement* slot :
         {&selectKeyStatement, &selectAllStatement, &selectKeysStatement, &insertStatement,
          &updateStatement, &deleteKeyStatement, &deleteAllStatement, &selectSchemaStatement,
          &selectMetadataStatement, &selectSchemaIdStatement, &insertSchemaStatement,
          &insertMetadataStatement, &scanAllStatement, &countRowsStatement, &rowIdSpanStatement})
        slot->finalize();
    prefixQuery.release();
    cache.reset();
    dataVersion.disarm();
    connection.reset();
}

SQLiteConnection SQLiteDaoImpl::openDb() {
    StoreConnection store = StoreConnection::open(context.schemaName, log);
    dbPath = std::move(store.location.path);
    settings = store.settings;
    return std::move(store.connection);
}

SQLiteDaoImpl::SlotList SQLiteDaoImpl::schemaSlots() {
    return {{sqltext::kSelectSchema, &selectSchemaStatement},
            {sqltext::kSelectMetadata, &selectMetadataStatement},
            {sqltext::kInsertSchema, &insertSchemaStatement},
            {sqltext::kInsertMetadata, &insertMetadataStatement},
            {sqltext::kSelectSchemaId, &selectSchemaIdStatement}};
}

SQLiteDaoImpl::SlotList SQLiteDaoImpl::dataSlots() {
    const bool multi = isMultiValued();
    return {{sqltext::kInsert.of(multi), &insertStatement},
            {sqltext::kUpdate.of(multi), &updateStatement},
            {sqltext::kDeleteKey.of(multi), &deleteKeyStatement},
            {sqltext::kDeleteAll.of(multi), &deleteAllStatement},
            {sqltext::kSelectKey.of(multi), &selectKeyStatement},
            {sqltext::kSelectAll.of(multi), &selectAllStatement},
            {sqltext::kSelectKeys.of(multi), &selectKeysStatement}};
}

void SQLiteDaoImpl::prepareSchemaStatements() { prepareWithRecovery(schemaSlots()); }

void SQLiteDaoImpl::prepareDataStatements() {
    SlotList slots = schemaSlots();
    const SlotList data = dataSlots();
    slots.insert(slots.end(), data.begin(), data.end());
    prepareWithRecovery(slots);
}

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

void SQLiteDaoImpl::replaceDamagedFile() {
    release();
    std::string aside;
    ::replaceDamagedFile(dbPath, aside, [this](platform::AsideResult moved, const std::string& to) {
        switch (moved) {
            case platform::AsideResult::MovedAside: logLine(kMovedAsideLine, kMovedAsideLog + to); break;
            case platform::AsideResult::Deleted: logLine(kDeletedLine, kDeletedLog + dbPath); break;
            case platform::AsideResult::Kept: logLine(kNotReplacedLine, kNotReplacedLog + dbPath); break;
        }
    });
}

// ---------------------------------------------------------------------------
// Statement primitives

bool SQLiteDaoImpl::prepareStatement(const char* sql, Statement& slot) {
    if (slot) return false;
    slot = Statement(connection.get(), log);
    return slot.prepare(sql);
}

Statement& SQLiteDaoImpl::forScope(Statement& statement) {
    statement.reset();
    bindScope(statement, 1);
    return statement.bind(4, context.schemaId);
}

void SQLiteDaoImpl::bindScope(Statement& statement, int first) {
    // The scope is the DAO's own and outlives every use of a statement.
    statement.bindBorrowed(first, context.appId)
        .bindBorrowed(first + 1, context.userId)
        .bindBorrowed(first + 2, context.deviceId);
}

std::vector<DictionaryRow> SQLiteDaoImpl::readRows(Statement& statement) {
    std::vector<DictionaryRow> rows;
    while (statement.nextRow()) {
        DictionaryRow row;
        row.key = statement.text(0);
        row.value = statement.text(1);
        row.type = rowTypeCode(statement);
        row.version = statement.integer(3);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::int32_t SQLiteDaoImpl::rowTypeCode(Statement& statement) const {
    std::int32_t code = 0;
    if (statement.typeCode(2, code)) return code;
    const std::string message = kDamagedRowError + statement.text(0) + kDamagedRowSchema +
                                context.schemaName + kDamagedRowType + statement.textForMessage(2) +
                                kDamagedRowEnd;
    statement.reset();
    throw _BaseDaoException(message.c_str());
}

// ---------------------------------------------------------------------------
// Change sets

void SQLiteDaoImpl::changeSet(const std::vector<DAOCommand>& commands) {
    std::lock_guard<std::mutex> guard(operationMutex);
    // Before anything is written, so that no outcome leaves a cached value
    // that the change set may have replaced.
    if (cache) forgetCachedKeys(commands);
    // A change set of one command runs in autocommit mode, without a
    // transaction of its own, unless this process watches: the watcher is
    // told of a change set while it holds the write lock, before its commit.
    const bool watched = ChangeFeed::watching();
    // The commands as they ran, for the watcher.
    std::vector<AnnouncedChange> announced;
    Transaction transaction(connection.get(), log);
    if (commands.size() != 1 || watched) transaction.begin();
    try {
        for (const DAOCommand& command : commands) runCommand(command, watched ? &announced : nullptr);
    } catch (const _LockTimeOutDaoException&) {
        logLine(kLockTimeoutLine, kChangeSetLogStart + context.schemaName + kLockTimeoutLogEnd);
        transaction.rollback();
        throw;
    } catch (const _UnknownDAOCommandException&) {
        logLine(kUnknownCommandLine, kUnknownCommandLog);
        transaction.rollback();
        throw;
    } catch (const _KeyDoesNotExistDaoException&) {
        logLine(kKeyMissingLine, kChangeSetLogStart + context.schemaName + kKeyMissingLogEnd);
        transaction.rollback();
        throw;
    } catch (...) {
        logLine(kChangeSetErrorLine, kChangeSetLogStart + context.schemaName + kChangeSetErrorLogEnd);
        transaction.rollback();
        throw _BaseDaoException(kChangeSetError);
    }
    if (!watched) {
        transaction.commit();
        return;
    }
    ChangeFeed& watcher = ChangeFeed::process();
    const std::uint64_t ticket = watcher.reserve(dbPath, watchScope(), std::move(announced));
    try {
        transaction.commit();
    } catch (...) {
        watcher.resolve(ticket, false);
        throw;
    }
    watcher.resolve(ticket, true);
}

ScanScope SQLiteDaoImpl::watchScope() const {
    ScanScope scope;
    scope.schemaId = context.schemaId;
    scope.appId = context.appId;
    scope.userId = context.userId;
    scope.deviceId = context.deviceId;
    scope.multiValued = isMultiValued();
    return scope;
}

std::shared_ptr<WatchSubscription> SQLiteDaoImpl::watch(SchemaWatchCallback callback) {
    WatchTarget target;
    {
        std::lock_guard<std::mutex> guard(operationMutex);
        target.dbPath = dbPath;
        target.scope = watchScope();
        target.schemaName = context.schemaName;
        target.domainId = context.domainId;
    }
    return ChangeFeed::process().subscribe(target, std::move(callback));
}

void SQLiteDaoImpl::runCommand(const DAOCommand& command, std::vector<AnnouncedChange>* announced) {
    switch (command.type) {
        case DAOCommand::SET: setValue(command, announced); return;
        case DAOCommand::REMOVE:
            removeKey(command);
            if (announced != nullptr) announced->push_back({SchemaChange::REMOVED, command.key, {}});
            return;
        case DAOCommand::REMOVE_ALL:
            removeAllKeys(command);
            if (announced != nullptr) announced->push_back({SchemaChange::CLEARED, {}, {}});
            return;
    }
    const std::string message =
        kUnknownCommandError + std::to_string(static_cast<std::int32_t>(command.type));
    throw _UnknownDAOCommandException(message.c_str());
}

void SQLiteDaoImpl::setValue(const DAOCommand& command, std::vector<AnnouncedChange>* announced) {
    // The value is split once for the update and the insert that may follow,
    // and for the watcher.
    const RawValue value = splitTypedValue(command.value);
    if (isMultiValued() || updateValue(command, value) == 0) insertValue(command, value);
    if (announced != nullptr)
        announced->push_back({SchemaChange::SET, command.key, {value.text, value.type, command.version}});
}

void SQLiteDaoImpl::insertValue(const DAOCommand& command, const RawValue& value) {
    checkKeySize(command);
    const BorrowedTexts borrowed(insertStatement);
    forScope(insertStatement)
        .bindBorrowed(5, command.key)
        .bindBorrowed(6, value.text)
        .bind(7, value.type)
        .bind(8, command.version);
    insertStatement.step();
}

int SQLiteDaoImpl::updateValue(const DAOCommand& command, const RawValue& value) {
    checkKeySize(command);
    const BorrowedTexts borrowed(updateStatement);
    updateStatement.reset().bindBorrowed(1, value.text).bind(2, value.type).bind(3, command.version);
    bindScope(updateStatement, 4);
    updateStatement.bind(7, context.schemaId).bindBorrowed(8, command.key);
    updateStatement.step();
    return updateStatement.changes();
}

void SQLiteDaoImpl::removeKey(const DAOCommand& command) {
    checkKeySize(command);
    const BorrowedTexts borrowed(deleteKeyStatement);
    forScope(deleteKeyStatement).bindBorrowed(5, command.key);
    deleteKeyStatement.step();
    if (deleteKeyStatement.changes() == 0) throw _KeyDoesNotExistDaoException(kKeyMissingError);
}

void SQLiteDaoImpl::removeAllKeys(const DAOCommand& /*command*/) {
    forScope(deleteAllStatement);
    deleteAllStatement.step();
}

void SQLiteDaoImpl::checkKeySize(const DAOCommand& command) {
    const std::size_t size = command.key.size();
    if (size >= 1 && size <= kMaxKeySize) return;
    const std::string message = kKeySizeError + std::to_string(kMaxKeySize);
    logLine(kKeySizeLine, message);
    throw _InvalidKeySizeException(message.c_str());
}

// ---------------------------------------------------------------------------
// Reads

void SQLiteDaoImpl::readRecords(Statement& statement, std::vector<DaoRecord>& records) {
    // Each record is made straight from its row: the value is joined from the
    // column's bytes into the record, and nothing is copied twice.
    std::vector<DaoRecord> found;
    while (statement.nextRow()) {
        DaoRecord record;
        record.key = statement.text(0);
        std::size_t size = 0;
        const char* value = statement.textData(1, size);
        typedvalue::appendJoined(record.value, value, size, rowTypeCode(statement));
        record.version = statement.integer(3);
        found.push_back(std::move(record));
    }
    records.swap(found);
}

void SQLiteDaoImpl::forgetCachedKeys(const std::vector<DAOCommand>& commands) {
    for (const DAOCommand& command : commands) {
        if (command.type == DAOCommand::SET || command.type == DAOCommand::REMOVE) {
            cache->erase(command.key);
        } else {
            cache->clear();
            return;
        }
    }
}

void SQLiteDaoImpl::readKey(const std::string& key, std::vector<DaoRecord>& records) {
    const BorrowedTexts borrowed(selectKeyStatement);
    forScope(selectKeyStatement).bindBorrowed(5, key);
    readRecords(selectKeyStatement, records);
}

bool SQLiteDaoImpl::get(const std::string& key, std::vector<DaoRecord>& records) {
    std::lock_guard<std::mutex> guard(operationMutex);
    if (!cache) {
        readKey(key, records);
        return true;
    }
    // Another connection's commit may have changed any key: start afresh.
    if (dataVersion.changedSinceLastLook()) cache->clear();
    if (const std::vector<DaoRecord>* cached = cache->find(key)) {
        records = *cached;
        return true;
    }
    readKey(key, records);
    cache->put(key, records);
    return true;
}

std::int32_t SQLiteDaoImpl::currentVersion(const std::string& key) {
    std::lock_guard<std::mutex> guard(operationMutex);
    if (cache) {
        if (dataVersion.changedSinceLastLook()) cache->clear();
        if (const std::vector<DaoRecord>* cached = cache->find(key))
            return cached->empty() ? 0 : cached->front().version;
    }
    // The rows that readRecords reads, every column of them read as it reads
    // it but the value, which nobody would read.
    const BorrowedTexts borrowed(selectKeyStatement);
    forScope(selectKeyStatement).bindBorrowed(5, key);
    bool found = false;
    std::int32_t version = 0;
    while (selectKeyStatement.nextRow()) {
        rowTypeCode(selectKeyStatement);
        if (!found) version = selectKeyStatement.integer(3);
        found = true;
    }
    return version;
}

void SQLiteDaoImpl::visitRecords(Statement& statement, const Visitor& visit, PageCacheUse pages) {
    // A visit that stops early would leave the statement holding its read
    // transaction, and with it the file's shared lock: reset it on every path.
    struct ResetOnExit {
        Statement& statement;
        ~ResetOnExit() { statement.reset(); }
    } resetOnExit{statement};
    DaoRecord record;
    std::size_t handedOut = 0;
    while (statement.nextRow()) {
        record.key = statement.text(0);
        record.value.clear();
        std::size_t size = 0;
        const char* value = statement.textData(1, size);
        typedvalue::appendJoined(record.value, value, size, rowTypeCode(statement));
        if (pages == PageCacheUse::ReleaseWhenOutgrown && handedOut < kPageCacheBytes) {
            handedOut += record.key.size() + record.value.size();
            // SQLite sorts the rows for the statement's ORDER BY before the
            // first one comes out, so the table's pages are not read again
            // during this visit. Once the texts handed out outweigh the cache,
            // the cache goes back to the heap, where the caller's result grows.
            if (handedOut >= kPageCacheBytes) sqlite3_db_release_memory(connection.get());
        }
        record.version = statement.integer(3);
        visit(record);
    }
}

void SQLiteDaoImpl::visitAll(const Visitor& visit) {
    std::lock_guard<std::mutex> guard(operationMutex);
    forScope(selectAllStatement);
    visitRecords(selectAllStatement, visit, PageCacheUse::ReleaseWhenOutgrown);
}

bool SQLiteDaoImpl::schemaFillsItsTable() {
    const bool multi = isMultiValued();
    prepareStatement(sqltext::kCountSchemaRows.of(multi), countRowsStatement);
    prepareStatement(sqltext::kRowIdSpan.of(multi), rowIdSpanStatement);
    forScope(countRowsStatement);
    const std::int64_t rows = countRowsStatement.step() == SQLITE_ROW ? countRowsStatement.integer64(0) : 0;
    countRowsStatement.reset();
    rowIdSpanStatement.reset();
    const std::int64_t span = rowIdSpanStatement.step() == SQLITE_ROW ? rowIdSpanStatement.integer64(0) : 0;
    rowIdSpanStatement.reset();
    return rows > 0 && span <= 3 * rows;
}

void SQLiteDaoImpl::visitAllFast(const Visitor& visit) {
    std::lock_guard<std::mutex> guard(operationMutex);
    // Both ways give the rows in the order they were added. Along the key
    // index each row is looked up by its id (rows added in another order than
    // their keys lie anywhere in the table), then SQLite sorts them; one pass
    // over the table reads them as they lie, but reads the other schemas'
    // rows too.
    if (!schemaFillsItsTable()) {
        forScope(selectAllStatement);
        visitRecords(selectAllStatement, visit, PageCacheUse::ReleaseWhenOutgrown);
        return;
    }
    prepareStatement(sqltext::kScanAllInRowOrder.of(isMultiValued()), scanAllStatement);
    forScope(scanAllStatement);
    visitRecords(scanAllStatement, visit, PageCacheUse::Keep);
}

bool SQLiteDaoImpl::getAll(std::vector<DaoRecord>& records) {
    std::lock_guard<std::mutex> guard(operationMutex);
    forScope(selectAllStatement);
    readRecords(selectAllStatement, records);
    return true;
}

bool SQLiteDaoImpl::getAllKeys(std::vector<DaoRecord>& records) {
    std::lock_guard<std::mutex> guard(operationMutex);
    forScope(selectKeysStatement);
    std::vector<DaoRecord> keys;
    while (selectKeysStatement.nextRow()) {
        DaoRecord record;
        record.key = selectKeysStatement.text(0);
        keys.push_back(std::move(record));
    }
    records.swap(keys);
    return true;
}

std::string SQLiteDaoImpl::buildQueryText(bool multiValued, std::int32_t sortOrder,
                                          std::uint32_t limit) {
    using namespace sqltext;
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

std::string SQLiteDaoImpl::buildQueryPattern(const std::string& key, std::int32_t kind) {
    using sqltext::kWildcard;
    switch (kind) {
        case DAO_QUERY_STARTS_WITH: return key + kWildcard;
        case DAO_QUERY_ENDS_WITH: return kWildcard + key;
        default: return kWildcard + key + kWildcard;
    }
}

bool SQLiteDaoImpl::walksKeyIndex(std::int32_t kind, std::int32_t sortOrder) const {
    // A multi-valued schema orders its keys by their first rows, and a sort
    // order leaves the order of equal values to SQLite: both stay with the
    // query's own statement.
    return kind == DAO_QUERY_STARTS_WITH && sortOrder != DAO_SORT_ASCENDING &&
           sortOrder != DAO_SORT_DESCENDING && !isMultiValued();
}

std::size_t SQLiteDaoImpl::runQuery(const std::string& text, std::int32_t kind,
                                   std::int32_t sortOrder, std::uint32_t limit,
                                   const Visitor& visit) {
    std::size_t walked = 0;
    if (walksKeyIndex(kind, sortOrder) && PrefixQuery::applies(text)) {
        const std::string placeholder =
            joinTypedValue(kPlaceholderValue, static_cast<std::int32_t>(ValueType::STRING));
        DaoRecord record;
        const auto visitKey = [&](const char* key, std::size_t size) {
            record.key.assign(key, size);
            record.value = placeholder;
            record.version = 0;
            visit(record);
        };
        if (prefixQuery.run(connection.get(), context, text, limit, visitKey, walked)) return walked;
        // The walk could not answer, or SQLite failed on its way: the
        // statement gives the rest and reports its errors as it always does.
    }
    return runQueryStatement(text, kind, sortOrder, limit, walked, visit);
}

std::size_t SQLiteDaoImpl::runQueryStatement(const std::string& text, std::int32_t kind,
                                            std::int32_t sortOrder, std::uint32_t limit,
                                            std::size_t skip, const Visitor& visit) {
    const std::string sql = buildQueryText(isMultiValued(), sortOrder, limit);
    Statement statement;  // this call's own, finalized on every path
    prepareStatement(sql.c_str(), statement);
    forScope(statement).bind(5, buildQueryPattern(text, kind));
    const std::string placeholder =
        joinTypedValue(kPlaceholderValue, static_cast<std::int32_t>(ValueType::STRING));
    std::size_t rows = 0;
    DaoRecord record;
    while (statement.nextRow()) {
        if (rows++ < skip) continue;
        record.key = statement.text(0);
        record.value = placeholder;
        record.version = 0;
        visit(record);
    }
    return rows < skip ? skip : rows;
}

std::size_t SQLiteDaoImpl::visitQuery(const std::string& text, std::int32_t kind,
                                      std::int32_t sortOrder, std::uint32_t limit,
                                      const Visitor& visit) {
    std::lock_guard<std::mutex> guard(operationMutex);
    return runQuery(text, kind, sortOrder, limit, visit);
}

bool SQLiteDaoImpl::query(std::vector<DaoRecord>& records, const std::string& text,
                          std::int32_t kind, std::int32_t sortOrder, std::uint32_t limit) {
    std::lock_guard<std::mutex> guard(operationMutex);
    std::vector<DaoRecord> found;
    runQuery(text, kind, sortOrder, limit,
             [&](DaoRecord& record) { found.push_back(std::move(record)); });
    if (found.empty()) return false;
    records.insert(records.end(), std::make_move_iterator(found.begin()),
                   std::make_move_iterator(found.end()));
    return true;
}

bool SQLiteDaoImpl::exist(const std::string& key, bool& exists) {
    std::vector<DaoRecord> found;
    const bool served = get(key, found);
    exists = !found.empty();
    return served;
}

bool SQLiteDaoImpl::sync() { return true; }

// ---------------------------------------------------------------------------

bool SQLiteDaoImpl::isMultiValued() const {
    const auto it = context.properties.find(kMultiValuedKey);
    return it != context.properties.end() && it->second == kYes;
}

std::int32_t SQLiteDaoImpl::contextScopeType() const {
    return (context.appId.empty() ? 0 : 1) + (context.userId.empty() ? 0 : 2) +
           (context.deviceId.empty() ? 0 : 4);
}

void SQLiteDaoImpl::logLine(int line, const std::string& message) const {
    log->logError(LogService::format(kSource, line, message));
}
