/*
 * Runs the store's own SQL texts directly on SQLite's C interface, so that a benchmark has the
 * bare cost of an operation to compare with. A data.bin is first created with its tables and
 * schema row, then filled in one transaction, and only then opened by a RawStore, which looks up
 * the schema's id once and binds it into its later row statements. Those statements are prepared
 * in the constructor and reused: an operation resets one, binds it and steps it, and a read is
 * reset again at its end. Failed prepares and steps throw with the connection's message.
 */
#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "Bench.h"
#include "sqlite/toolkit/BusyWait.h"
#include "sqlite/store/LogReservation.h"
#include "sqlite/SqlTexts.h"

namespace bench {
namespace {

// The statement texts of the store itself, so that both sides run the very
// same SQL.
using namespace sqltext;

// A starts-with query without sort order, limit 10, as the store builds it.
const std::string kQueryLimit10Sql = std::string(kQueryPrefix) + kMatchClause + kLimitClause + "10";

constexpr int kBusyTimeoutMs = 20000;
constexpr int kScopeAll = 7;
// The order in which every store is filled.
constexpr unsigned kFillSeed = 20261226;

// The message belongs to the connection's latest call, so this has to run before another call on
// db replaces it.
[[noreturn]] void fail(sqlite3* db, const char* what) {
    throw std::runtime_error(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "no connection"));
}

// The SQL itself serves as the error label, so a failure names its statement. The caller owns the
// result and has to finalize it before closing db.
sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) fail(db, sql);
    return statement;
}

// SQLITE_STATIC makes SQLite keep the pointer instead of a copy: text must stay alive and
// unchanged until the statement has been stepped for the last time with this binding.
void bindText(sqlite3_stmt* statement, int position, const std::string& text) {
    sqlite3_bind_text(statement, position, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

void bindStaticText(sqlite3_stmt* statement, int position, const char* text) {
    sqlite3_bind_text(statement, position, text, -1, SQLITE_STATIC);
}

// Takes three positions in a row, so the next free one is first + 3: write binds its update's
// scope at 4 to 6 and goes on with the schema id at 7.
void bindScope(sqlite3_stmt* statement, int first) {
    bindStaticText(statement, first, kAppId);
    bindStaticText(statement, first + 1, kUserId);
    bindStaticText(statement, first + 2, kDeviceId);
}

// A row and the end of the statement both count as success; callers compare the result to tell a
// found row from none.
int step(sqlite3* db, sqlite3_stmt* statement) {
    const int result = sqlite3_step(statement);
    if (result != SQLITE_ROW && result != SQLITE_DONE) fail(db, "step");
    return result;
}

std::string columnText(sqlite3_stmt* statement, int column) {
    // The text is fetched before its byte count, because the fetch may convert the value and
    // change its length. The copy is needed since the pointer dies with the next step or reset.
    const unsigned char* text = sqlite3_column_text(statement, column);
    if (text == nullptr) return std::string();
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

// Relies on the SELECT texts giving key, text, type and version as columns 0 to 3;
// RawStore::version reads column 3 on the same assumption.
Row readRow(sqlite3_stmt* statement) {
    Row row;
    row.key = columnText(statement, 0);
    row.text = columnText(statement, 1);
    row.type = sqlite3_column_int(statement, 2);
    row.version = sqlite3_column_int(statement, 3);
    return row;
}

sqlite3* openConnection(const std::string& dir) {
    sqlite3* db = nullptr;
    const std::string path = dir + "/data.bin";
    // Without SQLITE_OPEN_CREATE a missing file is an error here, rather than a new empty
    // database.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
        SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and that handle has to be
        // closed too.
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path);
    }
    // A lock of another connection is waited for as the store's own
    // connections wait for it, and commits are as durable as theirs.
    busywait::install(db, kBusyTimeoutMs);
    if (sqlite3_exec(db, kSyncExtra, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, kSyncExtra);
    return db;
}

int lookUpSchema(sqlite3* db, sqlite3_stmt* select) {
    sqlite3_reset(select);
    bindStaticText(select, 1, kDomainId);
    bindStaticText(select, 2, kSchemaName);
    if (step(db, select) != SQLITE_ROW) fail(db, "schema not registered");
    // The id is copied out before the reset, which ends the read and invalidates the row's
    // columns.
    const int id = sqlite3_column_int(select, 0);
    sqlite3_reset(select);
    return id;
}

}  // namespace

RawStore::RawStore(const std::string& dir, bool writeAheadLog) : db(openConnection(dir)) {
    // The journal mode comes before any other work on the connection, because SQLite cannot change
    // it inside an open transaction.
    if (writeAheadLog) {
        for (const char* sql : {kSwitchToWal, kSyncFull, kLogSizeLimit})
            if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, sql);
        logspace::reserveLogSpace(db);
    }
    sqlite3_stmt* select = prepare(db, kSelectSchema);
    schemaId = lookUpSchema(db, select);
    sqlite3_finalize(select);
    selectKey = prepare(db, kSelectKey.single);
    selectAll = prepare(db, kSelectAll.single);
    sampleRows = prepare(db, kSampleSchemaRows.single);
    scanAll = prepare(db, kScanAllInRowOrder.single);
    update = prepare(db, kUpdate.single);
    insert = prepare(db, kInsert.single);
    query = prepare(db, kQueryLimit10Sql.c_str());
    begin = prepare(db, kBeginTransaction);
    commit = prepare(db, kCommitTransaction);
}

RawStore::~RawStore() {
    // Statements go first: sqlite3_close refuses with SQLITE_BUSY while one is still unfinalized.
    for (sqlite3_stmt* statement :
         {selectKey, selectAll, sampleRows, scanAll, update, insert, query, begin, commit})
        sqlite3_finalize(statement);
    sqlite3_close(db);
}

// An unknown key gives 0, the same as a stored version 0, so the first set of a key inserts it
// with version 0.
std::int32_t RawStore::version(const std::string& key) {
    sqlite3_reset(selectKey);
    bindScope(selectKey, 1);
    sqlite3_bind_int(selectKey, 4, schemaId);
    bindText(selectKey, 5, key);
    std::int32_t found = 0;
    if (step(db, selectKey) == SQLITE_ROW) found = sqlite3_column_int(selectKey, 3);
    sqlite3_reset(selectKey);  // ends the read at once, as stepping to the end would
    return found;
}

void RawStore::write(const std::string& key, const std::string& text, std::int32_t type,
                     std::int32_t version) {
    // The reset precedes the bindings because SQLite rejects a bind on a statement that has been
    // stepped and not reset.
    sqlite3_reset(update);
    bindText(update, 1, text);
    sqlite3_bind_int(update, 2, type);
    sqlite3_bind_int(update, 3, version);
    bindScope(update, 4);
    sqlite3_bind_int(update, 7, schemaId);
    bindText(update, 8, key);
    step(db, update);
    // The count covers rows the update matched, even if their values stay equal. So 0 means that
    // the key has no row yet, and only then does the insert run.
    if (sqlite3_changes(db) != 0) return;
    sqlite3_reset(insert);
    bindScope(insert, 1);
    sqlite3_bind_int(insert, 4, schemaId);
    bindText(insert, 5, key);
    bindText(insert, 6, text);
    sqlite3_bind_int(insert, 7, type);
    sqlite3_bind_int(insert, 8, version);
    step(db, insert);
}

void RawStore::set(const std::string& key, const std::string& text, std::int32_t type) {
    write(key, text, type, version(key));
}

void RawStore::changeSet(const std::vector<Pending>& pending) {
    sqlite3_reset(begin);
    step(db, begin);
    // Versions come from the caller, so no lookup runs here. The strings behind key and text must
    // live until their entry is written.
    for (const Pending& p : pending) write(*p.key, *p.text, p.type, p.version);
    sqlite3_reset(commit);
    step(db, commit);
}

void RawStore::get(const std::string& key, std::vector<Row>& out) {
    sqlite3_reset(selectKey);
    bindScope(selectKey, 1);
    sqlite3_bind_int(selectKey, 4, schemaId);
    bindText(selectKey, 5, key);
    // Appends to out and leaves it as it was when the key is absent.
    if (step(db, selectKey) == SQLITE_ROW) out.push_back(readRow(selectKey));
    sqlite3_reset(selectKey);
}

void RawStore::getAll(std::vector<Row>& out) {
    sqlite3_reset(sampleRows);
    bindScope(sampleRows, 1);
    sqlite3_bind_int(sampleRows, 4, schemaId);
    sqlite3_int64 rows = 0;
    sqlite3_int64 schemaRows = 0;
    if (step(db, sampleRows) == SQLITE_ROW) {
        rows = sqlite3_column_int64(sampleRows, 0);
        schemaRows = sqlite3_column_int64(sampleRows, 1);
    }
    sqlite3_reset(sampleRows);
    // With 300 sampled rows, 100 of this schema give 3 * 100 >= 300 and choose the scan, while 99
    // give 297 and choose selectAll. An empty sample would pass as 0 >= 0, hence the first test.
    // Both statements take the same four bindings.
    sqlite3_stmt* read = schemaRows > 0 && 3 * schemaRows >= rows ? scanAll : selectAll;
    sqlite3_reset(read);
    bindScope(read, 1);
    sqlite3_bind_int(read, 4, schemaId);
    while (step(db, read) == SQLITE_ROW) out.push_back(readRow(read));
    sqlite3_reset(read);
}

void RawStore::queryStartsWith(const std::string& prefix, std::vector<std::string>& keys) {
    // A named local, because the binding only points at it and it must last through the stepping
    // loop.
    const std::string pattern = prefix + "%";
    sqlite3_reset(query);
    bindScope(query, 1);
    sqlite3_bind_int(query, 4, schemaId);
    bindText(query, 5, pattern);
    while (step(db, query) == SQLITE_ROW) keys.push_back(columnText(query, 0));
    sqlite3_reset(query);
}

void RawStore::openAndClose(const std::string& dir) {
    sqlite3* db = openConnection(dir);
    std::vector<sqlite3_stmt*> statements;
    // The order matters for the first two: they are used below as statements[0] and statements[1].
    for (const char* sql : {kSelectSchema, kSelectMetadata, kInsertSchema,
                            kInsertMetadata, kSelectSchemaId})
        statements.push_back(prepare(db, sql));
    const int id = lookUpSchema(db, statements[0]);
    sqlite3_stmt* metadata = statements[1];
    sqlite3_bind_int(metadata, 1, id);
    int properties = 0;
    while (step(db, metadata) == SQLITE_ROW) ++properties;
    // A schema row without metadata means an incomplete store, so the run stops instead of timing
    // less work.
    if (properties == 0) fail(db, "schema without properties");
    for (const char* sql : {kInsert.single, kUpdate.single, kDeleteKey.single, kDeleteAll.single,
                            kSelectKey.single, kSelectAll.single, kSelectKeys.single})
        statements.push_back(prepare(db, sql));
    for (sqlite3_stmt* statement : statements) sqlite3_finalize(statement);
    sqlite3_close(db);
}

void createBaselineFile(const std::string& dir) {
    sqlite3* db = nullptr;
    const std::string path = dir + "/data.bin";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
        fail(db, "create");
    // The page size has to be set before the first table is written, as SQLite fixes it when the
    // database gets its content.
    std::vector<const char*> creation = {kPageSizePragma, kCacheSizePragma};
    creation.insert(creation.end(), std::begin(kCreationStatements), std::end(kCreationStatements));
    for (const char* sql : creation) {
        // Each text is prepared only after the earlier ones have run, since SQLite resolves table
        // names while preparing.
        sqlite3_stmt* statement = prepare(db, sql);
        step(db, statement);
        sqlite3_finalize(statement);
    }
    sqlite3_stmt* schema = prepare(db, kInsertSchema);
    for (int i = 1; i <= 3; ++i) bindStaticText(schema, i, "");
    bindStaticText(schema, 4, kDomainId);
    bindStaticText(schema, 5, kSchemaName);
    sqlite3_bind_int(schema, 6, kScopeAll);
    sqlite3_bind_int(schema, 7, 0);
    step(db, schema);
    sqlite3_finalize(schema);
    // Read before the metadata insert, which would replace the last rowid with its own.
    const int id = static_cast<int>(sqlite3_last_insert_rowid(db));
    sqlite3_stmt* metadata = prepare(db, kInsertMetadata);
    // The store keeps the properties it persists that the schema object was
    // made with; the benchmark schema names none, so only the strategy.
    sqlite3_bind_int(metadata, 1, id);
    bindStaticText(metadata, 2, "STORAGE_STRATEGY");
    bindStaticText(metadata, 3, "LOCAL");
    sqlite3_bind_int(metadata, 4, 1);
    step(db, metadata);
    sqlite3_finalize(metadata);
    sqlite3_close(db);
}

void populate(const std::string& dir, int keys, const Fill& fill) {
    if (keys == 0) return;
    sqlite3* db = openConnection(dir);
    sqlite3_stmt* select = prepare(db, kSelectSchema);
    const int id = lookUpSchema(db, select);
    sqlite3_finalize(select);
    // One transaction around all rows, so that the fill costs one commit instead of one per row.
    sqlite3_exec(db, kBeginTransaction, nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = prepare(db, kInsert.single);
    std::vector<int> order = shuffled(keys, kFillSeed);
    // Sorting the shuffled numbers brings back 0 to keys-1, and the zero-padded keys then arrive
    // in text order.
    if (fill.order == FillOrder::KeyOrder) std::sort(order.begin(), order.end());
    for (const int i : order) {
        // key and value are bound without a copy and live until the step of this iteration is
        // done; the next one resets and binds anew. There is no update first, so the keys must not
        // be in the store yet.
        const std::string key = keyOf("key-", i);
        const std::string value = fill.valueSize == 0 ? valueOf(i, 0) : sizedValue(i, 0, fill.valueSize);
        sqlite3_reset(insert);
        bindScope(insert, 1);
        sqlite3_bind_int(insert, 4, id);
        bindText(insert, 5, key);
        bindText(insert, 6, value);
        sqlite3_bind_int(insert, 7, 5);
        sqlite3_bind_int(insert, 8, 0);
        step(db, insert);
    }
    sqlite3_finalize(insert);
    if (sqlite3_exec(db, kCommitTransaction, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, "commit");
    sqlite3_close(db);
}

}  // namespace bench
