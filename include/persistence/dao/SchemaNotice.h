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
// With wholeSchema false, changes lists what changed: for a change set of
// this process, its commands in the order in which they were applied; for
// commits of other connections and processes, each key whose stored values
// differ from what the watch knew before, once, in key order (a notice may
// stand for several such commits). With wholeSchema true the watch cannot
// tell which keys changed (its schema holds more values than a watch copies):
// the file was committed to, anything in the schema may have changed, and
// changes is empty.
struct PERSISTENCE_API SchemaNotice {
    std::string schemaName;
    std::string domainId;
    bool wholeSchema = false;
    std::vector<SchemaChange> changes;
};

// Called on the library's watcher thread, with no lock of the library held.
using SchemaWatchCallback = std::function<void(const SchemaNotice&)>;
