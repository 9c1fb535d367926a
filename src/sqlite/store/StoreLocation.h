#pragma once

#include <string>

class ConfigService;

// Where the store's file is: "data.bin" in the folder that the system
// configuration names as "Directories/VarPath". Computed here alone, for the
// DAO and for StoreFile.
struct StoreLocation {
    std::string folder;
    std::string path;  // folder and file name joined in the system's form

    // The configuration that names the folder (scope SYSTEM), null when there
    // is none.
    static ConfigService* configuration();
    // The location that config names; false when config is null or names no
    // folder.
    static bool of(ConfigService* config, StoreLocation& location);
};
