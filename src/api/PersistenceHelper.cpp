/*
 * Puts a key-value schema behind return codes and log lines, so that an error derived from
 * std::exception in an operation does not reach the caller. The constructor builds the schema
 * through PersistentManager::initLocal and, on failure, logs and leaves the shared pointer empty.
 * The later calls test that pointer first. Most pass a lambda to run(), which maps the outcome to
 * a ReturnCode; exists() does its own handling because it answers with a bool.
 */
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

// what() is virtual and may return null, from which a std::string must not be built; null becomes
// an empty text.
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
        // The null test must come first, since getValue is called through the pointer. Any nonzero
        // result counts as a failed read.
        if (config == nullptr || config->getValue(kDomainIdKey, domainId) != 0) {
            // Drops whatever a failed read may have left behind. Construction then goes on with an
            // empty domain id, so a missing id is logged but does not by itself leave the helper
            // uninitialized.
            domainId.clear();
            logger->logError(LogService::format(kSource, kLineNoDomain, kNoDomain));
        }

        // Both switches are written out, so false becomes the disabling text rather than a missing
        // entry. The map needs a name because initLocal takes it by non-const reference.
        std::map<std::string, std::string> properties{
            {KeyValueSchema::AUTO_FLUSH,
             autoFlush ? KeyValueSchema::ENABLE_PROPERTY : KeyValueSchema::DISABLE_PROPERTY},
            {KeyValueSchema::MULTIVALUED_SCHEMA_PROPERTY,
             multiValued ? KeyValueSchema::ENABLE_PROPERTY : KeyValueSchema::DISABLE_PROPERTY}};
        // The member is assigned only after initLocal and make_shared have both succeeded.
        schema = std::make_shared<KeyValueSchema>(
            PersistentManager::initLocal(schemaName, domainId, appId, userId, properties));
    } catch (const std::exception& e) {
        // An empty pointer is the mark of a failed construction that run() and exists() look for.
        schema.reset();
        logger->logError(LogService::format(
            kSource, kLineInitFailed, std::string(kInitFailedStart) + schemaName + kInitFailedEnd + whatOf(e)));
    }
}

PersistenceHelper::~PersistenceHelper() = default;

namespace {

// Runs operation on schema: OK when it returns, OPERATION_FAILED after the log
// line of failure (which is given the error's message), NOT_INITIALIZED when
// there is no schema.
template <typename Operation, typename Failure>
PersistenceHelper::ReturnCode run(const std::shared_ptr<KeyValueSchema>& schema, LogService* logger,
                                  int line, Operation operation, Failure failure) {
    // Tested before the try block because the operation receives a dereferenced schema; this case
    // is not logged here.
    if (!schema) return PersistenceHelper::NOT_INITIALIZED;
    try {
        operation(*schema);
        return PersistenceHelper::OK;
    } catch (const std::exception& e) {
        // The failure lambda runs only here, so the text is built only when needed. If remove("k")
        // throws with the message "busy", the line reads "PersistenceHelper: remove(k,...) failed:
        // busy".
        logger->logError(LogService::format(kSource, line, failure(whatOf(e))));
        return PersistenceHelper::OPERATION_FAILED;
    }
}

}  // namespace

PersistenceHelper::ReturnCode PersistenceHelper::getAll(std::vector<Schema::internal_proxy>& entries) const {
    // The assignment happens after the schema's getAll() has returned, so entries keeps its old
    // contents when that call throws or there is no schema.
    return run(
        schema, logger, kLineGetAll, [&](KeyValueSchema& s) { entries = s.getAll(); },
        [](const std::string& why) { return kGetAllFailed + why; });
}

PersistenceHelper::ReturnCode PersistenceHelper::getAllKeys(std::vector<std::string>& keys) const {
    return run(
        schema, logger, kLineGetAllKeys, [&](KeyValueSchema& s) { keys = s.getAllKeys(); },
        [](const std::string& why) { return kGetAllKeysFailed + why; });
}

PersistenceHelper::ReturnCode PersistenceHelper::remove(const std::string& key) const {
    return run(
        schema, logger, kLineRemove, [&](KeyValueSchema& s) { s.remove(key); },
        [&](const std::string& why) { return kRemoveFailedStart + key + kRemoveFailedEnd + why; });
}

PersistenceHelper::ReturnCode PersistenceHelper::removeAll() const {
    return run(
        schema, logger, kLineRemoveAll, [](KeyValueSchema& s) { s.removeAll(); },
        [](const std::string& why) { return kRemoveAllFailed + why; });
}

PersistenceHelper::ReturnCode PersistenceHelper::flush() const {
    return run(
        schema, logger, kLineFlush, [](KeyValueSchema& s) { s.flush(); },
        [](const std::string& why) { return kFlushFailed + why; });
}

bool PersistenceHelper::exists(const std::string& key) const {
    // False can mean an absent key, no schema or a failed lookup; only the failed lookup is logged
    // here.
    if (!schema) return false;
    try {
        return schema->exist(key);
    } catch (const std::exception& e) {
        logger->logError(LogService::format(kSource, kLineExists, kExistsFailed + whatOf(e)));
        return false;
    }
}
