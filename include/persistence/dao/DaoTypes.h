#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "persistence/Export.h"

// Schema properties: an ordered map from text to text, compared exactly.
using PropertyMap = std::map<std::string, std::string>;

// One stored value as a read returns it.
struct PERSISTENCE_API DaoRecord {
    std::string key;
    std::string value;         // a serialized typed value
    std::int32_t version = 0;  // the stored version
};

// Tells a factory which schema the DAO is to serve. Factories may rewrite it;
// the DB DAO copies its settled context back on success.
struct PERSISTENCE_API DaoContext {
    std::string appId;     // empty when outside the schema's scope
    std::string userId;    // empty when outside the schema's scope
    std::string deviceId;  // empty when outside the schema's scope
    std::string schemaName;
    std::string domainId;
    PropertyMap properties;  // includes "STORAGE_STRATEGY"
    std::int32_t schemaId = 0;  // set by the DB DAO once the schema is found or registered
};

// Result code of DAO creation; both an input and an output of IDaoFactory::create.
enum DaoStatus : std::int32_t {
    DAO_OK = 0,
    DAO_SCHEMA_NOT_AVAILABLE = 1,
    DAO_SOURCE_NOT_AVAILABLE = 2,
    DAO_REMOTE_METADATA_RETRIEVED = 3
};

// Query kind of IDao::query: which keys match the text.
enum DaoQueryKind : std::int32_t {
    DAO_QUERY_CONTAINS = 0,
    DAO_QUERY_STARTS_WITH = 1,
    DAO_QUERY_ENDS_WITH = 2
};

// Sort order of IDao::query.
enum DaoSortOrder : std::int32_t {
    DAO_SORT_NONE = 0,
    DAO_SORT_ASCENDING = 1,
    DAO_SORT_DESCENDING = 2
};
