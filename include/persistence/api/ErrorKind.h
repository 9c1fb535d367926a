#pragma once

#include <exception>

#include "persistence/Export.h"

namespace Schema {

// What an error of the library stands for, told by its type alone, never by
// its message: the messages are texts for people and stay as they are.
enum class ErrorKind {
    KeyNotFound,           // get of a key without value (_key_not_found_exception)
    NoMatch,               // a query that matched no key (_no_match_exception)
    RemovedKeyNotFound,    // a remove of a key without value (_removed_key_not_found_exception)
    ValueType,             // a value that is not of the type asked for (_value_type_exception)
    PropertyNotFound,      // getProperty of an absent property
    PropertyNotSupported,  // properties a local-remote schema does not take
    InvalidScope,          // the schema is held with another scope (_invalid_scope_exception)
    CannotCreate,          // no data source, or the backend could not make the schema
    Creation,              // any other schema that could not be made
    Update,                // any other failed flush
    Query,                 // any other failed read
    DamagedFile,           // a damaged database file (_SQLiteCorruptException)
    Dao,                   // any other error of the DAO family
    Seal,                  // a sealed text or key file (SealService::SealError)
    Other,                 // anything else
};

// The kind of error; the most specific one that applies. Never throws.
PERSISTENCE_API ErrorKind errorKindOf(const std::exception& error) noexcept;

}  // namespace Schema
