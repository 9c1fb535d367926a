// Reads of SQLiteDaoImpl: get with the read cache, the whole schema, its keys.

#include <sqlite3.h>

#include "serialization/TypedValueCodec.h"
#include "sqlite/SqlTexts.h"
#include "sqlite/dao/SQLiteDaoImpl.h"
#include "sqlite/toolkit/Connection.h"

namespace {

// The page cache that a new file asks for (10000 pages of 2048 bytes), about.
// A visit of all records whose texts exceed it holds a result larger than the
// cache, and gives the cache back (visitRecords), and again after each further
// eighth of it.
constexpr std::size_t kPageCacheBytes = 10000 * 2048;
constexpr std::size_t kReleaseEvery = kPageCacheBytes / 8;

}  // namespace

void SQLiteDaoImpl::readRecord(Statement& statement, const char* key, std::size_t keySize,
                              DaoRecord& record) {
    record.key.assign(key, keySize);
    record.value.clear();
    std::size_t size = 0;
    const char* value = statement.textData(1, size);
    typedvalue::appendJoined(record.value, value, size, rowTypeCode(statement));
    record.version = statement.integer(3);
}

void SQLiteDaoImpl::readRecords(Statement& statement, std::vector<DaoRecord>& records) {
    // Each record is made straight from its row: the value is joined from the
    // column's bytes into the record, and nothing is copied twice.
    std::vector<DaoRecord> found;
    const char* key = nullptr;
    std::size_t keySize = 0;
    while (statement.nextRow(key, keySize)) {
        found.emplace_back();
        readRecord(statement, key, keySize, found.back());
    }
    records.swap(found);
}

void SQLiteDaoImpl::readKey(const std::string& key, std::vector<DaoRecord>& records) {
    const BorrowedBindings borrowed(selectKeyStatement);
    forScope(selectKeyStatement).bindBorrowed(5, key);
    readRecords(selectKeyStatement, records);
}

bool SQLiteDaoImpl::get(const std::string& key, std::vector<DaoRecord>& records) {
    std::lock_guard<std::mutex> guard(operationMutex);
    checkOwnFile();
    if (!cachedReads) {
        readKey(key, records);
        return true;
    }
    if (const std::vector<DaoRecord>* cached = cachedReads.find(key)) {
        records = *cached;
        return true;
    }
    readKey(key, records);
    cachedReads.put(key, records);
    return true;
}

std::int32_t SQLiteDaoImpl::currentVersion(const std::string& key) {
    std::lock_guard<std::mutex> guard(operationMutex);
    checkOwnFile();
    if (cachedReads) {
        if (const std::vector<DaoRecord>* cached = cachedReads.find(key))
            return cached->empty() ? 0 : cached->front().version;
    }
    // The rows that readRecords reads, every column of them read as it reads
    // it but the value, which nobody would read.
    const BorrowedBindings borrowed(selectKeyStatement);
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
    std::size_t nextRelease = kPageCacheBytes;
    const char* key = nullptr;
    std::size_t keySize = 0;
    while (statement.nextRow(key, keySize)) {
        readRecord(statement, key, keySize, record);
        if (pages == PageCacheUse::ReleaseWhenOutgrown) {
            handedOut += record.key.size() + record.value.size();
            // Once the texts handed out outweigh the cache, the cache goes
            // back to the heap, where the caller's result grows. Read along
            // the key index, SQLite has sorted the rows before the first one
            // came out, so no page is read again and the cache stays empty;
            // in one pass over the table each page is read once and not
            // again during this visit, so what the cache refills with goes
            // back after each further eighth.
            if (handedOut >= nextRelease) {
                releaseMemory(connection.get());
                nextRelease = handedOut + kReleaseEvery;
            }
        }
        visit(record);
    }
}

SQLiteDaoImpl::TableSample SQLiteDaoImpl::sampleTable() {
    // Only a choice of the way to read: where the sample cannot be read (a
    // busy or damaged file, a missing table), the schema is read by getAll's
    // own statement, whose failures are then the read's.
    TableSample sample;
    if (!prepareQuietly(sqltext::kSampleSchemaRows.of(isMultiValued()), sampleRowsStatement)) return sample;
    forScope(sampleRowsStatement);
    if (sampleRowsStatement.stepQuietly() == SQLITE_ROW) {
        const std::int64_t rows = sampleRowsStatement.integer64(0);
        const std::int64_t schemaRows = sampleRowsStatement.integer64(1);
        const std::int64_t probes = sampleRowsStatement.integer64(2);
        const std::int64_t span = sampleRowsStatement.integer64(3);
        sample.schemaFillsTable = schemaRows > 0 && 3 * schemaRows >= rows;
        if (probes > 0 && span > 0)
            sample.expectedRecords = static_cast<std::size_t>(schemaRows * span / probes);
    }
    sampleRowsStatement.reset();
    return sample;
}

void SQLiteDaoImpl::visitAll(const Visitor& visit, std::size_t* expected) {
    std::lock_guard<std::mutex> guard(operationMutex);
    checkOwnFile();
    // Both ways give the rows in the order they were added. Along the key
    // index each row is looked up by its id (rows added in another order than
    // their keys lie anywhere in the table), then SQLite sorts them; one pass
    // over the table reads them as they lie, but reads the other schemas'
    // rows too.
    const TableSample sample = sampleTable();
    if (expected != nullptr) *expected = sample.expectedRecords;
    if (!sample.schemaFillsTable) {
        forScope(selectAllStatement);
        visitRecords(selectAllStatement, visit, PageCacheUse::ReleaseWhenOutgrown);
        return;
    }
    prepareStatement(sqltext::kScanAllInRowOrder.of(isMultiValued()), scanAllStatement);
    forScope(scanAllStatement);
    // A caller that keeps nothing leaves the heap as it was: the cache stays.
    visitRecords(scanAllStatement, visit,
                 expected != nullptr ? PageCacheUse::ReleaseWhenOutgrown : PageCacheUse::Keep);
}

bool SQLiteDaoImpl::getAll(std::vector<DaoRecord>& records) {
    std::lock_guard<std::mutex> guard(operationMutex);
    checkOwnFile();
    forScope(selectAllStatement);
    readRecords(selectAllStatement, records);
    return true;
}

bool SQLiteDaoImpl::getAllKeys(std::vector<DaoRecord>& records) {
    std::lock_guard<std::mutex> guard(operationMutex);
    checkOwnFile();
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

bool SQLiteDaoImpl::exist(const std::string& key, bool& exists) {
    std::vector<DaoRecord> found;
    const bool served = get(key, found);
    exists = !found.empty();
    return served;
}

