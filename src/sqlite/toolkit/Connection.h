#pragma once

#include <string>

#include "sqlite/toolkit/SQLiteHandles.h"

// Who a connection is for. Each use opens with its own flags and waits its
// own way for a lock that another connection holds:
//
//   use           flags                              waiting for a lock
//   Store         read-write, serialized             the store's busy handler (BusyWait.h), 20 s
//   NewStore      as Store, creating a missing file  as Store
//   Watcher       read-write, one thread (no mutex)  SQLite's own handler, 2 s
//   ReadOnlyLook  read-only                          SQLite's own handler, 20 s
//   MemoryCopy    read-write, one thread (no mutex)  none: nothing else opens it
enum class ConnectionUse { Store, NewStore, Watcher, ReadOnlyLook, MemoryCopy };

// How long a connection of the store, or a look at its file, waits for a
// lock that another connection holds.
inline constexpr int kStoreBusyTimeoutMs = 20000;

// The one open of a database file (or of ":memory:"). connection adopts
// whatever SQLite made before the result is looked at, so a failed open is
// closed too; on success it waits for locks as its use says. Returns SQLite's
// result code; writes no log line and throws nothing.
int openConnection(const std::string& path, ConnectionUse use, SQLiteConnection& connection);

// SQLite's message about connection's last failure ("out of memory" without
// a connection).
std::string lastError(sqlite3* connection);

// SQLite's English text for a result code.
std::string resultText(int resultCode);

// The operating system's error number of connection's last failure, 0 when
// there is none.
int systemErrorOf(sqlite3* connection);

// Whether connection is inside a transaction (not in autocommit mode).
bool inTransaction(sqlite3* connection) noexcept;

// Whether connection's main database is read-only.
bool isReadOnly(sqlite3* connection) noexcept;

// The journal mode of connection's main database as SQLite names it ("wal",
// "delete", ...), empty when it cannot be read.
std::string journalModeOf(sqlite3* connection);

// Whether connection's main database is in write-ahead-log mode.
bool usesWriteAheadLog(sqlite3* connection);

// Gives back as much of connection's page cache as it can.
void releaseMemory(sqlite3* connection) noexcept;
