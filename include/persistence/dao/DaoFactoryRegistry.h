#pragma once

#include "persistence/Export.h"
#include "persistence/dao/DaoTypes.h"

class IDao;
class IDaoFactory;

// Chooses the factories that make the DAOs of every schema constructed from
// now on: one for DB DAOs (by default the local SQLite store) and one for
// backend DAOs (by default NullDaoFactory).
//
// Ownership: a factory passed to a setter belongs to the registry, which
// destroys it when it is replaced or restored. The default factories are made
// when the library is loaded and never destroyed by the registry. Installing
// the factory that is already current does nothing.
//
// Threads: the registry has no lock; change factories only while no schema is
// being constructed.
class PERSISTENCE_API DaoFactoryRegistry {
public:
    DaoFactoryRegistry() = delete;

    // The DAO that the current factory's create returns, owned by the caller.
    // Everything create writes into context and status, and every error it
    // throws, reaches the caller unchanged.
    static IDao* createDBDao(DaoContext& context, DaoStatus& status);
    static IDao* createBackendDao(DaoContext& context, DaoStatus& status);

    // Installs factory (owned from now on); null restores the default.
    static void setDBDaoFactory(IDaoFactory* factory);
    static void setBackendDaoFactory(IDaoFactory* factory);

    static void restoreDefaultDBDaoFactory();
    static void restoreDefaultBackendDaoFactory();
};
