#include "sqlite/SQLiteDaoImpl.h"

#include <sqlite3.h>

#include "persistence/dao/DaoExceptions.h"

void SQLiteConnectionCloser::operator()(sqlite3* connection) const noexcept {
    sqlite3_close(connection);
}

void SQLiteStatementFinalizer::operator()(sqlite3_stmt* statement) const noexcept {
    sqlite3_finalize(statement);
}

// Temporary skeleton: the store is being built; every DAO creation fails.
SQLiteDaoImpl::SQLiteDaoImpl(DaoContext&, DaoStatus&) {
    throw _BaseDaoException("SQLiteDaoImpl: not available yet");
}
SQLiteDaoImpl::~SQLiteDaoImpl() = default;
void SQLiteDaoImpl::changeSet(const std::vector<DAOCommand>&) {}
bool SQLiteDaoImpl::get(const std::string&, std::vector<DaoRecord>&) { return false; }
bool SQLiteDaoImpl::getAll(std::vector<DaoRecord>&) { return false; }
bool SQLiteDaoImpl::getAllKeys(std::vector<DaoRecord>&) { return false; }
bool SQLiteDaoImpl::query(std::vector<DaoRecord>&, const std::string&, std::int32_t, std::int32_t,
                          std::uint32_t) {
    return false;
}
bool SQLiteDaoImpl::exist(const std::string&, bool&) { return false; }
bool SQLiteDaoImpl::sync() { return true; }
