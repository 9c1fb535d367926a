#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "persistence/dao/DAOCommand.h"
#include "persistence/dao/DaoTypes.h"
#include "sqlite/SQLiteDaoImpl.h"
#include "support/TestSupport.h"

namespace sqlitetest {

// A connection of its own to a database file, to look at rows behind the DAO.
class RawDb {
public:
    explicit RawDb(const std::string& path, int flags = SQLITE_OPEN_READWRITE);
    ~RawDb();
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    sqlite3* get() const { return db_; }
    void exec(const std::string& sql);
    std::int64_t integer(const std::string& sql);
    // First column of every row, as bytes (NULL as "<null>").
    std::vector<std::string> column(const std::string& sql);

private:
    sqlite3* db_ = nullptr;
};

// A context for a local schema with app id "app".
DaoContext localContext(const std::string& name, PropertyMap properties = {});

std::unique_ptr<SQLiteDaoImpl> makeDao(DaoContext& context, DaoStatus status = DAO_OK);

DAOCommand setCommand(const std::string& key, const std::string& value, std::int32_t version = 1);
DAOCommand removeCommand(const std::string& key);
DAOCommand removeAllCommand();

// Records the transaction statements (BEGIN, COMMIT, ROLLBACK) run on a
// connection from now on, until destroyed.
class TransactionTrace {
public:
    explicit TransactionTrace(sqlite3* connection);
    ~TransactionTrace();
    TransactionTrace(const TransactionTrace&) = delete;
    TransactionTrace& operator=(const TransactionTrace&) = delete;

    const std::vector<std::string>& statements() const { return statements_; }

private:
    static int onTrace(unsigned type, void* self, void* statement, void* text);
    sqlite3* connection_;
    std::vector<std::string> statements_;
};

// The line form of the DAO's log entries.
std::string daoLine(int line, const std::string& message);

}  // namespace sqlitetest
