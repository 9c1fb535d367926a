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
// test can instead point a scope at a file or give it values in memory. An
// environment variable that is set but empty counts as unset.
//
// File format: lines end with LF or CR LF; blanks (spaces, tabs) at both ends
// of a line and around the first '=' are ignored. A line starting with ';' or
// '#' is a comment; "[Section]" starts a section; "Name = value" is an entry.
// Values are taken exactly as written otherwise: a path such as C:\data keeps
// its backslash, quotes stay, and a ';' after a value is part of it. Entries
// before the first section have the key "Name" alone. Keys are case-sensitive;
// of two equal keys the last one counts.
//
// Threads: every operation may be called from any thread.
class PERSISTENCE_API ConfigService {
public:
    enum Scope : std::int32_t { SYSTEM = 0, IDENTITY = 1 };

    // The process-wide object of the scope, or null when its configuration
    // cannot be opened (the file is missing or unreadable) or scope is neither
    // SYSTEM nor IDENTITY. The object is the same for the same scope for the
    // whole process and is never freed by callers. Each call checks the source
    // (the environment variable's value, the file's identity, size and
    // modification time) and reloads the values when it has changed, or when
    // the file was modified in the last two seconds (file times are too coarse
    // to tell two quick writes of the same size apart). An object already
    // handed out sees the new values too.
    static ConfigService* getDefaultInstance(Scope& scope);
    // The same, for a scope given as a constant (ConfigService::SYSTEM, say).
    static ConfigService* getDefaultInstance(const Scope& scope);

    // Reads key into value and returns 0; any other result means the key is
    // not available, and value is left as it was.
    virtual std::int32_t getValue(const std::string& key, std::string& value) = 0;
    // The same as getValue.
    virtual std::int32_t readValue(const std::string& key, std::string& value) = 0;

    // Host and test hooks. useFile points the scope at an INI file; useValues
    // gives it fixed values ("Section/Name" -> value); useDefaultSource goes
    // back to the environment variable and its default file name. They take
    // effect at the next getDefaultInstance of the scope.
    static void useFile(Scope scope, const std::string& path);
    static void useValues(Scope scope, const std::map<std::string, std::string>& values);
    static void useDefaultSource(Scope scope);

protected:
    // Only the library makes and owns the objects; callers never destroy them.
    ConfigService() = default;
    ~ConfigService() = default;
};
