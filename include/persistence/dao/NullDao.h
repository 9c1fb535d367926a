#pragma once

#include "persistence/Export.h"
#include "persistence/dao/IDao.h"
#include "persistence/dao/IDaoFactory.h"
#include "persistence/dao/NonCopyable.h"

// The default backend: serves nothing. changeSet ignores its commands; every
// read returns false and leaves its arguments untouched. Stateless, so any
// number of threads may use one.
class PERSISTENCE_API NullDao : public IDao, private NonCopyable {
public:
    NullDao() = default;
    ~NullDao() override;

    void changeSet(const std::vector<DAOCommand>& commands) override;
    bool get(const std::string& key, std::vector<DaoRecord>& records) override;
    bool getAll(std::vector<DaoRecord>& records) override;
    bool getAllKeys(std::vector<DaoRecord>& records) override;
    bool query(std::vector<DaoRecord>& records, const std::string& text, std::int32_t kind,
               std::int32_t sortOrder, std::uint32_t limit) override;
    bool exist(const std::string& key, bool& exists) override;
    bool sync() override;
};

// Makes a NullDao, sets the status to DAO_OK and leaves the context alone.
class PERSISTENCE_API NullDaoFactory : public IDaoFactory {
public:
    IDao* create(DaoContext& context, DaoStatus& status) override;
    ~NullDaoFactory() override;
};
