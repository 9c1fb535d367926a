#pragma once

#include <cstdint>
#include <array>
#include <vector>

#include "persistence/dao/DAOCommand.h"
#include "persistence/dao/DaoTypes.h"
#include "sqlite/SQLiteHandles.h"

// The part of a DAO that appends its committed change sets to the change log
// (ChangeLogSql.h) while the file has one. Belongs to one DAO and its
// connection; used only inside the DAO's change set, under its lock.
//
// Whether the log exists is read from the file once, then again only when one
// of the DAO's write statements has been prepared anew by SQLite, which any
// change of the file's tables (the creation of the log among them) causes: a
// file without a log costs a few counter reads per change set.
//
// Failures throw _BaseDaoException with SQLite's message.
class ChangeLogWriter {
public:
    using Statements = std::array<sqlite3_stmt*, 4>;

    // Whether change sets are logged, as far as the connection has seen.
    // statements are the DAO's write statements.
    bool expected(sqlite3* connection, const Statements& statements);
    // After the commands of a change set have run on connection (inside its
    // transaction, or after its one statement committed): appends one row per
    // command when the file has a log. Returns whether it did.
    bool record(sqlite3* connection, const DaoContext& context, const std::vector<DAOCommand>& commands,
                const Statements& statements);
    // Finalizes the statements; due before the connection is closed.
    void release() noexcept;

private:
    void refresh(sqlite3* connection, const Statements& statements);

    bool known_ = false;
    bool present_ = false;
    std::int64_t reprepares_ = 0;
    SQLiteStatement nextSeq_;
    SQLiteStatement insert_;
    SQLiteStatement prune_;
};
