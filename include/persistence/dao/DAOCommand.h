#pragma once

#include <cstdint>
#include <string>

#include "persistence/Export.h"

// One pending change of a schema. A plain copyable record.
struct PERSISTENCE_API DAOCommand {
    // Fixed underlying type: any 32-bit number can be carried, and a DAO
    // rejects the ones that are no command type.
    enum CommandType : std::int32_t {
        SET = 0,        // store value under key
        REMOVE = 1,     // delete every value of key
        REMOVE_ALL = 2  // delete every value of the schema in the DAO's scope
    };

    std::string key;        // empty for REMOVE_ALL
    std::string value;      // SET: a serialized typed value; empty otherwise
    std::int32_t version = 0;  // stored unchanged; nothing increments it
    std::string extra;      // always empty; no DAO reads it
    CommandType type = SET;
};
