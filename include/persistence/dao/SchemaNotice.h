#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "persistence/Export.h"

// What one committed command did to a watched schema.
struct PERSISTENCE_API SchemaChange {
    enum Kind : std::int32_t {
        SET = 0,      // a value of key was stored
        REMOVED = 1,  // every value of key was removed
        CLEARED = 2   // every value of the schema in its scope was removed
    };
    Kind kind = SET;
    std::string key;  // empty for CLEARED
};

// One notice to a watch (KeyValueSchema::watch).
//
// With wholeSchema false, changes lists the commands of exactly one committed
// change set, in the order in which they were applied. With wholeSchema true
// the watch could not learn which keys changed (it fell behind the change log,
// the log was reset, or the file was changed by a writer that does not log):
// anything in the schema may have changed, and changes is empty.
struct PERSISTENCE_API SchemaNotice {
    std::string schemaName;
    std::string domainId;
    bool wholeSchema = false;
    std::vector<SchemaChange> changes;
};

// Called on the library's watcher thread, with no lock of the library held.
using SchemaWatchCallback = std::function<void(const SchemaNotice&)>;
