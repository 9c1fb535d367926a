#include "sqlite/dao/SQLiteDaoFactory.h"

#include <memory>

#include "dao/DefaultFactories.h"
#include "sqlite/dao/SQLiteDaoImpl.h"

SQLiteDaoFactory::~SQLiteDaoFactory() = default;

IDao* SQLiteDaoFactory::create(DaoContext& context, DaoStatus& status) {
    // The constructor releases what it took before an error leaves it; the
    // memory of the object itself goes with the failed new-expression.
    return new SQLiteDaoImpl(context, status);
}

IDaoFactory& defaultDBDaoFactory() {
    static SQLiteDaoFactory factory;
    return factory;
}

namespace {
// Makes the default factory while the library is loaded.
[[maybe_unused]] const bool defaultFactoryMadeAtLoad = (defaultDBDaoFactory(), true);
}  // namespace
