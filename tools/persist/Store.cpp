/*
 * Decides which database folder a command works on, points the library's configuration at it and
 * opens schemas there. prepareStore must run first: it settles the folder, checks it and deals
 * with a damaged file as the access mode asks. The StoreFile calls and openSchema take no folder
 * and depend on that configuration. The chosen folder is also remembered for the process, so that
 * later code can ask for it.
 */
#include "Store.h"

#include <filesystem>
#include <iostream>
#include <map>
#include <system_error>

#include "Folder.h"
#include "Terminal.h"
#include "persistence/api/PersistentManager.h"
#include "persistence/dao/DaoFactoryRegistry.h"
#include "persistence/platform/ConfigService.h"
#include "persistence/sqlite/StoreFile.h"

#ifdef PERSISTENCE_HAVE_POSTGRES
#include "persistence/postgres/PostgresDaoFactory.h"
#endif

namespace persist {
namespace {

const char* const kVarPathKey = "Directories/VarPath";
const char* const kDomainKey = "Identities/DomainID";
const char* const kDataFolderName = "persistence";

const char* const kEmptyVarPathError = "--var-path needs a folder: an empty text names none";
const char* const kEmptyConfigError = "--config needs a file: an empty text names none";

// False covers both a missing configuration and a key that getValue does not deliver; callers
// treat the two alike and move on to their next source.
bool readConfigValue(const char* key, std::string& value) {
    ConfigService::Scope scope = ConfigService::SYSTEM;
    ConfigService* config = ConfigService::getDefaultInstance(scope);
    return config != nullptr && config->getValue(key, value) == 0;
}

// $XDG_DATA_HOME/persistence, else ~/.local/share/persistence (on Windows
// %LOCALAPPDATA%\persistence when neither is set).
std::filesystem::path userDataFolder() {
    const std::string xdg = environment("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is skipped, since it would name a different folder from each
    // working directory; the search then goes on with HOME.
    if (!xdg.empty() && std::filesystem::u8path(xdg).is_absolute())
        return std::filesystem::u8path(xdg) / kDataFolderName;
    const std::string home = environment("HOME");
    if (!home.empty()) return std::filesystem::u8path(home) / ".local" / "share" / kDataFolderName;
    const std::string local = environment("LOCALAPPDATA");
    if (!local.empty()) return std::filesystem::u8path(local) / kDataFolderName;
    throw ToolError(kExitFailure,
                    "no database folder: neither XDG_DATA_HOME nor HOME is set; use --var-path DIR");
}

// One text for the whole process, written by checkStore and read through preparedFolder. It has no
// lock, so it expects use from one thread.
std::string& settledFolder() {
    static std::string folder;
    return folder;
}

void checkStore(const std::string& folder, Access access) {
    // Remembered before the checks, so preparedFolder names the folder even when one of them
    // throws.
    settledFolder() = folder;
    // Only the quick checks run here; the deep ones would write a probe file on each command, even
    // one that only reads.
    const std::string problem = folderProblem(folder, false);
    if (!problem.empty()) throw ToolError(kExitFile, problem);
    if (access == Access::FolderOnly) return;
    if (access == Access::Write) {
        // The result is not needed: an undamaged file is left alone, and a repair has already been
        // reported on standard error.
        repairStore();
        return;
    }
    std::string reason;
    if (StoreFile::inspect(&reason) == StoreFile::State::Damaged)
        throw ToolError(kExitDamaged, StoreFile::path() + " is damaged (" + reason +
                                          "); it was left as it is: persist repair, or any command that "
                                          "writes, moves it aside and starts an empty store");
}

std::string settle(const std::string& folder, Access access) {
    checkStore(folder, access);
    return folder;
}

}  // namespace

std::string preparedFolder() { return settledFolder(); }

bool repairStore() {
    // Inspecting first makes this harmless to call on a sound file. It works on the configured
    // folder, so the configuration must be in place before.
    if (StoreFile::inspect() != StoreFile::State::Damaged) return false;
    const std::string path = StoreFile::path();
    const std::string keptAt = StoreFile::repair();
    // An empty name means that no copy was kept, so the message must tell the user that the old
    // data is gone.
    if (keptAt.empty()) {
        std::cerr << "persist: " << path << " was damaged and could not be moved aside; it was deleted and "
                  << "an empty store started\n";
    } else {
        std::cerr << "persist: " << path << " was damaged; it was kept as " << keptAt
                  << " and an empty store started\n";
    }
    return true;
}

std::string prepareStore(const StoreOptions& options, Access access) {
    // The separate flags tell an option given as empty text from one left out, which would
    // otherwise look the same and fall through to the next source without a word.
    if (options.varPathGiven && options.varPath.empty())
        throw ToolError(kExitUsage, kEmptyVarPathError);
    if (options.configGiven && options.configFile.empty())
        throw ToolError(kExitUsage, kEmptyConfigError);
    if (!options.configFile.empty()) {
        // Done before any value is read below, so that the domain, the other settings and the
        // folder come from this file.
        ConfigService::useFile(ConfigService::SYSTEM, options.configFile);
        ConfigService::Scope scope = ConfigService::SYSTEM;
        if (ConfigService::getDefaultInstance(scope) == nullptr)
            throw ToolError(kExitFailure, "cannot read configuration file " + options.configFile);
    }

    // The keys that the library reads besides the folder, kept when the
    // folder is given in their place.
    std::map<std::string, std::string> values;
    std::string value;
    // These reads must precede useValues, which puts the collected values in place of the present
    // source. A key that cannot be read is left out of the map rather than stored as empty.
    if (readConfigValue(kDomainKey, value)) values[kDomainKey] = value;
    for (const std::string& key : StoreFile::settingKeys())
        if (readConfigValue(key.c_str(), value)) values[key] = value;

    std::string folder;
    // --var-path wins over a folder named by --config, while the other settings of that file are
    // still carried over in values.
    if (!options.varPath.empty()) {
        folder = options.varPath;
    } else if (readConfigValue(kVarPathKey, folder)) {
        return settle(folder, access);  // the configuration names the folder: use it as it is
    } else {
        const std::filesystem::path path = userDataFolder();
        std::error_code error;
        // An existing folder gives false without an error, so the notice below appears only on the
        // run that made it.
        const bool created = std::filesystem::create_directories(path, error);
        if (error)
            throw ToolError(kExitFile,
                            "cannot create database folder " + path.u8string() + ": " + error.message());
        folder = path.u8string();
        // Said once, when the folder is made: the first use shows where the store is.
        if (created) std::cerr << "persist: no configuration; made database folder " << folder << '\n';
    }
    values[kVarPathKey] = folder;
    // Must come before settle, whose checks of the database file go through the library's
    // configuration.
    ConfigService::useValues(ConfigService::SYSTEM, values);
    return settle(folder, access);
}

KeyValueSchema openSchema(const StoreOptions& options, const std::string& name, bool autoFlush) {
    std::string domain = options.domain;
    // An explicit --domain is kept even when it is empty; otherwise the configured domain is used,
    // and if there is none, the text in options stays.
    if (!options.domainGiven) readConfigValue(kDomainKey, domain);

    std::map<std::string, std::string> properties;
    // Only options that were given become properties. Scope type 0 is a real value and is passed
    // on; -1 is not.
    if (options.scopeType >= 0) properties[KeyValueSchema::SCOPE_TYPE] = std::to_string(options.scopeType);
    if (options.multi) properties[KeyValueSchema::MULTIVALUED_SCHEMA_PROPERTY] = KeyValueSchema::ENABLE_PROPERTY;
    if (!autoFlush) properties[KeyValueSchema::AUTO_FLUSH] = KeyValueSchema::DISABLE_PROPERTY;

    if (!options.remote)
        return PersistentManager::initLocal(name, domain, options.app, options.user, properties);

#ifdef PERSISTENCE_HAVE_POSTGRES
    // Registered before init, so that the backend is in place when the schema is built. Without a
    // connection text the registry is left as it is.
    if (!options.backendDsn.empty())
        DaoFactoryRegistry::setBackendDaoFactory(new PostgresDaoFactory(options.backendDsn));
#endif
    return PersistentManager::init(name, domain, options.app, options.user, false, properties);
}

}  // namespace persist
