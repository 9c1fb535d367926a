#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capi/ContextHolder.h"
#include "persistence/api/KeyValueSchema.h"
#include "persistence/api/SchemaWatch.h"
#include "persistence/capi/persistence_c.h"
#include "persistence/dao/SchemaNotice.h"

// The objects behind the C interface's opaque handles.

struct pst_map {
    std::map<std::string, std::string> values;
};

struct pst_schema {
    explicit pst_schema(KeyValueSchema s) : schema(std::move(s)) {}
    KeyValueSchema schema;
};

// One entry of a read result. The decoded text is kept once asked for, so
// that the pointer lent for it lives as long as the entry.
struct pst_entry {
    pst_entry(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
    std::string key;
    std::string value;  // the serialized typed value
    mutable std::optional<std::string> decodedText;
};

struct pst_entries {
    std::vector<pst_entry> entries;
};

struct pst_keys {
    std::vector<std::string> keys;
};

struct pst_cursor {
    std::vector<pst_entry> entries;
    std::size_t next = 0;
};

// The handle owns the caller's context; the callback only borrows it while it
// runs (weakly), so that the context's destructor runs on the thread that
// ends the watch, or after the running callback when that callback ends it.
// Declared so that the watch stops before the context goes.
struct pst_watch {
    std::shared_ptr<capi::ContextHolder> context;
    SchemaWatch watch;
};

// A notice for the duration of one callback.
struct pst_notice {
    const SchemaNotice& notice;
};

namespace capi {

// The entries of a read result of the C++ interface.
std::vector<pst_entry> entriesOf(std::vector<Schema::internal_proxy> proxies);

}  // namespace capi
