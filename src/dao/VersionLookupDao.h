#pragma once

#include <cstdint>
#include <string>

// Implemented beside IDao by a DAO that can tell the version of a key's
// first record without making the records' values, which the version lookup
// of a change does not read. The schema finds it with dynamic_cast; a DAO
// without it is asked through IDao::get.
//
// currentVersion runs what IDao::get runs for the key (the same statement,
// rows and errors) and gives the version of the first record that get would
// return, 0 when there is none. Errors are the _BaseDaoException family, as
// with IDao.
class VersionLookupDao {
public:
    virtual std::int32_t currentVersion(const std::string& key) = 0;

protected:
    VersionLookupDao() = default;
    ~VersionLookupDao() = default;
};
