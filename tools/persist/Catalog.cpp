/*
 * Reads the registered schemas directly from the SQLite tables of the database file. readSchemas
 * opens the file read-only, builds one SchemaInfo per schema row, then attaches the property rows
 * to them by id. Smart pointers own the connection and the statements, and a failed open, prepare
 * or step leaves as a ToolError with kExitFailure.
 */
#include "Catalog.h"

#include <algorithm>
#include <memory>

#include <sqlite3.h>

#include "Store.h"

namespace persist {
namespace {

const char* const kDatabaseFileName = "data.bin";
const char* const kSelectSchemas =
    "SELECT id, domain_id, name, scope_type FROM schemas_v2 ORDER BY id;";
const char* const kSelectProperties =
    "SELECT schema_id, key_col, value_col FROM schema_metadata_v2 ORDER BY schema_id, key_col;";

struct ConnectionCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// The text is fetched before its size because sqlite3_column_text may convert the value, and the
// size must be that of the converted form. A NULL column gives an empty string; the explicit size
// keeps embedded zero bytes.
std::string columnText(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    const int size = sqlite3_column_bytes(statement, column);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size)) : std::string();
}

// Call it while db is still open and before another call on it: sqlite3_errmsg describes the
// latest failure. The message is copied into the exception before unwinding closes the connection.
[[noreturn]] void fail(sqlite3* db, const std::string& path) {
    throw ToolError(kExitFailure, "cannot read " + path + ": " + sqlite3_errmsg(db));
}

Statement prepare(sqlite3* db, const char* sql, const std::string& path) {
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    Statement statement(raw);
    if (rc != SQLITE_OK) fail(db, path);
    return statement;
}

}  // namespace

std::vector<SchemaInfo> readSchemas(const std::string& folder) {
#ifdef _WIN32
    // One kind of separator in what the tool shows, as the library does.
    std::string path = folder + "\\" + kDatabaseFileName;
    std::replace(path.begin(), path.end(), '/', '\\');
#else
    const std::string path = folder + "/" + kDatabaseFileName;
#endif
    sqlite3* raw = nullptr;
    // Without the create flag a missing file is an error, not a new empty database.
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // SQLite usually hands out a connection even when the open fails, so it gets its owner before
    // rc is checked. It is null only when memory ran out, and then there is no connection to ask
    // for a message.
    Connection db(raw);
    if (rc != SQLITE_OK) {
        if (!db) throw ToolError(kExitFailure, "cannot open " + path);
        fail(db.get(), path);
    }

    std::vector<SchemaInfo> schemas;
    Statement select = prepare(db.get(), kSelectSchemas, path);
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
        SchemaInfo info;
        info.id = sqlite3_column_int64(select.get(), 0);
        info.domain = columnText(select.get(), 1);
        info.name = columnText(select.get(), 2);
        info.scopeType = sqlite3_column_int(select.get(), 3);
        schemas.push_back(std::move(info));
    }
    // The loop ends on an error as well as on the last row; without this check a partial list
    // would pass for a complete one.
    if (step != SQLITE_DONE) fail(db.get(), path);

    Statement properties = prepare(db.get(), kSelectProperties, path);
    while ((step = sqlite3_step(properties.get())) == SQLITE_ROW) {
        const long long id = sqlite3_column_int64(properties.get(), 0);
        // A property row whose schema_id matches no schema is skipped: with schemas 1 and 3, a row
        // for 2 adds nothing.
        for (SchemaInfo& info : schemas)
            if (info.id == id) info.properties[columnText(properties.get(), 1)] = columnText(properties.get(), 2);
    }
    if (step != SQLITE_DONE) fail(db.get(), path);
    return schemas;
}

}  // namespace persist
