#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "PgSession.h"
#include "persistence/dao/IDao.h"
#include "persistence/dao/NonCopyable.h"

namespace persistence_pg {

// The scope ids of a schema as the backend stores them; an id outside the
// schema's scope is the empty text.
struct ScopeIds {
    std::string appId;
    std::string userId;
    std::string deviceId;
};

// A backend DAO on one PostgreSQL connection, for one registered schema in
// one scope. The server is authoritative: reads replace the caller's list
// with what it holds. Each change set is one transaction. Failures are thrown
// as members of the _BaseDaoException family; after a lost connection the
// next operation reconnects.
//
// Threads: every operation holds the DAO's own mutex, so copies of a schema
// may share one DAO across threads.
class PostgresDao : public IDao, private NonCopyable {
public:
    PostgresDao(Session session, ScopeIds scope, std::int32_t schemaId, bool multivalued);
    ~PostgresDao() override;

    void changeSet(const std::vector<DAOCommand>& commands) override;
    bool get(const std::string& key, std::vector<DaoRecord>& records) override;
    bool getAll(std::vector<DaoRecord>& records) override;
    bool getAllKeys(std::vector<DaoRecord>& records) override;
    // Keys only, as the local store answers: every value is the string "0"
    // and every version 0. ASCII letters match without regard to case; "%"
    // and "_" in text are wildcards. Returns false (list untouched) for a
    // kind other than 0, 1 and 2.
    bool query(std::vector<DaoRecord>& records, const std::string& text, std::int32_t kind,
               std::int32_t sortOrder, std::uint32_t limit) override;
    bool exist(const std::string& key, bool& exists) override;
    // Nothing to bring up to date: the server is the data source.
    bool sync() override;

private:
    Params scopeParams() const;
    void applyCommand(const DAOCommand& command);
    std::vector<DaoRecord> readRecords(const char* sql, const Params& params, const char* what);
    // Records of the keys in the first column, each with the given value.
    std::vector<DaoRecord> readKeys(const char* sql, const Params& params, const char* what,
                                    const std::string& value);

    std::mutex mutex_;
    Session session_;
    const ScopeIds scope_;
    const std::int32_t schemaId_;
    const bool multivalued_;
};

// The key as the query matches it: ASCII letters in lower case.
std::string foldKey(const std::string& key);

// The LIKE pattern of a query: the folded text with backslashes made literal,
// wrapped in "%" as the kind says (0 contains, 1 begins with, 2 ends with).
std::string queryPattern(const std::string& text, std::int32_t kind);

}  // namespace persistence_pg
