// Schemas: opening, changes and reads.
#include <algorithm>
#include <utility>

#include "capi/Guard.h"
#include "capi/Handles.h"
#include "persistence/api/PersistentManager.h"

namespace {

using capi::require;
using capi::text;

// The ids of a schema as the C caller gives them, and as texts.
struct RawIds {
    // Each text is a pointer with its byte length beside it. They are borrowed from the C caller,
    // so a RawIds is good only during the call. The open functions fill the members by position,
    // so their order must match those brace lists.
    const char* name;
    size_t nameLength;
    const char* domainId;
    size_t domainIdLength;
    const char* appId;
    size_t appIdLength;
    const char* userId;
    size_t userIdLength;
};
// Owned copies of the four ids, filled by position in openSchema. All are strings, so reordering
// the members would swap ids without a compile error.
struct SchemaIds {
    std::string name, domainId, appId, userId;
};

// Opens a schema with open (given the ids and a property map) and hands it
// out; the caller's map receives the effective properties only on success.
template <typename Open>
pst_status openSchema(const char* fn, const RawIds& raw, pst_map* properties, pst_schema** schema,
                      pst_error** error, Open&& open) noexcept {
    // Cleared before any check, so that after a failure the caller finds null and not a stale
    // handle. A null schema is passed over here and reported by require below.
    if (schema != nullptr) *schema = nullptr;
    // The function is noexcept, so everything that can throw has to run inside this lambda; an
    // exception raised outside it would end the process.
    return capi::guarded(error, [&] {
        // Braces evaluate their elements from left to right, so with several bad ids the name is
        // reported first, then domain_id, app_id and user_id.
        const SchemaIds ids{text(raw.name, raw.nameLength, fn, "name"),
                            text(raw.domainId, raw.domainIdLength, fn, "domain_id"),
                            text(raw.appId, raw.appIdLength, fn, "app_id"),
                            text(raw.userId, raw.userIdLength, fn, "user_id")};
        // Comes before open is called, so no schema is opened that could not be handed out.
        require(schema, fn, "schema");
        // open works on a copy: if it throws after changing some properties, the caller's map is
        // still as it was. Without a map, open gets an empty one and whatever it writes there is
        // dropped.
        PropertyMap props;
        if (properties != nullptr) props = properties->values;
        // The unique_ptr owns the handle until release() below, so an exception in between still
        // deletes it.
        auto made = std::make_unique<pst_schema>(open(ids, props));
        // Reached only once open has succeeded. The swap hands over the effective properties
        // without copying them; the caller's former values end up in props and go with it.
        if (properties != nullptr) properties->values.swap(props);
        *schema = made.release();
    });
}

// Runs a call on a schema handle, checked first.
template <typename Body>
pst_status onSchema(pst_schema* schema, const char* fn, pst_error** error, Body&& body) noexcept {
    // body gets the schema inside the handle by reference and runs before this returns, which is
    // why the callers' lambdas may capture their parameters by reference.
    return capi::guarded(error, [&] {
        // A null handle is reported ahead of a bad key or a null output, since those are checked
        // in body.
        require(schema, fn, "schema");
        body(schema->schema);
    });
}

// Takes the proxies by value, so a caller can move a list in or pass a temporary. The result stays
// in a unique_ptr until the caller's release(), after which nothing can throw any more.
std::unique_ptr<pst_entries> listOf(std::vector<Schema::internal_proxy> proxies) {
    auto list = std::make_unique<pst_entries>();
    list->entries = capi::entriesOf(std::move(proxies));
    return list;
}

// Takes finished entries, not proxies: the cursor functions build them during the visit and so
// need no list of proxies in between.
std::unique_ptr<pst_cursor> cursorOf(std::vector<pst_entry> entries) {
    auto cursor = std::make_unique<pst_cursor>();
    cursor->entries = std::move(entries);
    return cursor;
}

// Every entry that visitAll hands out, by key (bytes compared), a key's
// values in the order visitAll gives them (the order they were stored).
std::vector<pst_entry> visitedAll(const KeyValueSchema& schema) {
    std::vector<pst_entry> entries;
    // The visitor sees a const proxy, so its texts cannot be moved out here as entriesOf does.
    schema.visitAll([&](const Schema::internal_proxy& e) { entries.emplace_back(e.key, e.value); });
    // The sort must be stable, or a key's values could change places. Visits of (b,1), (a,2),
    // (b,3) give (a,2), (b,1), (b,3); std::sort would be free to put (b,3) before (b,1).
    std::stable_sort(entries.begin(), entries.end(),
                     [](const pst_entry& a, const pst_entry& b) { return a.key < b.key; });
    return entries;
}

}  // namespace

namespace capi {

// Keeps the order and any repeated keys. The texts are moved out of the proxies, which is fine
// because the vector is this function's own.
std::vector<pst_entry> entriesOf(std::vector<Schema::internal_proxy> proxies) {
    std::vector<pst_entry> entries;
    // One allocation of the known size, so the entries are not relocated while the list grows.
    entries.reserve(proxies.size());
    for (Schema::internal_proxy& p : proxies)
        entries.emplace_back(std::move(p.key), std::move(p.value));
    return entries;
}

}  // namespace capi

extern "C" {

pst_status PST_CALL pst_schema_open_local(const char* name, size_t name_length,
                                          const char* domain_id, size_t domain_id_length,
                                          const char* app_id, size_t app_id_length,
                                          const char* user_id, size_t user_id_length,
                                          pst_map* properties, pst_schema** schema,
                                          pst_error** error) {
    return openSchema("pst_schema_open_local",
                      {name, name_length, domain_id, domain_id_length, app_id, app_id_length,
                       user_id, user_id_length},
                      properties, schema, error, [](const SchemaIds& ids, PropertyMap& props) {
                          // props is openSchema's working copy; what initLocal changes in it
                          // reaches the caller's map through the swap there.
                          return PersistentManager::initLocal(ids.name, ids.domainId, ids.appId,
                                                              ids.userId, props);
                      });
}

pst_status PST_CALL pst_schema_open(const char* name, size_t name_length, const char* domain_id,
                                    size_t domain_id_length, const char* app_id,
                                    size_t app_id_length, const char* user_id,
                                    size_t user_id_length, int32_t use_device_id,
                                    pst_map* properties, pst_schema** schema, pst_error** error) {
    return openSchema("pst_schema_open",
                      {name, name_length, domain_id, domain_id_length, app_id, app_id_length,
                       user_id, user_id_length},
                      properties, schema, error, [&](const SchemaIds& ids, PropertyMap& props) {
                          // Any nonzero use_device_id counts as true, so 2 and -1 mean the same as
                          // 1. The flag is captured by reference, which holds because openSchema
                          // calls the lambda before it returns.
                          return PersistentManager::init(ids.name, ids.domainId, ids.appId,
                                                         ids.userId, use_device_id != 0, props);
                      });
}

// Takes null, as delete does. There is no error parameter, so a failure could not be reported; the
// handle is gone after the call.
void PST_CALL pst_schema_destroy(pst_schema* schema) {
    try {
        delete schema;
    } catch (...) {
        // Nothing of a schema's destruction throws; nothing may leave here.
    }
}

pst_status PST_CALL pst_schema_set_int(pst_schema* schema, const char* key, size_t key_length,
                                       int64_t value, pst_error** error) {
    constexpr char fn[] = "pst_schema_set_int";
    return onSchema(schema, fn, error, [&](KeyValueSchema& s) {
        // The cast makes the signed 64-bit type explicit for set. The key is converted inside the
        // lambda, so a bad one becomes an error of this call and does not throw into C code.
        s.set(text(key, key_length, fn, "key"), static_cast<std::int64_t>(value));
    });
}

pst_status PST_CALL pst_schema_set_uint(pst_schema* schema, const char* key, size_t key_length,
                                        uint64_t value, pst_error** error) {
    constexpr char fn[] = "pst_schema_set_uint";
    return onSchema(schema, fn, error, [&](KeyValueSchema& s) {
        // The value stays unsigned on its way to set, so one above the signed range, such as
        // 18446744073709551615, does not turn into -1.
        s.set(text(key, key_length, fn, "key"), static_cast<std::uint64_t>(value));
    });
}

pst_status PST_CALL pst_schema_set_double(pst_schema* schema, const char* key, size_t key_length,
                                          double value, pst_error** error) {
    constexpr char fn[] = "pst_schema_set_double";
    // No range check is made at this level: infinities and NaN go to set like other values.
    return onSchema(schema, fn, error,
                    [&](KeyValueSchema& s) { s.set(text(key, key_length, fn, "key"), value); });
}

pst_status PST_CALL pst_schema_set_bool(pst_schema* schema, const char* key, size_t key_length,
                                        int32_t value, pst_error** error) {
    constexpr char fn[] = "pst_schema_set_bool";
    return onSchema(schema, fn, error, [&](KeyValueSchema& s) {
        // The comparison gives set a bool and not an integer: 0 is false, and 1, 2 and -1 are all
        // true.
        s.set(text(key, key_length, fn, "key"), value != 0);
    });
}

pst_status PST_CALL pst_schema_set_text(pst_schema* schema, const char* key, size_t key_length,
                                        const char* value, size_t value_length, pst_error** error) {
    constexpr char fn[] = "pst_schema_set_text";
    return onSchema(schema, fn, error, [&](KeyValueSchema& s) {
        // The key is converted in a statement of its own because the order in which function
        // arguments are evaluated is not fixed. With key and value both bad, the key is thus
        // always the one reported.
        std::string k = text(key, key_length, fn, "key");
        s.set(k, text(value, value_length, fn, "value"));
    });
}

pst_status PST_CALL pst_schema_set_serialized(pst_schema* schema, const char* key,
                                              size_t key_length, const char* value,
                                              size_t value_length, pst_error** error) {
    constexpr char fn[] = "pst_schema_set_serialized";
    return onSchema(schema, fn, error, [&](KeyValueSchema& s) {
        // Key before value, for the same fixed order of errors as in pst_schema_set_text.
        std::string k = text(key, key_length, fn, "key");
        // The one conversion in these functions that passes text's last argument; the others leave
        // it at its default. The two ways of setting a text therefore do not convert the value on
        // the same terms.
        s.setSerialized(k, text(value, value_length, fn, "value", false));
    });
}

pst_status PST_CALL pst_schema_remove(pst_schema* schema, const char* key, size_t key_length,
                                      pst_error** error) {
    constexpr char fn[] = "pst_schema_remove";
    // The caller learns only the status. Whether the key was there before has to be asked with
    // pst_schema_exist.
    return onSchema(schema, fn, error,
                    [&](KeyValueSchema& s) { s.remove(text(key, key_length, fn, "key")); });
}

pst_status PST_CALL pst_schema_remove_all(pst_schema* schema, pst_error** error) {
    return onSchema(schema, "pst_schema_remove_all", error,
                    [](KeyValueSchema& s) { s.removeAll(); });
}

pst_status PST_CALL pst_schema_flush(pst_schema* schema, pst_error** error) {
    // Like reset and sync below, this takes nothing but the handle, so the lambda captures nothing
    // and the null check is the only one made here.
    return onSchema(schema, "pst_schema_flush", error, [](KeyValueSchema& s) { s.flush(); });
}

pst_status PST_CALL pst_schema_reset(pst_schema* schema, pst_error** error) {
    return onSchema(schema, "pst_schema_reset", error, [](KeyValueSchema& s) { s.reset(); });
}

pst_status PST_CALL pst_schema_sync(pst_schema* schema, pst_error** error) {
    return onSchema(schema, "pst_schema_sync", error, [](KeyValueSchema& s) { s.sync(); });
}

pst_status PST_CALL pst_schema_exist(pst_schema* schema, const char* key, size_t key_length,
                                     int32_t* exists, pst_error** error) {
    constexpr char fn[] = "pst_schema_exist";
    // A failed call leaves 0, which is also the answer for an absent key; only the status tells
    // the two apart.
    if (exists != nullptr) *exists = 0;
    return onSchema(schema, fn, error, [&](KeyValueSchema& s) {
        // Converted before the output pointer is checked, so a bad key is reported first when both
        // are wrong.
        const std::string k = text(key, key_length, fn, "key");
        require(exists, fn, "exists");
        *exists = s.exist(k) ? 1 : 0;
    });
}

pst_status PST_CALL pst_schema_get(pst_schema* schema, const char* key, size_t key_length,
                                   pst_entries** entries, pst_error** error) {
    constexpr char fn[] = "pst_schema_get";
    if (entries != nullptr) *entries = nullptr;
    return onSchema(schema, fn, error, [&](KeyValueSchema& s) {
        const std::string k = text(key, key_length, fn, "key");
        require(entries, fn, "entries");
        // A key can have several values, and each becomes an entry. If get adds none, the caller
        // still receives a list, an empty one; null in *entries means that the call failed.
        std::vector<Schema::internal_proxy> proxies;
        s.get(k, proxies);
        *entries = listOf(std::move(proxies)).release();
    });
}

pst_status PST_CALL pst_schema_get_all(pst_schema* schema, pst_entries** entries,
                                       pst_error** error) {
    constexpr char fn[] = "pst_schema_get_all";
    if (entries != nullptr) *entries = nullptr;
    return onSchema(schema, fn, error, [&](KeyValueSchema& s) {
        // Checked before the read, so the whole schema is not fetched when there is nowhere to put
        // it.
        require(entries, fn, "entries");
        *entries = listOf(s.getAll()).release();
    });
}

pst_status PST_CALL pst_schema_get_all_keys(pst_schema* schema, pst_keys** keys,
                                            pst_error** error) {
    constexpr char fn[] = "pst_schema_get_all_keys";
    if (keys != nullptr) *keys = nullptr;
    return onSchema(schema, fn, error, [&](KeyValueSchema& s) {
        require(keys, fn, "keys");
        // Made before the read and held by a unique_ptr, so it is freed if getAllKeys throws.
        auto list = std::make_unique<pst_keys>();
        list->keys = s.getAllKeys();
        *keys = list.release();
    });
}

// type and sort are cast straight to Schema::QueryType and Schema::SortType, so the numbers that C
// callers use must stay equal to those enumerators. The parameter is text_ because one called text
// would hide the function used below.
pst_status PST_CALL pst_schema_query(pst_schema* schema, const char* text_, size_t text_length,
                                     int32_t type, int32_t sort, uint32_t limit,
                                     pst_entries** entries, pst_error** error) {
    constexpr char fn[] = "pst_schema_query";
    if (entries != nullptr) *entries = nullptr;
    return onSchema(schema, fn, error, [&](KeyValueSchema& s) {
        const std::string t = text(text_, text_length, fn, "text");
        require(entries, fn, "entries");
        *entries = listOf(s.query(t, static_cast<Schema::QueryType>(type),
                                  static_cast<Schema::SortType>(sort), limit))
                       .release();
    });
}

pst_status PST_CALL pst_schema_cursor_all(pst_schema* schema, pst_cursor** cursor,
                                          pst_error** error) {
    constexpr char fn[] = "pst_schema_cursor_all";
    if (cursor != nullptr) *cursor = nullptr;
    // The whole schema is read and sorted before the cursor is handed out. Memory use grows with
    // the schema, and later changes do not show in an open cursor.
    return onSchema(schema, fn, error, [&](KeyValueSchema& s) {
        require(cursor, fn, "cursor");
        *cursor = cursorOf(visitedAll(s)).release();
    });
}

pst_status PST_CALL pst_schema_cursor_query(pst_schema* schema, const char* text_,
                                            size_t text_length, int32_t type, int32_t sort,
                                            uint32_t limit, pst_cursor** cursor,
                                            pst_error** error) {
    constexpr char fn[] = "pst_schema_cursor_query";
    if (cursor != nullptr) *cursor = nullptr;
    return onSchema(schema, fn, error, [&](KeyValueSchema& s) {
        const std::string t = text(text_, text_length, fn, "text");
        require(cursor, fn, "cursor");
        // Filled during the visit and moved into a cursor only afterwards: if visitQuery throws
        // halfway, the partial list is dropped and *cursor stays null. Unlike in visitedAll
        // nothing is sorted here, since the order is the one asked for with sort.
        std::vector<pst_entry> entries;
        s.visitQuery(
            t, static_cast<Schema::QueryType>(type), static_cast<Schema::SortType>(sort), limit,
            [&](const Schema::internal_proxy& e) { entries.emplace_back(e.key, e.value); });
        *cursor = cursorOf(std::move(entries)).release();
    });
}

pst_status PST_CALL pst_schema_get_property(pst_schema* schema, const char* name,
                                            size_t name_length, char** value, size_t* value_length,
                                            pst_error** error) {
    constexpr char fn[] = "pst_schema_get_property";
    if (value != nullptr) *value = nullptr;
    // Both outputs are reset, and since the length is written only after copyOut has succeeded, a
    // failure leaves null and 0 together.
    if (value_length != nullptr) *value_length = 0;
    return onSchema(schema, fn, error, [&](KeyValueSchema& s) {
        const std::string n = text(name, name_length, fn, "name");
        require(value, fn, "value");
        // Kept in a local because the copy and the length must come from the same text. The local
        // ends with the lambda, so the caller is given a copy of its own.
        const std::string property = s.getProperty(n);
        *value = capi::copyOut(property);
        // The length is optional. It counts bytes, so a caller who takes it can also handle a
        // value with a zero byte inside.
        if (value_length != nullptr) *value_length = property.size();
    });
}

pst_status PST_CALL pst_schema_get_properties(pst_schema* schema, pst_map** properties,
                                              pst_error** error) {
    constexpr char fn[] = "pst_schema_get_properties";
    if (properties != nullptr) *properties = nullptr;
    return onSchema(schema, fn, error, [&](KeyValueSchema& s) {
        require(properties, fn, "properties");
        // A new map that the caller owns. It holds the properties as they are now, so changing it
        // does not change the schema.
        auto map = std::make_unique<pst_map>();
        map->values = s.getProperties();
        *properties = map.release();
    });
}

}  // extern "C"
