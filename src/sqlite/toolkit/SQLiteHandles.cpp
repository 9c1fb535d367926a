/*
 * Hands SQLite's objects back, ignoring the result codes; statements must go before their
 * connection.
 */
#include "sqlite/toolkit/SQLiteHandles.h"

#include <sqlite3.h>

void SQLiteConnectionCloser::operator()(sqlite3* connection) const noexcept {
    sqlite3_close(connection);
}

void SQLiteStatementFinalizer::operator()(sqlite3_stmt* statement) const noexcept {
    sqlite3_finalize(statement);
}
