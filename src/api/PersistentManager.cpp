/*
 * Builds KeyValueSchema objects, either with a device id chosen by the caller's flag or in a local
 * form with a fixed device text. The overloads without a property map supply an empty one and
 * forward to the full versions. Only init() with useDeviceId set reads the configuration, and it
 * can then throw _cant_get_device_id before a schema is made.
 */
#include "persistence/api/PersistentManager.h"

#include "persistence/platform/ConfigService.h"
#include "persistence/platform/SealService.h"

namespace {

constexpr char kLocalDevice[] = "LOCAL_DEVICE";
constexpr char kAgentIdKey[] = "Identities/AgentID";
constexpr char kNoConfiguration[] = "cant_get_device_id due to: can't open configuration manager";
constexpr char kNoAgentId[] =
    "cant_get_device_id due to: the parameter doesn't exists in the configuration file";

}  // namespace

// A null message is stored as an empty text, since a std::string must not be built from null.
PersistentManager::_cant_get_device_id::_cant_get_device_id(const char* message)
    : message_(message ? message : "") {}
PersistentManager::_cant_get_device_id::_cant_get_device_id(const _cant_get_device_id& other) = default;
PersistentManager::_cant_get_device_id& PersistentManager::_cant_get_device_id::operator=(
    const _cant_get_device_id& other) = default;
PersistentManager::_cant_get_device_id::~_cant_get_device_id() noexcept = default;
const char* PersistentManager::_cant_get_device_id::what() const noexcept { return message_.c_str(); }

// Copies nothing and leaves the target as it was.
PersistentManager& PersistentManager::operator=(const PersistentManager&) { return *this; }

KeyValueSchema PersistentManager::init(const std::string& schemaName, const std::string& domainId,
                                       const std::string& appId, const std::string& userId,
                                       bool useDeviceId, std::map<std::string, std::string>& properties) {
    std::string deviceId;
    // Without the flag the device id stays empty and the configuration is not touched.
    if (useDeviceId) deviceId = getDeviceId();
    return KeyValueSchema(schemaName, domainId, appId, userId, deviceId, properties, false);
}

KeyValueSchema PersistentManager::init(const std::string& schemaName, const std::string& domainId,
                                       const std::string& appId, const std::string& userId,
                                       bool useDeviceId) {
    // This map lives only for the call, so callers who want to see changes made to the properties
    // must use the overload that takes them.
    std::map<std::string, std::string> properties;
    return init(schemaName, domainId, appId, userId, useDeviceId, properties);
}

KeyValueSchema PersistentManager::initLocal(const std::string& schemaName, const std::string& domainId,
                                            const std::string& appId, const std::string& userId,
                                            std::map<std::string, std::string>& properties) {
    // The fixed device text replaces the agent id, so no configuration is needed here. The final
    // true is what sets this apart from init(), which passes false.
    return KeyValueSchema(schemaName, domainId, appId, userId, kLocalDevice, properties, true);
}

KeyValueSchema PersistentManager::initLocal(const std::string& schemaName, const std::string& domainId,
                                            const std::string& appId, const std::string& userId) {
    std::map<std::string, std::string> properties;
    return initLocal(schemaName, domainId, appId, userId, properties);
}

// Read and unsealed anew on every call.
std::string PersistentManager::getDeviceId() {
    ConfigService::Scope scope = ConfigService::IDENTITY;
    ConfigService* config = ConfigService::getDefaultInstance(scope);
    // Must precede readValue, which is called through this pointer. The two throws carry different
    // texts, so a missing configuration can be told from a missing agent id.
    if (config == nullptr) throw _cant_get_device_id(kNoConfiguration);
    std::string sealed;
    if (config->readValue(kAgentIdKey, sealed) != 0) throw _cant_get_device_id(kNoAgentId);
    std::string plain;
    SealService::decrypt(sealed, plain);
    return plain;
}
