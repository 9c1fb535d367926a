#pragma once

#include "persistence/dao/IDaoFactory.h"

// The default DB DAO factory: makes a SQLiteDaoImpl on the local database file.
// Every failure is thrown (a member of the _BaseDaoException family); create
// never returns null. Stateless, so any thread may use it.
class SQLiteDaoFactory : public IDaoFactory {
public:
    SQLiteDaoFactory() = default;
    ~SQLiteDaoFactory() override;

    // A new SQLiteDaoImpl for context, owned by the caller. On success the
    // status is DAO_OK and context holds the DAO's settled context.
    IDao* create(DaoContext& context, DaoStatus& status) override;
};
