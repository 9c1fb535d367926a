/*
 * Turns the configured folder into the path of the database file: configuration() supplies the
 * service, and of() asks it for the folder and joins the file name.
 */
#include "sqlite/store/StoreLocation.h"

#include "persistence/platform/ConfigService.h"
#include "platform/FileSystem.h"

namespace {

constexpr char kVarPathKey[] = "Directories/VarPath";
constexpr char kDatabaseFileName[] = "data.bin";

}  // namespace

ConfigService* StoreLocation::configuration() {
    ConfigService::Scope scope = ConfigService::SYSTEM;
    return ConfigService::getDefaultInstance(scope);
}

bool StoreLocation::of(ConfigService* config, StoreLocation& location) {
    std::string folder;
    if (config == nullptr || config->getValue(kVarPathKey, folder) != 0) return false;
    // Built before the move below empties folder.
    location.path = platform::pathInFolder(folder, kDatabaseFileName);
    location.folder = std::move(folder);
    return true;
}
