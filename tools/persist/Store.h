#pragma once

#include <string>

#include "Errors.h"
#include "persistence/api/KeyValueSchema.h"

namespace persist {

// The options that say which store and which schema a command works on.
struct StoreOptions {
    std::string domain;
    bool domainGiven = false;
    std::string app;
    std::string user;
    int scopeType = -1;  // -1: not given
    bool multi = false;
    bool remote = false;
    std::string varPath;
    std::string configFile;
    std::string backendDsn;  // never printed: it may hold a password
};

// Points the library's configuration at the database folder: --var-path, else
// --config, else the library's own configuration source; when none of them
// names a folder, the user's data folder (created, and named on standard
// error). Returns the folder. Throws ToolError.
std::string prepareStore(const StoreOptions& options);

// Builds the schema: local by default, local-remote with --remote. autoFlush
// false asks for a local schema that writes only on flush. The library's
// errors pass unchanged.
KeyValueSchema openSchema(const StoreOptions& options, const std::string& name, bool autoFlush);

}  // namespace persist
