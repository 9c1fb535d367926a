#include "persistence/dao/DaoFactoryRegistry.h"

#include "dao/DefaultFactories.h"
#include "persistence/dao/IDaoFactory.h"
#include "persistence/dao/NullDao.h"

namespace {

// The registry's four pointers. Made on first use, and forced at load time by
// the object below, so a schema built from another unit's static
// initialisation still finds the defaults.
struct Registry {
    IDaoFactory* defaultDB;
    IDaoFactory* currentDB;
    IDaoFactory* defaultBackend;
    IDaoFactory* currentBackend;
};

IDaoFactory& defaultBackendDaoFactory() {
    static NullDaoFactory factory;
    return factory;
}

Registry& registry() {
    static Registry r{&defaultDBDaoFactory(), &defaultDBDaoFactory(), &defaultBackendDaoFactory(),
                      &defaultBackendDaoFactory()};
    return r;
}

[[maybe_unused]] const bool registryMadeAtLoad = (registry(), true);

// setDBDaoFactory and setBackendDaoFactory: destroy the installed factory
// unless it is the default, then install the new one. Installing the factory
// that is already current is ignored: destroying it first would leave the
// registry holding a destroyed factory.
void install(IDaoFactory*& current, IDaoFactory* defaultFactory, IDaoFactory* factory) {
    if (factory != nullptr && factory == current) return;
    if (current != defaultFactory) {
        delete current;
        current = defaultFactory;
    }
    if (factory != nullptr) current = factory;
}

}  // namespace

IDao* DaoFactoryRegistry::createDBDao(DaoContext& context, DaoStatus& status) {
    return registry().currentDB->create(context, status);
}

IDao* DaoFactoryRegistry::createBackendDao(DaoContext& context, DaoStatus& status) {
    return registry().currentBackend->create(context, status);
}

void DaoFactoryRegistry::setDBDaoFactory(IDaoFactory* factory) {
    Registry& r = registry();
    install(r.currentDB, r.defaultDB, factory);
}

void DaoFactoryRegistry::setBackendDaoFactory(IDaoFactory* factory) {
    Registry& r = registry();
    install(r.currentBackend, r.defaultBackend, factory);
}

void DaoFactoryRegistry::restoreDefaultDBDaoFactory() { setDBDaoFactory(nullptr); }

void DaoFactoryRegistry::restoreDefaultBackendDaoFactory() { setBackendDaoFactory(nullptr); }
