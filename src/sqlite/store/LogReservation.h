#pragma once

#include <sqlite3.h>

// The space of a write-ahead log, reserved once when a connection starts to
// use it.
//
// SQLite deletes the log when its last connection closes, and a new log grows
// frame by frame: each commit then extends the file, and its sync has to
// commit the file system's own journal for the new size as well as the frame.
// Between two automatic checkpoints the log reaches a size that depends only
// on the page size; once it is there, SQLite starts again at its beginning
// and commits overwrite blocks the file already has, so a sync writes data
// only. reserveLogSpace gives the log that size at once: SQLite extends it by
// writing into every new block (its size hint, with a chunk size set on the
// log), and the space is synced once, here, instead of a little at each of
// the first thousand commits.
//
// What the log holds is not touched: the new space lies past its end, where
// SQLite looks for no frame (a log that ends in blocks of zeros is what SQLite
// itself leaves behind after a restart). The extension happens inside a write
// transaction, so no other connection appends a frame meanwhile. The size
// stays below the limit that a checkpoint cuts a log back to, so the space is
// kept for as long as the log exists.
//
// The benchmark's raw SQLite side reserves its log the same way (it builds
// this file and the toolkit's with it).
namespace logspace {

// The automatic checkpoint's threshold in pages (SQLite's default, which the
// store keeps) and the size of a frame's header.
inline constexpr sqlite3_int64 kCheckpointPages = 1000;
inline constexpr sqlite3_int64 kFrameHeader = 24;
inline constexpr sqlite3_int64 kLogHeader = 32;
// The log grows in steps of this size when reserved.
inline constexpr int kChunkBytes = 64 * 1024;
// The most that is ever reserved: the size a checkpoint cuts a log back to
// (sqltext::kLogSizeLimit), so that the reserved space is never cut off again.
inline constexpr sqlite3_int64 kMaxReserved = 4 * 1024 * 1024;

// The size of a log that holds a checkpoint's worth of frames of pageSize
// bytes, rounded up to whole chunks, at most kMaxReserved.
inline sqlite3_int64 reservedSize(sqlite3_int64 pageSize) {
    const sqlite3_int64 needed = kLogHeader + kCheckpointPages * (pageSize + kFrameHeader);
    const sqlite3_int64 chunks = (needed + kChunkBytes - 1) / kChunkBytes;
    const sqlite3_int64 size = chunks * kChunkBytes;
    return size < kMaxReserved ? size : kMaxReserved;
}

// The log file of connection's main database, or null while it is not open.
inline sqlite3_file* logFileOf(sqlite3* connection) {
    sqlite3_file* log = nullptr;
    if (sqlite3_file_control(connection, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK ||
        log == nullptr || log->pMethods == nullptr)
        return nullptr;
    return log;
}

// Reserves the log of connection's main database, which must be in WAL mode.
// Returns the size of the log file afterwards, or -1 when it could not be
// looked at (the connection is busy elsewhere, its file system has no log
// file, ...): the log then grows as it would anyway. Never throws; a failure
// leaves the log and the data as they were.
sqlite3_int64 reserveLogSpace(sqlite3* connection);

}  // namespace logspace
