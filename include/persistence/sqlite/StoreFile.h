#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "persistence/Export.h"

// The database file data.bin as a whole, for tools that look after a store:
// which schemas it holds, whether it is sound, and its repair. The file is
// the one the schemas use: "data.bin" in the folder that "Directories/VarPath"
// of the configuration names.
//
// listSchemas and inspect open the file read-only: they never create, change
// or move it. Errors are members of the _BaseDaoException family.
//
// Threads: every call opens a connection of its own and closes it before it
// returns. Schema objects (of this process or another) that use the file
// when repair replaces it fail from then on with an error that says so; they
// are made again to use the new file.
class PERSISTENCE_API StoreFile {
public:
    StoreFile() = delete;

    // The longest key the store takes, in bytes (keys are 1 to 100 bytes).
    static constexpr std::size_t kMaxKeyBytes = 100;

    // One registered schema, as the file records it.
    struct SchemaEntry {
        std::string name;
        std::string domain;
        int scopeType = 0;  // 0 to 7: application 1, user 2, device 4
        std::map<std::string, std::string>
            properties;  // the stored ones: MULTIVALUED, STORAGE_STRATEGY
    };

    enum class State {
        Missing,  // no file yet: the first schema creates it
        Sound,    // a database that passes SQLite's quick check and whose every
                  // stored type is a whole number (tables may still be missing)
        Damaged,  // damaged, not a database at all, or holding a row whose type
                  // column is no whole number (which no read can take)
    };

    // The path of the file. Throws _BaseDaoException when the configuration
    // names no folder.
    static std::string path();

    // The optional configuration keys (scope 0) of the store, besides
    // "Directories/VarPath": "Database/JournalMode", "Database/Synchronous",
    // "Database/ReadCacheEntries".
    static std::vector<std::string> settingKeys();

    // The state of the file; for a damaged one, reason (when given) receives
    // SQLite's description, or for a damaged row "<table> row <id> (schema
    // '<name>', key '<key>'): the type '<text>' is not a whole number". Throws _BaseDaoException when the file exists but
    // cannot be read (no permission, locked beyond the busy time-out).
    static State inspect(std::string* reason = nullptr);

    // Every registered schema in the order of registration; none when the file
    // does not exist or holds no tables yet. Throws _SQLiteCorruptException
    // for a damaged file, _BaseDaoException for any other failure.
    static std::vector<SchemaEntry> listSchemas();

    // A damaged file is moved aside, as the schemas' own recovery does
    // (data.bin.damaged-YYYYMMDDTHHMMSS, UTC, with its journal if any), and
    // replaced by a new empty database. Returns where the damaged file was
    // kept: empty when the file was not damaged (nothing is changed) or could
    // only be deleted. A kept copy is never replaced, by this process or
    // another. Throws _BaseDaoException when it could be neither moved nor
    // deleted, when another program replaced it meanwhile (nothing is then
    // changed), or when the new file cannot be made.
    static std::string repair();
};
