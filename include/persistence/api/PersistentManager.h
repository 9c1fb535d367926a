#pragma once

#include <map>
#include <stdexcept>
#include <string>

#include "persistence/Export.h"
#include "persistence/api/KeyValueSchema.h"

// Static entry points that build schemas. init builds a local-remote schema,
// optionally bound to this machine's device identity (read sealed from the
// configuration, scope 1, "Identities/AgentID", and unsealed); initLocal builds
// a local schema bound to the device id "LOCAL_DEVICE" and never reads the
// configuration. The forms with a map leave the effective properties in it.
//
// Errors of the schema constructor pass unchanged; init with the device flag
// also throws _cant_get_device_id, and sealing errors pass unchanged.
// Threads: no state of its own.
class PERSISTENCE_API PersistentManager {
public:
    class PERSISTENCE_API _cant_get_device_id : public std::exception {
    public:
        explicit _cant_get_device_id(const char* message);
        _cant_get_device_id(const _cant_get_device_id& other);
        _cant_get_device_id& operator=(const _cant_get_device_id& other);
        ~_cant_get_device_id() noexcept override;
        const char* what() const noexcept override;

    private:
        std::string message_;
    };

    PersistentManager() = default;
    PersistentManager(const PersistentManager& other) = default;
    PersistentManager& operator=(const PersistentManager& other);

    static KeyValueSchema init(const std::string& schemaName, const std::string& domainId,
                               const std::string& appId, const std::string& userId,
                               bool useDeviceId, std::map<std::string, std::string>& properties);
    static KeyValueSchema init(const std::string& schemaName, const std::string& domainId,
                               const std::string& appId, const std::string& userId,
                               bool useDeviceId);
    static KeyValueSchema initLocal(const std::string& schemaName, const std::string& domainId,
                                    const std::string& appId, const std::string& userId,
                                    std::map<std::string, std::string>& properties);
    static KeyValueSchema initLocal(const std::string& schemaName, const std::string& domainId,
                                    const std::string& appId, const std::string& userId);

private:
    static std::string getDeviceId();
};
