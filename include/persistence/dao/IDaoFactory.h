#pragma once

#include "persistence/Export.h"
#include "persistence/dao/DaoTypes.h"

class IDao;

// Makes DAOs for schemas. The virtual operations keep this slot order.
class PERSISTENCE_API IDaoFactory {
public:
    // Returns a new DAO, owned by the caller, and sets status to DAO_OK or
    // DAO_REMOTE_METADATA_RETRIEVED; a factory that reports success never
    // returns null. Failure is reported by another status or by throwing a
    // member of the _BaseDaoException family. The context may be rewritten.
    virtual IDao* create(DaoContext& context, DaoStatus& status) = 0;
    virtual ~IDaoFactory();
};
