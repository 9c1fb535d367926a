#include "persistence/api/PersistenceHelper.h"

#include <exception>
#include <map>

#include "persistence/api/KeyValueSchema.h"
#include "persistence/api/PersistentManager.h"
#include "persistence/platform/ConfigService.h"
#include "persistence/platform/LogService.h"

namespace {

constexpr char kSource[] = "PersistenceHelper";
constexpr char kDomainIdKey[] = "Identities/DomainID";

// Log lines: fixed numbers and messages.
constexpr int kLineNoDomain = 36;
constexpr char kNoDomain[] = "PersistenceHelper: Could not get DomainID from config.ini";
constexpr int kLineInitFailed = 49;
constexpr char kInitFailedStart[] = "PersistenceHelper: schema '";
constexpr char kInitFailedEnd[] = "' initialization failed: ";
constexpr int kLineGetAll = 68;
constexpr char kGetAllFailed[] = "PersistenceHelper: getAll() failed: ";
constexpr int kLineGetAllKeys = 89;
constexpr char kGetAllKeysFailed[] = "PersistenceHelper: getAllKeys() failed: ";
constexpr int kLineRemove = 110;
constexpr char kRemoveFailedStart[] = "PersistenceHelper: remove(";
constexpr char kRemoveFailedEnd[] = ",...) failed: ";
constexpr int kLineRemoveAll = 131;
constexpr char kRemoveAllFailed[] = "PersistenceHelper: removeAll() failed: ";
constexpr int kLineFlush = 152;
constexpr char kFlushFailed[] = "PersistenceHelper: flush() failed: ";
constexpr int kLineExists = 167;
constexpr char kExistsFailed[] = "PersistenceHelper: exist() failed: ";

std::string whatOf(const std::exception& e) {
    const char* text = e.what();
    return text ? text : "";
}

}  // namespace

PersistenceHelper::PersistenceHelper(const std::string& schemaName, const std::string& appId,
                                     const std::string& userId, bool autoFlush, bool multiValued)
    : schema(), logger(LogService::getDefaultInstance()) {
    try {
        std::string domainId;
        ConfigService::Scope scope = ConfigService::SYSTEM;
        ConfigService* config = ConfigService::getDefaultInstance(scope);
        if (config == nullptr || config->getValue(kDomainIdKey, domainId) != 0) {
            domainId.clear();
            logger->logError(LogService::format(kSource, kLineNoDomain, kNoDomain));
        }

        std::map<std::string, std::string> properties{
            {KeyValueSchema::AUTO_FLUSH,
             autoFlush ? KeyValueSchema::ENABLE_PROPERTY : KeyValueSchema::DISABLE_PROPERTY},
            {KeyValueSchema::MULTIVALUED_SCHEMA_PROPERTY,
             multiValued ? KeyValueSchema::ENABLE_PROPERTY : KeyValueSchema::DISABLE_PROPERTY}};
        schema = std::make_shared<KeyValueSchema>(
            PersistentManager::initLocal(schemaName, domainId, appId, userId, properties));
    } catch (const std::exception& e) {
        schema.reset();
        logger->logError(LogService::format(
            kSource, kLineInitFailed, std::string(kInitFailedStart) + schemaName + kInitFailedEnd + whatOf(e)));
    }
}

PersistenceHelper::~PersistenceHelper() = default;

PersistenceHelper::ReturnCode PersistenceHelper::getAll(std::vector<Schema::internal_proxy>& entries) const {
    if (!schema) return NOT_INITIALIZED;
    try {
        entries = schema->getAll();
        return OK;
    } catch (const std::exception& e) {
        logger->logError(LogService::format(kSource, kLineGetAll, kGetAllFailed + whatOf(e)));
        return OPERATION_FAILED;
    }
}

PersistenceHelper::ReturnCode PersistenceHelper::getAllKeys(std::vector<std::string>& keys) const {
    if (!schema) return NOT_INITIALIZED;
    try {
        keys = schema->getAllKeys();
        return OK;
    } catch (const std::exception& e) {
        logger->logError(
            LogService::format(kSource, kLineGetAllKeys, kGetAllKeysFailed + whatOf(e)));
        return OPERATION_FAILED;
    }
}

PersistenceHelper::ReturnCode PersistenceHelper::remove(const std::string& key) const {
    if (!schema) return NOT_INITIALIZED;
    try {
        schema->remove(key);
        return OK;
    } catch (const std::exception& e) {
        logger->logError(LogService::format(
            kSource, kLineRemove, std::string(kRemoveFailedStart) + key + kRemoveFailedEnd + whatOf(e)));
        return OPERATION_FAILED;
    }
}

PersistenceHelper::ReturnCode PersistenceHelper::removeAll() const {
    if (!schema) return NOT_INITIALIZED;
    try {
        schema->removeAll();
        return OK;
    } catch (const std::exception& e) {
        logger->logError(
            LogService::format(kSource, kLineRemoveAll, kRemoveAllFailed + whatOf(e)));
        return OPERATION_FAILED;
    }
}

PersistenceHelper::ReturnCode PersistenceHelper::flush() const {
    if (!schema) return NOT_INITIALIZED;
    try {
        schema->flush();
        return OK;
    } catch (const std::exception& e) {
        logger->logError(LogService::format(kSource, kLineFlush, kFlushFailed + whatOf(e)));
        return OPERATION_FAILED;
    }
}

bool PersistenceHelper::exists(const std::string& key) const {
    if (!schema) return false;
    try {
        return schema->exist(key);
    } catch (const std::exception& e) {
        logger->logError(LogService::format(kSource, kLineExists, kExistsFailed + whatOf(e)));
        return false;
    }
}
