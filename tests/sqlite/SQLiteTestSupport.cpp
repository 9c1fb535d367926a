/*
 * Gives the SQLite tests a second way into a database file, builders for DAO contexts and
 * commands, and a recorder of transaction statements. RawDb opens its own connection, so its
 * queries show what the file holds and not what a DAO answers, and its failures are
 * std::runtime_error, distinct from the DAO exceptions under test. TransactionTrace hooks a
 * connection it does not own, which has to outlive it.
 */
#include "SQLiteTestSupport.h"

#include <stdexcept>

#include "persistence/platform/LogService.h"

namespace sqlitetest {

RawDb::RawDb(const std::string& path, int flags) {
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // SQLite normally hands out a handle even when the open fails. Its message must be copied
        // before the close, and the close must happen here because the destructor does not run
        // when a constructor throws.
        const std::string error = sqlite3_errmsg(db_);
        sqlite3_close(db_);
        throw std::runtime_error("raw open failed: " + error);
    }
    // Waits up to five seconds for a lock held by another connection instead of failing at once
    // with SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 5000);
}

RawDb::~RawDb() { sqlite3_close(db_); }

void RawDb::exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error != nullptr ? error : "";
        sqlite3_free(error);
        throw std::runtime_error("raw exec failed: " + text + " in " + sql);
    }
}

std::int64_t RawDb::integer(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("raw prepare failed: ") + sqlite3_errmsg(db_));
    // Stays -1 when the query yields no row, which keeps "no row" apart from a count of 0. A NULL
    // in the column reads as 0.
    std::int64_t value = -1;
    if (sqlite3_step(statement) == SQLITE_ROW) value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
}

std::vector<std::string> RawDb::column(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("raw prepare failed: ") + sqlite3_errmsg(db_));
    std::vector<std::string> values;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // The text is fetched before its size, so that the byte count is that of the converted
        // text. The explicit length keeps zero bytes inside a value.
        const auto* text = sqlite3_column_text(statement, 0);
        values.push_back(text == nullptr ? std::string("<null>")
                                         : std::string(reinterpret_cast<const char*>(text),
                                                       sqlite3_column_bytes(statement, 0)));
    }
    sqlite3_finalize(statement);
    return values;
}

DaoContext localContext(const std::string& name, PropertyMap properties) {
    DaoContext context;
    context.appId = "app";
    context.schemaName = name;
    context.domainId = "7";
    // Only fills a gap: a STORAGE_STRATEGY passed by the caller wins.
    if (properties.find("STORAGE_STRATEGY") == properties.end())
        properties["STORAGE_STRATEGY"] = "LOCAL";
    context.properties = properties;
    return context;
}

std::unique_ptr<SQLiteDaoImpl> makeDao(DaoContext& context, DaoStatus status) {
    return std::make_unique<SQLiteDaoImpl>(context, status);
}

DAOCommand setCommand(const std::string& key, const std::string& value, std::int32_t version) {
    DAOCommand command;
    command.type = DAOCommand::SET;
    command.key = key;
    command.value = value;
    command.version = version;
    return command;
}

DAOCommand removeCommand(const std::string& key) {
    DAOCommand command;
    command.type = DAOCommand::REMOVE;
    command.key = key;
    return command;
}

DAOCommand removeAllCommand() {
    DAOCommand command;
    command.type = DAOCommand::REMOVE_ALL;
    return command;
}

TransactionTrace::TransactionTrace(sqlite3* connection) : connection_(connection) {
    // A connection has one trace callback, so a second trace on the same connection would replace
    // this one.
    sqlite3_trace_v2(connection_, SQLITE_TRACE_STMT,
                     &TransactionTrace::onTrace, this);
}

TransactionTrace::~TransactionTrace() { sqlite3_trace_v2(connection_, 0, nullptr, nullptr); }

int TransactionTrace::onTrace(unsigned type, void* self, void* /*statement*/, void* text) {
    if (type != SQLITE_TRACE_STMT || text == nullptr) return 0;
    const std::string sql = static_cast<const char*>(text);
    // Matches only at the start of the text and in upper case: "BEGIN IMMEDIATE" is recorded
    // whole, "begin" is not.
    for (const char* word : {"BEGIN", "COMMIT", "ROLLBACK"})
        if (sql.rfind(word, 0) == 0) static_cast<TransactionTrace*>(self)->statements_.push_back(sql);
    return 0;
}

std::string daoLine(int line, const std::string& message) {
    return LogService::format("SQLiteDaoImpl", line, message);
}

}  // namespace sqlitetest
