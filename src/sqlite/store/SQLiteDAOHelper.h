#pragma once

#include <string>

#include "sqlite/toolkit/SQLiteHandles.h"

// Creates database files and their tables. Holds no state.
class SQLiteDAOHelper {
public:
    SQLiteDAOHelper() = delete;

    // Creates (or opens) the file at path, sets its page size and default
    // cache size, creates the tables and indexes, and returns the connection,
    // owned by the caller. The busy time-out is set before the first
    // statement, so a creation that races with another process waits for its
    // lock instead of failing. Throws _BaseDaoException after its log line; a
    // file that the failed creation already made stays on disk.
    static SQLiteConnection createDB(const std::string& path);

    // Creates the tables and indexes that connection lacks. With ignoreErrors
    // clear, a failure closes the connection (connection becomes null), logs
    // and throws _BaseDaoException; the later statements are not run. With
    // ignoreErrors set, failing statements are skipped silently and the
    // connection stays open.
    static void createDB(SQLiteConnection& connection, bool ignoreErrors);
};
