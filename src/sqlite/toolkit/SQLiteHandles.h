#pragma once

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

// Owning handles for SQLite objects. A connection is closed and a statement
// finalized when its handle goes; neither deleter ever throws.
struct SQLiteConnectionCloser {
    void operator()(sqlite3* connection) const noexcept;
};

struct SQLiteStatementFinalizer {
    void operator()(sqlite3_stmt* statement) const noexcept;
};

using SQLiteConnection = std::unique_ptr<sqlite3, SQLiteConnectionCloser>;
using SQLiteStatement = std::unique_ptr<sqlite3_stmt, SQLiteStatementFinalizer>;
