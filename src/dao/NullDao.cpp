/*
 * Acts as a DAO with no store behind it: changes are dropped, and reads return false without
 * touching the caller's outputs. The factory makes a new one for each call and reports DAO_OK.
 */
#include "persistence/dao/NullDao.h"

NullDao::~NullDao() = default;

void NullDao::changeSet(const std::vector<DAOCommand>& /*commands*/) {}

bool NullDao::get(const std::string& /*key*/, std::vector<DaoRecord>& /*records*/) { return false; }

bool NullDao::getAll(std::vector<DaoRecord>& /*records*/) { return false; }

bool NullDao::getAllKeys(std::vector<DaoRecord>& /*records*/) { return false; }

bool NullDao::query(std::vector<DaoRecord>& /*records*/, const std::string& /*text*/,
                    std::int32_t /*kind*/, std::int32_t /*sortOrder*/, std::uint32_t /*limit*/) {
    return false;
}

// exists keeps the value it came with, so the return value has to be looked at first.
bool NullDao::exist(const std::string& /*key*/, bool& /*exists*/) { return false; }

bool NullDao::sync() { return false; }

IDao* NullDaoFactory::create(DaoContext& /*context*/, DaoStatus& status) {
    // Allocated before status is set, so status is unchanged if new throws.
    IDao* dao = new NullDao();
    status = DAO_OK;
    return dao;
}

NullDaoFactory::~NullDaoFactory() = default;
