#include "sqlite/store/LogReservation.h"

#include "sqlite/SqlTexts.h"
#include "sqlite/toolkit/Connection.h"
#include "sqlite/toolkit/Statement.h"
#include "sqlite/toolkit/Transaction.h"

namespace logspace {
namespace {

// The page size of connection's main database, 0 when it cannot be read.
sqlite3_int64 pageSizeOf(sqlite3* connection) {
    Statement pageSize(connection);
    if (pageSize.prepareQuietly(sqltext::kReadPageSize) != SQLITE_OK ||
        pageSize.stepQuietly() != SQLITE_ROW)
        return 0;
    return pageSize.integer64(0);
}

// Extends the log to wanted bytes, inside the write transaction that the
// caller holds; its size afterwards, or -1.
sqlite3_int64 extendLog(sqlite3* connection, sqlite3_int64 wanted) {
    sqlite3_int64 size = 0;
    sqlite3_file* log = logFileOf(connection);
    if (log == nullptr || log->pMethods->xFileSize(log, &size) != SQLITE_OK) return -1;
    if (size >= wanted) return size;
    int chunk = kChunkBytes;
    if (log->pMethods->xFileControl(log, SQLITE_FCNTL_CHUNK_SIZE, &chunk) != SQLITE_OK ||
        log->pMethods->xFileControl(log, SQLITE_FCNTL_SIZE_HINT, &wanted) != SQLITE_OK ||
        log->pMethods->xSync(log, SQLITE_SYNC_NORMAL) != SQLITE_OK ||
        log->pMethods->xFileSize(log, &size) != SQLITE_OK)
        return -1;
    return size;
}

}  // namespace

sqlite3_int64 reserveLogSpace(sqlite3* connection) {
    if (inTransaction(connection)) return -1;  // inside a caller's transaction
    const sqlite3_int64 pageSize = pageSizeOf(connection);
    if (pageSize <= 0) return -1;
    const sqlite3_int64 wanted = reservedSize(pageSize);
    sqlite3_int64 size = 0;
    // A log that has its size already needs no write lock. (Should another
    // program empty it right after this look, the log just grows again.)
    if (sqlite3_file* open = logFileOf(connection))
        if (open->pMethods->xFileSize(open, &size) == SQLITE_OK && size >= wanted) return size;
    Transaction transaction(connection, nullptr);
    if (!transaction.beginQuietly(Transaction::Mode::Immediate)) return -1;
    const sqlite3_int64 reserved = extendLog(connection, wanted);
    // The transaction wrote no page, so its commit writes nothing to the log.
    transaction.endQuietly();
    return reserved;
}

}  // namespace logspace
