#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "persistence/Export.h"

// Configuration values by key. A key "Section/Name" is the entry Name of the
// section [Section] of an INI file.
//
// Scope 0 (SYSTEM) is read from the file named by the environment variable
// PERSISTENCE_CONFIG (default: config.ini in the working directory); scope 1
// (IDENTITY) from PERSISTENCE_IDENTITY (default: identity.ini). A host or a
// test can instead point a scope at a file or give it values in memory.
//
// Threads: every operation may be called from any thread.
class PERSISTENCE_API ConfigService {
public:
    enum Scope : std::int32_t { SYSTEM = 0, IDENTITY = 1 };

    // The process-wide object of the scope, or null when its configuration
    // cannot be opened (the file is missing or unreadable). The object is the
    // same for the same scope for the whole process and is never freed by
    // callers; it follows changes of the file and of the source chosen below.
    static ConfigService* getDefaultInstance(Scope& scope);

    // Reads key into value and returns 0; any other result means the key is
    // not available, and value is left as it was.
    virtual std::int32_t getValue(const std::string& key, std::string& value) = 0;
    // The same as getValue.
    virtual std::int32_t readValue(const std::string& key, std::string& value) = 0;

    // Host and test hooks. useFile points the scope at an INI file; useValues
    // gives it fixed values ("Section/Name" -> value); useDefaultSource goes
    // back to the environment variable and its default file name.
    static void useFile(Scope scope, const std::string& path);
    static void useValues(Scope scope, const std::map<std::string, std::string>& values);
    static void useDefaultSource(Scope scope);

protected:
    ConfigService() = default;
    virtual ~ConfigService();
};
