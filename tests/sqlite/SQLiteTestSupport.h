#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "persistence/dao/DAOCommand.h"
#include "persistence/dao/DaoTypes.h"
#include "sqlite/dao/SQLiteDaoImpl.h"
#include "sqlite/toolkit/Statement.h"
#include "support/TestSupport.h"

// The tests' view of a DAO's internals: its connection, settled context and
// path, and the statement primitives, whose error translation the tests check.
class SQLiteDaoImplTestPeer {
public:
    static sqlite3* connection(const SQLiteDaoImpl& dao) { return dao.connection.get(); }
    static const DaoContext& context(const SQLiteDaoImpl& dao) { return dao.context; }
    static const std::string& path(const SQLiteDaoImpl& dao) { return dao.dbPath; }
    // The read cache, null when the settings ask for none.
    static const ReadCache* cache(const SQLiteDaoImpl& dao) { return dao.cachedReads.cache(); }
    // The cache's check for other connections' commits.
    static const DataVersion& dataVersion(const SQLiteDaoImpl& dao) { return dao.cachedReads.version(); }
    // An empty statement of the DAO's connection.
    static Statement emptyStatement(const SQLiteDaoImpl& dao) {
        return Statement(dao.connection.get(), dao.log);
    }

    static bool prepareStatement(SQLiteDaoImpl& dao, const char* sql, Statement& slot) {
        return dao.prepareStatement(sql, slot);
    }
    // The toolkit's translations, on the DAO's connection and log.
    static void checkBind(SQLiteDaoImpl& dao, int resultCode) {
        ::checkBind(dao.connection.get(), resultCode);
    }
    static int executeStatement(SQLiteDaoImpl& /*dao*/, Statement& statement) {
        return statement.step();
    }
    static std::vector<DictionaryRow> readRows(SQLiteDaoImpl& dao, Statement& statement) {
        return dao.readRows(statement);
    }
    // What the DAO does when a statement finds its file damaged.
    static void replaceDamagedFile(SQLiteDaoImpl& dao) { dao.replaceDamagedFile(); }
    static int executeStringCommand(SQLiteDaoImpl& dao, const char* sql) {
        return ::executeStringCommand(dao.connection.get(), dao.log, sql);
    }
    static std::string buildQueryText(bool multiValued, std::int32_t sortOrder, std::uint32_t limit) {
        return SQLiteDaoImpl::buildQueryText(multiValued, sortOrder, limit);
    }
    static std::string buildQueryPattern(const std::string& key, std::int32_t kind) {
        return SQLiteDaoImpl::buildQueryPattern(key, kind);
    }
    // The rows a watch of the DAO's schema reads.
    static ScanScope watchScope(const SQLiteDaoImpl& dao) { return dao.watchScope(); }
    // The keys of a query as its own statement gives them, never walked.
    static std::vector<std::string> statementQuery(SQLiteDaoImpl& dao, const std::string& text,
                                                   std::int32_t kind, std::int32_t sortOrder,
                                                   std::uint32_t limit) {
        std::vector<std::string> keys;
        dao.runQueryStatement(text, kind, sortOrder, limit,
                              [&](DaoRecord& record) { keys.push_back(record.key); });
        return keys;
    }
    // The keys of a starts-with query as the DAO's PrefixQuery walks them;
    // false when the walk did not complete.
    static bool walkPrefix(SQLiteDaoImpl& dao, const std::string& prefix, std::uint32_t limit,
                           std::vector<std::string>& keys) {
        keys.clear();
        std::size_t visited = 0;
        return dao.prefixQuery.run(
            dao.connection.get(), dao.context, prefix, limit,
            [&](const char* key, std::size_t size) { keys.emplace_back(key, size); }, visited);
    }
};

namespace sqlitetest {

using Peer = SQLiteDaoImplTestPeer;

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
