#include "sqlite/watch/WatchReader.h"

#include <sqlite3.h>

#include <cstring>
#include <iterator>

#include "persistence/dao/DaoExceptions.h"
#include "sqlite/SqlTexts.h"
#include "sqlite/toolkit/Connection.h"
#include "sqlite/toolkit/SQLiteErrors.h"

namespace {

constexpr std::int64_t kDefaultCopyLimit = 16 * 1024 * 1024;
constexpr char kErrorPrefix[] = "watch: ";
constexpr char kMainDatabase[] = "main";
constexpr char kInMemory[] = ":memory:";

// The file header: its size, and the offsets of the read and write format
// versions, which are 1 in the rollback journal and 2 in WAL mode.
constexpr std::int64_t kHeaderSize = 100;
constexpr int kReadVersionOffset = 18;
constexpr int kWriteVersionOffset = 19;
constexpr unsigned char kRollbackJournalVersion = 1;

// The one translation of SQLite failures of the watcher's reads.
int check(sqlite3* connection, int resultCode) {
    if (sqliteerror::isSuccess(resultCode)) return resultCode & 0xFF;
    const std::string message = kErrorPrefix + lastError(connection);
    throw _BaseDaoException(message.c_str());
}

Statement& prepared(sqlite3* connection, const char* sql, Statement& slot) {
    if (!slot) {
        slot = Statement(connection);
        check(connection, slot.prepareQuietly(sql));
    }
    return slot.reset();
}

void bindText(sqlite3* connection, Statement& statement, int position, const std::string& text) {
    check(connection, statement.bindQuietly(position, text));
}

// Appends column's bytes with their length in front.
void appendColumn(std::string& out, const Statement& statement, int column) {
    std::size_t size = 0;
    const char* bytes = statement.blobData(column, size);
    const std::uint32_t length = static_cast<std::uint32_t>(size);
    out.append(reinterpret_cast<const char*>(&length), sizeof length);
    if (length != 0) out.append(bytes, length);
}

void appendInteger(std::string& out, std::int32_t value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Reads what appendColumn and appendInteger wrote, in the same order.
class Unpacker {
public:
    explicit Unpacker(const std::string& bytes) : next_(bytes.data()) {}
    std::string text() {
        const std::uint32_t length = fixed<std::uint32_t>();
        std::string out(next_, length);
        next_ += length;
        return out;
    }
    template <typename T>
    T fixed() {
        T value;
        std::memcpy(&value, next_, sizeof value);
        next_ += sizeof value;
        return value;
    }

private:
    const char* next_;
};

// A buffer of SQLite's allocator, freed unless handed over.
struct SQLiteFree {
    void operator()(void* bytes) const noexcept { sqlite3_free(bytes); }
};
using SQLiteBuffer = std::unique_ptr<unsigned char, SQLiteFree>;

}  // namespace

WatchReader::WatchReader(const std::string& path) : copyLimit_(kDefaultCopyLimit) {
    check(connection_.get(), openConnection(path, ConnectionUse::Watcher, connection_));
    dataVersion_.arm(connection_.get());
}

bool WatchReader::changedSinceLastLook() { return dataVersion_.changedSinceLastLook(); }

void WatchReader::begin() {
    end();
    sqlite3* connection = connection_.get();
    read_.emplace(connection, nullptr);
    if (!read_->beginQuietly()) check(connection, SQLITE_ERROR);
    try {
        // The first read takes the lock (and rolls back a hot journal first),
        // so the state of the file that the scans read is fixed from here on.
        Statement& lock = prepared(connection, sqltext::kTakeReadLock, readLock_);
        check(connection, lock.stepQuietly());
        lock.reset();
    } catch (...) {
        read_->endQuietly();
        throw;
    }
    if (copyLimit_ > 0 && copyFile()) read_->endQuietly();
}

bool WatchReader::copyFile() {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(connection_.get(), kMainDatabase, SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr)
        return false;
    sqlite3_int64 size = 0;
    if (file->pMethods->xFileSize(file, &size) != SQLITE_OK || size < kHeaderSize || size > copyLimit_)
        return false;
    SQLiteBuffer bytes(static_cast<unsigned char*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(size))));
    if (!bytes || file->pMethods->xRead(file, bytes.get(), static_cast<int>(size), 0) != SQLITE_OK) return false;
    if (bytes.get()[kReadVersionOffset] != kRollbackJournalVersion ||
        bytes.get()[kWriteVersionOffset] != kRollbackJournalVersion)
        return false;
    SQLiteConnection copy;
    if (openConnection(kInMemory, ConnectionUse::MemoryCopy, copy) != SQLITE_OK) return false;
    // SQLite owns the bytes from here on, whether the call succeeds or not.
    const int loaded = sqlite3_deserialize(copy.get(), kMainDatabase, bytes.release(), size, size,
                                           SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY);
    if (loaded != SQLITE_OK) return false;
    copy_ = std::move(copy);
    return true;
}

void WatchReader::end() noexcept {
    copySingleScan_.finalize();
    copyMultiScan_.finalize();
    copy_.reset();
    if (read_) read_->endQuietly();
    read_.reset();
}

SchemaRows byKey(ScannedRows&& rows) {
    SchemaRows keyed;
    Unpacker in(rows.bytes);
    // The rows come in key order, so each new key goes at the end.
    for (std::size_t n = 0; n < rows.count; ++n) {
        std::string key = in.text();
        StoredValue value;
        value.text = in.text();
        value.type = in.fixed<std::int32_t>();
        value.version = in.fixed<std::int32_t>();
        auto slot = keyed.empty() ? keyed.end() : std::prev(keyed.end());
        if (slot == keyed.end() || slot->first != key)
            slot = keyed.emplace_hint(keyed.end(), std::move(key), std::vector<StoredValue>());
        slot->second.push_back(std::move(value));
    }
    rows.bytes.clear();
    rows.count = 0;
    return keyed;
}

ScannedRows WatchReader::scan(const ScanScope& scope) {
    const bool fromCopy = static_cast<bool>(copy_);
    sqlite3* connection = fromCopy ? copy_.get() : connection_.get();
    Statement& slot = fromCopy ? (scope.multiValued ? copyMultiScan_ : copySingleScan_)
                               : (scope.multiValued ? multiScan_ : singleScan_);
    // Along the index, in key order: a read in row order would sort every row
    // of the schema first.
    Statement& statement = prepared(connection, sqltext::kSelectAllByKey.of(scope.multiValued), slot);
    bindText(connection, statement, 1, scope.appId);
    bindText(connection, statement, 2, scope.userId);
    bindText(connection, statement, 3, scope.deviceId);
    check(connection, statement.bindQuietly(4, scope.schemaId));
    ScannedRows rows;
    while (check(connection, statement.stepQuietly()) == SQLITE_ROW) {
        if (statement.isNull(0)) continue;
        appendColumn(rows.bytes, statement, 0);
        appendColumn(rows.bytes, statement, 1);
        appendInteger(rows.bytes, statement.integer(2));
        appendInteger(rows.bytes, statement.integer(3));
        ++rows.count;
    }
    statement.reset();
    return rows;
}
