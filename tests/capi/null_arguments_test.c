/* Every function given NULL where it needs a handle or a pointer: invalid
 * argument with the argument's name, out-parameters left empty. */
#include <string.h>

#include "capi_test.h"

/* Adjacent string literals join at compile time, so function and argument must be literals.
   "pst_map_set" with "key" expects exactly "pst_map_set: key is NULL". */
#define CHECK_NULL(function, argument, call) \
 CHECK_FAILS(PST_INVALID_ARGUMENT, function ": " argument " is NULL", call)

/* A real callback for pst_schema_watch, so that the missing watch pointer is what the call has to
   complain about. */
static void PST_CALL ignore_notice(void* context, const pst_notice* notice) {
    (void)context;
    (void)notice;
}

/* Works in three stages: calls that fail on a NULL handle or pointer, readers that have no status
   and fall back to empty texts, and calls on a real entry and cursor whose out-pointer is NULL.
   Each CHECK returns at the first mismatch, so later stages run only when the earlier ones passed. */
void null_handles_and_pointers_are_invalid_arguments(const char* dir) {
    pst_schema* schema;
    /* Starts as a non-NULL address that is not a schema and is never used as one. Only a call that
       clears its out-parameter can make the later comparison with NULL succeed. */
    pst_schema* other = (pst_schema*)&dir;
    pst_map* map = NULL;
    pst_entries* entries = NULL;
    pst_keys* keys = NULL;
    pst_cursor* cursor = NULL;
    pst_watch* watch = NULL;
    const pst_entry* entry = NULL;
    const char* text = NULL;
    char* owned = NULL;
    size_t length = 0;
    int32_t flag = 0;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    pst_type type = 0;
    CHECK(capi_use_store(dir));
    schema = capi_open("nulls", NULL);
    CHECK(schema != NULL);
    CHECK_OK(pst_map_create(&map, &err));

    CHECK_NULL("pst_map_create", "map", pst_map_create(NULL, &err));
    CHECK_NULL("pst_map_set", "map", pst_map_set(NULL, "k", 1, "v", 1, &err));
    /* NULL with length 0 is still refused; it does not stand for an empty key. The next call
       expects the same for a value. */
    CHECK_NULL("pst_map_set", "key", pst_map_set(map, NULL, 0, "v", 1, &err));
    CHECK_NULL("pst_map_set", "value", pst_map_set(map, "k", 1, NULL, 0, &err));
    CHECK_NULL("pst_map_get", "map", pst_map_get(NULL, "k", 1, &text, &length, &err));
    CHECK_NULL("pst_map_get", "value", pst_map_get(map, "k", 1, NULL, &length, &err));
    /* Here the length is 1 although the key is NULL: the pointer is what gets reported, whatever
       length comes with it. */
    CHECK_NULL("pst_map_get", "key", pst_map_get(map, NULL, 1, &text, &length, &err));
    CHECK_NULL("pst_map_at", "map", pst_map_at(NULL, 0, &text, &length, &text, &length, &err));
    CHECK_NULL("pst_map_at", "key", pst_map_at(map, 0, NULL, &length, &text, &length, &err));
    CHECK_NULL("pst_config_use_file", "path",
               pst_config_use_file(PST_CONFIG_SYSTEM, NULL, 0, &err));
    CHECK_NULL("pst_config_get", "key",
               pst_config_get(PST_CONFIG_SYSTEM, NULL, 0, &owned, &length, &err));
    CHECK_NULL("pst_config_get", "value",
               pst_config_get(PST_CONFIG_SYSTEM, "k", 1, NULL, &length, &err));

    CHECK_NULL("pst_schema_open_local", "name",
               pst_schema_open_local(NULL, 0, "1", 1, "a", 1, "u", 1, NULL, &other, &err));
    /* The first failed open has to replace the placeholder address with NULL. From here on the
       variable is NULL, so the later check shows that the other failed opens stored nothing in it. */
    CHECK(other == NULL);
    CHECK_NULL("pst_schema_open_local", "domain_id",
               pst_schema_open_local("s", 1, NULL, 1, "a", 1, "u", 1, NULL, &other, &err));
    CHECK_NULL("pst_schema_open", "app_id",
               pst_schema_open("s", 1, "1", 1, NULL, 1, "u", 1, 0, NULL, &other, &err));
    CHECK(other == NULL);
    /* The setters are checked with either the schema or the key missing, while the other arguments
       are usable, so the message can name only one culprit. */
    CHECK_NULL("pst_schema_set_int", "schema", pst_schema_set_int(NULL, "k", 1, 1, &err));
    CHECK_NULL("pst_schema_set_int", "key", pst_schema_set_int(schema, NULL, 1, 1, &err));
    CHECK_NULL("pst_schema_set_uint", "schema", pst_schema_set_uint(NULL, "k", 1, 1, &err));
    CHECK_NULL("pst_schema_set_double", "schema", pst_schema_set_double(NULL, "k", 1, 1.0, &err));
    CHECK_NULL("pst_schema_set_bool", "key", pst_schema_set_bool(schema, NULL, 1, 1, &err));
    CHECK_NULL("pst_schema_set_text", "value", pst_schema_set_text(schema, "k", 1, NULL, 0, &err));
    CHECK_NULL("pst_schema_set_serialized", "value",
               pst_schema_set_serialized(schema, "k", 1, NULL, 0, &err));
    CHECK_NULL("pst_schema_remove", "key", pst_schema_remove(schema, NULL, 0, &err));
    CHECK_NULL("pst_schema_remove_all", "schema", pst_schema_remove_all(NULL, &err));
    CHECK_NULL("pst_schema_flush", "schema", pst_schema_flush(NULL, &err));
    CHECK_NULL("pst_schema_reset", "schema", pst_schema_reset(NULL, &err));
    CHECK_NULL("pst_schema_sync", "schema", pst_schema_sync(NULL, &err));
    CHECK_NULL("pst_schema_exist", "exists", pst_schema_exist(schema, "k", 1, NULL, &err));
    CHECK_NULL("pst_schema_exist", "schema", pst_schema_exist(NULL, "k", 1, &flag, &err));
    CHECK_NULL("pst_schema_get", "entries", pst_schema_get(schema, "k", 1, NULL, &err));
    CHECK_NULL("pst_schema_get", "key", pst_schema_get(schema, NULL, 1, &entries, &err));
    CHECK_NULL("pst_schema_get_all", "entries", pst_schema_get_all(schema, NULL, &err));
    CHECK_NULL("pst_schema_get_all_keys", "keys", pst_schema_get_all_keys(schema, NULL, &err));
    CHECK_NULL("pst_schema_get_all_keys", "schema", pst_schema_get_all_keys(NULL, &keys, &err));
    /* A NULL search text of length 0 is an error too, not a search for the empty text. */
    CHECK_NULL("pst_schema_query", "text",
               pst_schema_query(schema, NULL, 0, 0, 0, 0, &entries, &err));
    CHECK_NULL("pst_schema_query", "entries",
               pst_schema_query(schema, "k", 1, 0, 0, 0, NULL, &err));
    CHECK_NULL("pst_schema_cursor_all", "cursor", pst_schema_cursor_all(schema, NULL, &err));
    CHECK_NULL("pst_schema_cursor_all", "schema", pst_schema_cursor_all(NULL, &cursor, &err));
    CHECK_NULL("pst_schema_cursor_query", "text",
               pst_schema_cursor_query(schema, NULL, 0, 0, 0, 0, &cursor, &err));
    /* The property name is a real one with its exact length, 10, which leaves the value pointer as
       the one bad argument. */
    CHECK_NULL("pst_schema_get_property", "value",
               pst_schema_get_property(schema, "AUTO_FLUSH", 10, NULL, &length, &err));
    CHECK_NULL("pst_schema_get_property", "name",
               pst_schema_get_property(schema, NULL, 0, &owned, &length, &err));
    CHECK_NULL("pst_schema_get_properties", "properties",
               pst_schema_get_properties(schema, NULL, &err));
    /* The two NULL arguments after the callback are not what is reported; the message has to name
       watch. */
    CHECK_NULL("pst_schema_watch", "watch",
               pst_schema_watch(schema, ignore_notice, NULL, NULL, NULL, &err));
    /* These variables began empty and were passed to many failing calls. Still being empty shows
       that no failure handed out an object or a length, so there is nothing to release here. */
    CHECK(entries == NULL && keys == NULL && cursor == NULL && watch == NULL && owned == NULL &&
          length == 0);

    CHECK_NULL("pst_entry_type", "entry", pst_entry_type(NULL, &type, &err));
    CHECK_NULL("pst_entry_int", "entry", pst_entry_int(NULL, &i, &err));
    CHECK_NULL("pst_entry_uint", "entry", pst_entry_uint(NULL, &u, &err));
    CHECK_NULL("pst_entry_double", "entry", pst_entry_double(NULL, &d, &err));
    CHECK_NULL("pst_entry_bool", "entry", pst_entry_bool(NULL, &flag, &err));
    CHECK_NULL("pst_entry_text", "entry", pst_entry_text(NULL, &text, &length, &err));
    CHECK_NULL("pst_cursor_next", "cursor", pst_cursor_next(NULL, &entry, &err));
    /* These readers return the text itself and have no way to report an error. For a NULL entry or
       notice they give an empty string, never NULL, so strcmp can take the result directly. The
       length is set to 0, and the length pointer may itself be NULL. */
    CHECK(strcmp(pst_entry_key(NULL, &length), "") == 0 && length == 0);
    CHECK(strcmp(pst_entry_serialized(NULL, NULL), "") == 0);
    CHECK(strcmp(pst_notice_schema_name(NULL, NULL), "") == 0 &&
          strcmp(pst_notice_domain(NULL, NULL), "") == 0);

    /* A stored value supplies a real entry, so that in the next calls the out-pointer is the only
       thing missing. The schema was opened without properties and flushes by itself, so the value
       can be read at once. */
    CHECK_OK(pst_schema_set_int(schema, "k", 1, 1, &err));
    CHECK_OK(pst_schema_get(schema, "k", 1, &entries, &err));
    CHECK_NULL("pst_entry_int", "value", pst_entry_int(pst_entries_at(entries, 0), NULL, &err));
    CHECK_NULL("pst_entry_text", "value",
               pst_entry_text(pst_entries_at(entries, 0), NULL, &length, &err));
    CHECK_NULL("pst_entry_type", "value", pst_entry_type(pst_entries_at(entries, 0), NULL, &err));
    /* Entries from pst_entries_at belong to this list, so it is destroyed only after the last
       check that uses one. */
    pst_entries_destroy(entries);
    /* The cursor has an entry to give, the "k" stored above, so the failure comes from the missing
       out-pointer and not from reaching the end. */
    CHECK_OK(pst_schema_cursor_all(schema, &cursor, &err));
    CHECK_NULL("pst_cursor_next", "entry", pst_cursor_next(cursor, NULL, &err));
    pst_cursor_destroy(cursor);

    /* Sealing and unsealing are each tried without input and then without a place for the result.
       The one-byte inputs "p" and "s" only have to be non-NULL, since the missing result pointer
       is reported first. */
    CHECK_NULL("pst_seal", "plain", pst_seal(NULL, 0, &owned, &length, &err));
    CHECK_NULL("pst_seal", "sealed", pst_seal("p", 1, NULL, &length, &err));
    CHECK_NULL("pst_unseal", "sealed", pst_unseal(NULL, 0, &owned, &length, &err));
    CHECK_NULL("pst_unseal", "plain", pst_unseal("s", 1, NULL, &length, &err));
    CHECK_NULL("pst_seal_generate_key_file", "path", pst_seal_generate_key_file(NULL, 0, &err));

    pst_map_destroy(map);
    pst_schema_destroy(schema);
}
