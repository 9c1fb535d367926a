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
    bool varPathGiven = false;  // an empty --var-path names no folder: refused
    std::string configFile;
    bool configGiven = false;
    std::string backendDsn;  // never printed: it may hold a password
};

// What a command does to the store.
enum class Access {
    Read,   // a damaged data.bin is reported (kExitDamaged) and left as it is
    Write,  // a damaged data.bin is moved aside (said on standard error) and replaced by an empty one
    FolderOnly,  // only the folder is checked
};

// Points the library's configuration at the database folder: --var-path, else
// --config, else the library's own configuration source; when none of them
// names a folder, the user's data folder (created, and named on standard
// error). The configuration's other keys of the store (the domain, the
// journal mode, the read cache) stay as they are. An empty --var-path or
// --config is a usage error. Checks that the folder can be used and treats a damaged data.bin as
// access says. Returns the folder. Throws ToolError.
std::string prepareStore(const StoreOptions& options, Access access);

// The folder that prepareStore settled on last; empty before.
std::string preparedFolder();

// Moves a damaged data.bin aside and makes an empty one; says on standard
// error what was done. False when the file was not damaged.
bool repairStore();

// Builds the schema: local by default, local-remote with --remote. autoFlush
// false asks for a local schema that writes only on flush. The library's
// errors pass unchanged.
KeyValueSchema openSchema(const StoreOptions& options, const std::string& name, bool autoFlush);

}  // namespace persist
