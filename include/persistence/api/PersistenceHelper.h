#pragma once

#include <memory>
#include <string>
#include <vector>

#include "persistence/Export.h"
#include "persistence/api/Schema.h"

class KeyValueSchema;
class LogService;

// A facade over one local schema in the configured domain
// ("Identities/DomainID", scope 0). It never throws: every error becomes a
// return code and a log line. A facade whose schema could not be built
// answers NOT_INITIALIZED (exists: false) to everything, without logging.
// Threads: relies on the lock of its schema.
class PERSISTENCE_API PersistenceHelper {
public:
    enum ReturnCode { OK = 0, NOT_INITIALIZED = 1, OPERATION_FAILED = 2 };

    PersistenceHelper(const std::string& schemaName, const std::string& appId,
                      const std::string& userId, bool autoFlush, bool multiValued);
    ~PersistenceHelper();

    // On OK the list is replaced by the schema's result; otherwise untouched.
    ReturnCode getAll(std::vector<Schema::internal_proxy>& entries) const;
    ReturnCode getAllKeys(std::vector<std::string>& keys) const;
    ReturnCode remove(const std::string& key) const;
    ReturnCode removeAll() const;
    ReturnCode flush() const;
    bool exists(const std::string& key) const;

private:
    std::shared_ptr<KeyValueSchema> schema;
    LogService* logger;
};
