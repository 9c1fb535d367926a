#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "persistence/Export.h"
#include "persistence/dao/DAOCommand.h"
#include "persistence/dao/DaoTypes.h"

// The data-access interface that a schema talks to. Implementations derive
// from NonCopyable too. The virtual operations keep this slot order.
//
// Reads return true when the DAO served the request and false when it cannot
// serve it; errors of the data source are thrown as members of the
// _BaseDaoException family. A list handed to a read may already hold records:
// whether the read replaces or extends it is the DAO's own rule.
//
// Threads: one DAO may be shared by copies of a schema; see each
// implementation for what it serializes.
class PERSISTENCE_API IDao {
public:
    virtual ~IDao();

    // Applies the commands in list order, all or none. An empty list is allowed.
    virtual void changeSet(const std::vector<DAOCommand>& commands) = 0;
    // The records of one key, in storage order.
    virtual bool get(const std::string& key, std::vector<DaoRecord>& records) = 0;
    // Every record of the schema, in storage order.
    virtual bool getAll(std::vector<DaoRecord>& records) = 0;
    // One record per stored key; only the key field is meaningful.
    virtual bool getAllKeys(std::vector<DaoRecord>& records) = 0;
    // Records whose key matches text by kind (DaoQueryKind), ordered by
    // sortOrder (DaoSortOrder), at most limit of them unless limit is 0.
    virtual bool query(std::vector<DaoRecord>& records, const std::string& text,
                       std::int32_t kind, std::int32_t sortOrder, std::uint32_t limit) = 0;
    // Sets exists to whether the key has at least one stored value.
    virtual bool exist(const std::string& key, bool& exists) = 0;
    // Brings the data source up to date with its remote counterpart, if any.
    virtual bool sync() = 0;
};
