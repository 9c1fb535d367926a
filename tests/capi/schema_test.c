/* Schemas: opening, every value type, changes, reads and cursors. */
#include <float.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "capi_test.h"

/* Name and value pairs for capi_open. With automatic flushing off, changes stay queued until
   pst_schema_flush, which the cases about pending changes depend on. */
static const char* const kManual[] = {"AUTO_FLUSH", "NO", NULL};

/* Follows one property set through three views: the caller's map after opening, single properties
   asked of the schema, and a full copy of its properties. */
void open_local_gives_effective_properties(const char* dir) {
    pst_map* props = NULL;
    pst_schema* schema = NULL;
    const char* value = NULL;
    size_t length = 0;
    char* text = NULL;
    CHECK(capi_use_store(dir));
    CHECK_OK(pst_map_create(&props, &err));
    /* Lengths can be given either way: the name is measured up to its terminator, the value by its
       explicit length of 3. */
    CHECK_OK(pst_map_set(props, "MULTIVALUED", PST_NUL_TERMINATED, "YES", 3, &err));
    CHECK_OK(pst_schema_open_local("settings", PST_NUL_TERMINATED, "1", 1, "app", 3, "user", 4,
                                   props, &schema, &err));
    CHECK(schema != NULL);
    /* The map held only MULTIVALUED before the call. A successful open writes the effective
       settings back into it, so STORAGE_STRATEGY and AUTO_FLUSH can now be found there. */
    CHECK_OK(pst_map_get(props, "STORAGE_STRATEGY", PST_NUL_TERMINATED, &value, &length, &err));
    CHECK(capi_equals(value, length, "LOCAL"));
    CHECK_OK(pst_map_get(props, "AUTO_FLUSH", PST_NUL_TERMINATED, &value, &length, &err));
    CHECK(capi_equals(value, length, "YES"));
    CHECK_OK(pst_map_get(props, "MULTIVALUED", PST_NUL_TERMINATED, &value, &length, &err));
    CHECK(capi_equals(value, length, "YES"));
    /* The map goes before the schema, and the schema must still answer for its properties
       afterwards. The values read from the map were lent by it and are not freed one by one. */
    pst_map_destroy(props);

    /* Unlike a value lent by a map, this text belongs to the caller and is released with pst_free. */
    CHECK_OK(pst_schema_get_property(schema, "STORAGE_STRATEGY", PST_NUL_TERMINATED, &text, &length,
                                     &err));
    CHECK(capi_equals(text, length, "LOCAL"));
    pst_free(text);
    /* This fills props with a new map that the caller has to destroy; the earlier one is already
       gone. */
    CHECK_OK(pst_schema_get_properties(schema, &props, &err));
    CHECK_OK(pst_map_get(props, "MULTIVALUED", PST_NUL_TERMINATED, &value, &length, &err));
    CHECK(capi_equals(value, length, "YES"));
    pst_map_destroy(props);
    CHECK_FAILS(
        PST_PROPERTY_NOT_FOUND,
        "KeyValueSchema getProperty() error due to: The requested property doesn't exist",
        pst_schema_get_property(schema, "COLOUR", PST_NUL_TERMINATED, &text, &length, &err));
    /* Before the failed call, text still held the address freed above and length was 3 from "YES".
       Both must have been cleared by the call, or a caller could free the old text twice. */
    CHECK(text == NULL && length == 0);
    pst_schema_destroy(schema);

    /* Without a map. */
    CHECK_OK(pst_schema_open_local("plain", 5, "1", 1, "app", 3, "user", 4, NULL, &schema, &err));
    pst_schema_destroy(schema);
}

/* Goes through refusals at different depths: a bad property value, an unsupported combination, bad
   arguments and a store that cannot be opened. After each group the schema pointer must be NULL,
   and the caller's map must hold just what the test put in. */
void open_errors_leave_everything_as_it_was(const char* dir) {
    pst_map* props = NULL;
    pst_schema* schema = (pst_schema*)&props; /* must become NULL */
    const char* value = NULL;
    size_t length = 0;
    CHECK(capi_use_store(dir));
    CHECK_OK(pst_map_create(&props, &err));
    CHECK_OK(pst_map_set(props, "SCOPE_TYPE", PST_NUL_TERMINATED, "8", 1, &err));
    CHECK_FAILS(PST_CREATION, "Invalid value for property SCOPE_TYPE",
                pst_schema_open_local("s", 1, "1", 1, "app", 3, "user", 4, props, &schema, &err));
    CHECK(schema == NULL);
    /* A successful open would have added the effective settings. The size of 1 shows that a failed
       one adds none of them. */
    CHECK(pst_map_size(props) == 1);
    CHECK_OK(pst_map_get(props, "SCOPE_TYPE", PST_NUL_TERMINATED, &value, &length, &err));
    CHECK(capi_equals(value, length, "8"));

    /* Setting the same name again replaces "8" by "7", so the map ends with two properties, not
       three. The value 7 passes the scope check, which lets the open get as far as the auto-flush
       rule. */
    CHECK_OK(pst_map_set(props, "SCOPE_TYPE", PST_NUL_TERMINATED, "7", 1, &err));
    CHECK_OK(pst_map_set(props, "AUTO_FLUSH", PST_NUL_TERMINATED, "NO", 2, &err));
    CHECK_FAILS(PST_PROPERTY_NOT_SUPPORTED,
                "Auto-flush off is not supported on local-remote schemas",
                pst_schema_open("s", 1, "1", 1, "app", 3, "user", 4, 0, props, &schema, &err));
    CHECK(schema == NULL && pst_map_size(props) == 2);
    pst_map_destroy(props);

    CHECK_FAILS(PST_INVALID_ARGUMENT, "pst_schema_open_local: name is not UTF-8",
                pst_schema_open_local("\xff", 1, "1", 1, "app", 3, "user", 4, NULL, &schema, &err));
    CHECK_FAILS(PST_INVALID_ARGUMENT, "pst_schema_open_local: user_id is NULL",
                pst_schema_open_local("s", 1, "1", 1, "app", 3, NULL, 0, NULL, &schema, &err));
    CHECK_FAILS(PST_INVALID_ARGUMENT, "pst_schema_open: schema is NULL",
                pst_schema_open("s", 1, "1", 1, "app", 3, "user", 4, 0, NULL, NULL, &err));
    CHECK(schema == NULL);

    /* The store itself cannot be opened: its folder does not exist. */
    CHECK(capi_use_store(capi_path(dir, "no/such/folder")));
    /* Only the beginning is compared; the text after "due to: " is left open. */
    CHECK_FAILS_PREFIX(
        PST_CREATION, "KeyValueSchema initLocalSchema() error due to: ",
        pst_schema_open_local("s", 1, "1", 1, "app", 3, "user", 4, NULL, &schema, &err));
    CHECK(schema == NULL);
}

void open_remote_schema_with_the_default_backend(const char* dir) {
    pst_schema* schema = NULL;
    pst_entries* entries = NULL;
    char* text = NULL;
    size_t length = 0;
    int64_t number = 0;
    CHECK(capi_use_store(dir));
    /* The backend is chosen apart from any schema, so one installed by an earlier case could still
       be in force. Restoring the default makes this case independent of the order in which cases
       run. */
    CHECK_OK(pst_backend_restore_default(&err));
    CHECK_OK(pst_schema_open("remote", 6, "1", 1, "app", 3, "user", 4, 0, NULL, &schema, &err));
    CHECK_OK(pst_schema_get_property(schema, "STORAGE_STRATEGY", PST_NUL_TERMINATED, &text, &length,
                                     &err));
    /* pst_schema_open gives LOCAL_REMOTE where pst_schema_open_local gives LOCAL, so this shows
       which kind of schema was opened. */
    CHECK(capi_equals(text, length, "LOCAL_REMOTE"));
    pst_free(text);
    CHECK_OK(pst_schema_set_int(schema, "k", 1, 5, &err));
    CHECK_OK(pst_schema_get(schema, "k", 1, &entries, &err));
    CHECK_OK(pst_entry_int(pst_entries_at(entries, 0), &number, &err));
    CHECK(number == 5);
    pst_entries_destroy(entries);
    pst_schema_destroy(schema);
}

/* Each value type stored and read back, with its type. */
void every_value_type_round_trips(const char* dir) {
    pst_schema* schema = NULL;
    pst_entries* entries = NULL;
    const pst_entry* entry;
    pst_type type = -1;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    int32_t b = -1;
    const char* text = NULL;
    size_t length = 0;
    const char* serialized;
    size_t serialized_length = 0;
    (void)dir;
    CHECK(capi_use_store(dir));
    schema = capi_open("types", NULL);
    CHECK(schema != NULL);
    /* The smallest signed and the largest unsigned 64-bit values would be damaged by a detour
       through double or through the other integer type. */
    CHECK_OK(pst_schema_set_int(schema, "int", 3, INT64_MIN, &err));
    CHECK_OK(pst_schema_set_uint(schema, "uint", 4, UINT64_MAX, &err));
    CHECK_OK(pst_schema_set_double(schema, "double", 6, 0.1, &err));
    CHECK_OK(pst_schema_set_double(schema, "huge", 4, DBL_MAX, &err));
    /* Any non-zero number counts as true: 42 goes in, and the read further down must give exactly
       1. */
    CHECK_OK(pst_schema_set_bool(schema, "bool", 4, 42, &err));
    /* The explicit length matters because the text holds a zero byte: five bytes for the accented
       word, the zero, then three characters make 9. Measured up to the terminator it would end
       after 5. The last three characters are special in markup and must come back unchanged. */
    CHECK_OK(pst_schema_set_text(schema, "text", 4, "caf\xc3\xa9\0<&>", 9, &err));
    CHECK_OK(pst_schema_set_text(schema, "empty", 5, "", 0, &err));

    CHECK_OK(pst_schema_get(schema, "int", 3, &entries, &err));
    CHECK(pst_entries_count(entries) == 1);
    entry = pst_entries_at(entries, 0);
    /* An index just past the last entry gives NULL rather than an error, so a loop may also end on
       that. */
    CHECK(pst_entries_at(entries, 1) == NULL);
    CHECK(capi_lent_is(pst_entry_key(entry, &length), &length, "int"));
    CHECK_OK(pst_entry_type(entry, &type, &err));
    CHECK(type == PST_TYPE_INT);
    CHECK_OK(pst_entry_int(entry, &i, &err));
    CHECK(i == INT64_MIN);
    /* Wrong types: the value and every out-parameter stay empty. */
    u = 7;
    CHECK_FAILS(PST_VALUE_TYPE,
                "Schema::decodeUInt() error: expected a UInt value, found an Int value",
                pst_entry_uint(entry, &u, &err));
    /* It was set to 7 just before, so the 0 has to come from the failed call. */
    CHECK(u == 0);
    text = "x";
    CHECK_FAILS(PST_VALUE_TYPE,
                "Schema::decodeString() error: expected a String value, found an Int value",
                pst_entry_text(entry, &text, &length, &err));
    CHECK(text == NULL && length == 0);
    /* A NULL message means that only the status and the error's code are compared. */
    CHECK_FAILS(PST_VALUE_TYPE, NULL, pst_entry_bool(entry, &b, &err));
    CHECK_FAILS(PST_VALUE_TYPE, NULL, pst_entry_double(entry, &d, &err));
    /* Storing the serialized form as it is gives the same value. */
    serialized = pst_entry_serialized(entry, &serialized_length);
    /* The serialized text is lent by the entry, so it has to be stored again before the list is
       destroyed. */
    CHECK_OK(pst_schema_set_serialized(schema, "copy", 4, serialized, serialized_length, &err));
    pst_entries_destroy(entries);

    CHECK_OK(pst_schema_get(schema, "copy", 4, &entries, &err));
    CHECK_OK(pst_entry_int(pst_entries_at(entries, 0), &i, &err));
    CHECK(i == INT64_MIN);
    pst_entries_destroy(entries);

    CHECK_OK(pst_schema_get(schema, "uint", 4, &entries, &err));
    CHECK_OK(pst_entry_type(pst_entries_at(entries, 0), &type, &err));
    CHECK(type == PST_TYPE_UINT);
    CHECK_OK(pst_entry_uint(pst_entries_at(entries, 0), &u, &err));
    CHECK(u == UINT64_MAX);
    pst_entries_destroy(entries);

    CHECK_OK(pst_schema_get(schema, "double", 6, &entries, &err));
    CHECK_OK(pst_entry_type(pst_entries_at(entries, 0), &type, &err));
    CHECK(type == PST_TYPE_DOUBLE);
    /* The comparison after this is exact, without a tolerance: the stored form must keep enough
       digits to give back the same double. */
    CHECK_OK(pst_entry_double(pst_entries_at(entries, 0), &d, &err));
    CHECK(d == (double)0.1); /* the cast: on x87 a constant may carry more precision */
    pst_entries_destroy(entries);
    CHECK_OK(pst_schema_get(schema, "huge", 4, &entries, &err));
    CHECK_OK(pst_entry_double(pst_entries_at(entries, 0), &d, &err));
    CHECK(d == DBL_MAX);
    pst_entries_destroy(entries);

    CHECK_OK(pst_schema_get(schema, "bool", 4, &entries, &err));
    CHECK_OK(pst_entry_type(pst_entries_at(entries, 0), &type, &err));
    CHECK(type == PST_TYPE_BOOL);
    CHECK_OK(pst_entry_bool(pst_entries_at(entries, 0), &b, &err));
    CHECK(b == 1);
    pst_entries_destroy(entries);

    CHECK_OK(pst_schema_get(schema, "text", 4, &entries, &err));
    entry = pst_entries_at(entries, 0);
    CHECK_OK(pst_entry_type(entry, &type, &err));
    CHECK(type == PST_TYPE_STRING);
    CHECK_OK(pst_entry_text(entry, &text, &length, &err));
    /* Ten bytes are compared for a text of nine, so the terminator that follows the text is
       checked as well. strcmp would stop at the inner zero byte and miss the rest. */
    CHECK(length == 9 && memcmp(text, "caf\xc3\xa9\0<&>", 10) == 0);
    CHECK_FAILS(PST_VALUE_TYPE,
                "Schema::decodeInt() error: expected an Int value, found a String value",
                pst_entry_int(entry, &i, &err));
    pst_entries_destroy(entries);

    CHECK_OK(pst_schema_get(schema, "empty", 5, &entries, &err));
    CHECK_OK(pst_entry_text(pst_entries_at(entries, 0), &text, &length, &err));
    /* An empty text is a real pointer to a terminator with length 0. NULL is kept for failed
       reads, so callers can tell the two apart. */
    CHECK(length == 0 && text != NULL && text[0] == '\0');
    pst_entries_destroy(entries);

    /* A serialized value that is no typed value is kept as a raw text. */
    CHECK_OK(pst_schema_set_serialized(schema, "raw", 3, "plain\xff", 6, &err));
    CHECK_OK(pst_schema_get(schema, "raw", 3, &entries, &err));
    entry = pst_entries_at(entries, 0);
    CHECK_OK(pst_entry_type(entry, &type, &err));
    CHECK(type == PST_TYPE_RAW);
    serialized = pst_entry_serialized(entry, &serialized_length);
    /* The 0xFF byte comes back untouched: the serialized path accepts bytes that are not UTF-8,
       while pst_schema_set_text refuses them below. */
    CHECK(serialized_length == 6 && memcmp(serialized, "plain\xff", 6) == 0);
    CHECK_FAILS(PST_VALUE_TYPE,
                "Schema::decodeString() error: expected a String value, found a text that is not a "
                "serialized typed value",
                pst_entry_text(entry, &text, &length, &err));
    pst_entries_destroy(entries);

    /* 0xE2 opens a three-byte character but only two bytes are given, so the text is cut off in
       the middle of a character. */
    CHECK_FAILS(PST_INVALID_ARGUMENT, "pst_schema_set_text: value is not UTF-8",
                pst_schema_set_text(schema, "bad", 3, "\xe2\x82", 2, &err));
    /* These three bytes would encode the surrogate U+D800, which UTF-8 forbids although the byte
       pattern looks regular. */
    CHECK_FAILS(PST_INVALID_ARGUMENT, "pst_schema_set_int: key is not UTF-8",
                pst_schema_set_int(schema, "\xed\xa0\x80", 3, 1, &err));
    pst_schema_destroy(schema);
}

void numbers_keep_their_extremes(const char* dir) {
    /* Chosen for what careless number formatting loses: the sign of zero, and subnormal values
       such as 4.9e-324, the smallest positive double. */
    static const double doubles[] = {0.0, -0.0, 1e-308, 4.9e-324, -1.5, 1e300};
    pst_schema* schema;
    pst_entries* entries = NULL;
    double d = 0;
    size_t n;
    CHECK(capi_use_store(dir));
    schema = capi_open("numbers", NULL);
    CHECK(schema != NULL);
    for (n = 0; n < sizeof doubles / sizeof doubles[0]; ++n) {
        CHECK_OK(pst_schema_set_double(schema, "d", 1, doubles[n], &err));
        CHECK_OK(pst_schema_get(schema, "d", 1, &entries, &err));
        CHECK_OK(pst_entry_double(pst_entries_at(entries, 0), &d, &err));
        /* 0.0 == -0.0 is true in C, so the sign has to be compared separately. */
        CHECK(d == doubles[n] && signbit(d) == signbit(doubles[n]));
        pst_entries_destroy(entries);
    }
    /* HUGE_VAL is positive infinity with IEEE doubles; it has to survive storing like a finite
       number. */
    CHECK_OK(pst_schema_set_double(schema, "inf", 3, HUGE_VAL, &err));
    CHECK_OK(pst_schema_get(schema, "inf", 3, &entries, &err));
    CHECK_OK(pst_entry_double(pst_entries_at(entries, 0), &d, &err));
    CHECK(d == HUGE_VAL);
    pst_entries_destroy(entries);
    pst_schema_destroy(schema);
}

/* Separates the three ways of finding nothing: a missing key and a search without matches are
   failures with their own codes, while listing an empty schema succeeds with an empty list. */
void missing_keys_and_failed_reads(const char* dir) {
    pst_schema* schema;
    /* Both pointers start at an address that is neither a list nor a cursor. The NULL checks below
       pass only if the failing calls clear them. */
    pst_entries* entries = (pst_entries*)&dir;
    pst_cursor* cursor = (pst_cursor*)&dir;
    int32_t exists = 7;
    CHECK(capi_use_store(dir));
    schema = capi_open("reads", NULL);
    CHECK(schema != NULL);
    CHECK_FAILS(PST_KEY_NOT_FOUND, "KeyValueSchema error get() due to: invalid key ->missing",
                pst_schema_get(schema, "missing", 7, &entries, &err));
    CHECK(entries == NULL);
    /* Asking whether a key exists is no failure when it is missing; the answer 0 replaces the
       starting 7. */
    CHECK_OK(pst_schema_exist(schema, "missing", 7, &exists, &err));
    CHECK(exists == 0);
    CHECK_FAILS(
        PST_NO_MATCH, NULL,
        pst_schema_query(schema, "zz", 2, PST_QUERY_CONTAINS, PST_SORT_NONE, 0, &entries, &err));
    CHECK(entries == NULL);
    /* For a cursor too, the lack of matches is reported when it is created, not at the first
       pst_cursor_next. */
    CHECK_FAILS(PST_NO_MATCH, NULL,
                pst_schema_cursor_query(schema, "zz", 2, PST_QUERY_CONTAINS, PST_SORT_NONE, 0,
                                        &cursor, &err));
    CHECK(cursor == NULL);
    CHECK_OK(pst_schema_get_all(schema, &entries, &err));
    /* The caller gets a list object even when it has no entries, and still has to destroy it. */
    CHECK(entries != NULL && pst_entries_count(entries) == 0);
    pst_entries_destroy(entries);
    pst_schema_destroy(schema);
}

void changes_are_queued_until_flushed(const char* dir) {
    pst_schema* schema;
    int32_t exists = 0;
    CHECK(capi_use_store(dir));
    schema = capi_open("manual", kManual);
    CHECK(schema != NULL);
    CHECK_OK(pst_schema_set_int(schema, "a", 1, 1, &err));
    CHECK_OK(pst_schema_exist(schema, "a", 1, &exists, &err));
    CHECK(exists == 0); /* not flushed yet */
    CHECK_OK(pst_schema_reset(schema, &err));
    /* Flushing with nothing queued succeeds. It also proves the reset: had the change only been
       hidden, this flush would have stored it. */
    CHECK_OK(pst_schema_flush(schema, &err));
    CHECK_OK(pst_schema_exist(schema, "a", 1, &exists, &err));
    CHECK(exists == 0); /* reset dropped it */

    /* Two changes are queued and one flush stores both; looking up the second shows that the flush
       did not stop after the first. */
    CHECK_OK(pst_schema_set_int(schema, "a", 1, 1, &err));
    CHECK_OK(pst_schema_set_int(schema, "b", 1, 2, &err));
    CHECK_OK(pst_schema_flush(schema, &err));
    CHECK_OK(pst_schema_exist(schema, "b", 1, &exists, &err));
    CHECK(exists == 1);

    /* Removals wait in the queue like new values, so the key is looked up only after the flush. */
    CHECK_OK(pst_schema_remove(schema, "a", 1, &err));
    CHECK_OK(pst_schema_flush(schema, &err));
    CHECK_OK(pst_schema_exist(schema, "a", 1, &exists, &err));
    CHECK(exists == 0);
    CHECK_OK(pst_schema_remove_all(schema, &err));
    CHECK_OK(pst_schema_flush(schema, &err));
    CHECK_OK(pst_schema_exist(schema, "b", 1, &exists, &err));
    CHECK(exists == 0);
    /* With nothing pending, a sync must succeed on a schema that was opened as local. */
    CHECK_OK(pst_schema_sync(schema, &err));

    /* A remove of a key without value fails at the flush. */
    CHECK_OK(pst_schema_remove(schema, "gone", 4, &err));
    CHECK_FAILS_PREFIX(
        PST_REMOVED_KEY_NOT_FOUND,
        "KeyValueSchema flush() key does not exists. DAO Error: ", pst_schema_flush(schema, &err));
    /* A key that is too long is a store failure at the flush; nothing is
     * left pending afterwards. */
    CHECK_OK(
        pst_schema_set_int(schema,
                           "0123456789012345678901234567890123456789012345678901234567890123456789"
                           "0123456789012345678901234567890",
                           101, 1, &err));
    /* The two literals make a key of 70 + 31 = 101 characters. Queuing it succeeds, because the
       store sees the key only at the flush. */
    CHECK_FAILS_PREFIX(PST_UPDATE,
                       "KeyValueSchema flush() error due to: ", pst_schema_flush(schema, &err));
    /* This would fail again if the refused change were still queued, so one bad key does not block
       later flushes. */
    CHECK_OK(pst_schema_flush(schema, &err));
    pst_schema_destroy(schema);
}

void a_schema_reopened_sees_what_was_flushed_only(const char* dir) {
    pst_schema* first;
    pst_schema* successor;
    pst_entries* entries = NULL;
    int32_t exists = 1;
    int64_t value = 0;
    CHECK(capi_use_store(dir));
    first = capi_open("successor", kManual);
    CHECK(first != NULL);
    CHECK_OK(pst_schema_set_int(first, "kept", 4, 1, &err));
    CHECK_OK(pst_schema_flush(first, &err));
    CHECK_OK(pst_schema_set_int(first, "dropped", 7, 2, &err));
    /* Destroying the schema does not flush it: the change to "dropped" is still queued here and is
       lost with the handle. */
    pst_schema_destroy(first);

    successor = capi_open("successor", kManual);
    CHECK(successor != NULL);
    /* exists starts as 1, so the 0 must come from the lookup. */
    CHECK_OK(pst_schema_exist(successor, "dropped", 7, &exists, &err));
    CHECK(exists == 0);
    CHECK_OK(pst_schema_get(successor, "kept", 4, &entries, &err));
    CHECK_OK(pst_entry_int(pst_entries_at(entries, 0), &value, &err));
    CHECK(value == 1);
    pst_entries_destroy(entries);
    /* Its pending list is its own: nothing of the first one is flushed. */
    CHECK_OK(pst_schema_flush(successor, &err));
    CHECK_OK(pst_schema_exist(successor, "dropped", 7, &exists, &err));
    CHECK(exists == 0);
    pst_schema_destroy(successor);
}

void multivalued_keys_give_every_value(const char* dir) {
    static const char* const props[] = {"MULTIVALUED", "YES", NULL};
    pst_schema* schema;
    pst_entries* entries = NULL;
    int64_t value = 0;
    size_t n, length = 0;
    CHECK(capi_use_store(dir));
    schema = capi_open("multi", props);
    CHECK(schema != NULL);
    /* The property makes repeated sets of one key add values instead of replacing them: 10, 11 and
       12 are all kept. */
    for (n = 0; n < 3; ++n) CHECK_OK(pst_schema_set_int(schema, "k", 1, (int64_t)(10 + n), &err));
    CHECK_OK(pst_schema_get(schema, "k", 1, &entries, &err));
    CHECK(pst_entries_count(entries) == 3);
    for (n = 0; n < 3; ++n) {
        CHECK_OK(pst_entry_int(pst_entries_at(entries, n), &value, &err));
        /* The values come back in the order in which they were set, so entry n holds 10 + n. */
        CHECK(value == (int64_t)(10 + n));
        CHECK(capi_lent_is(pst_entry_key(pst_entries_at(entries, n), &length), &length, "k"));
    }
    pst_entries_destroy(entries);
    pst_schema_destroy(schema);
}

/* Stores four keys out of alphabetical order, so that a reader returning them by key has really
   sorted them. Errors are not looked at here; the callers notice a missing value by the counts and
   keys they check. The schema must flush by itself, because nothing is flushed here. */
static void fill(pst_schema* schema) {
    pst_schema_set_int(schema, "beta", 4, 2, NULL);
    pst_schema_set_int(schema, "alpha", 5, 1, NULL);
    pst_schema_set_text(schema, "alphabet", 8, "abc", 3, NULL);
    pst_schema_set_int(schema, "gamma", 5, 3, NULL);
}

void lists_queries_and_keys(const char* dir) {
    pst_schema* schema;
    pst_entries* entries = NULL;
    pst_keys* keys = NULL;
    size_t length = 0;
    CHECK(capi_use_store(dir));
    schema = capi_open("lists", NULL);
    CHECK(schema != NULL);
    fill(schema);
    CHECK_OK(pst_schema_get_all(schema, &entries, &err));
    CHECK(pst_entries_count(entries) == 4);
    pst_entries_destroy(entries);

    CHECK_OK(pst_schema_get_all_keys(schema, &keys, &err));
    CHECK(pst_keys_count(keys) == 4);
    /* The four keys have indexes 0 to 3, so 4 is the first one outside; it gives NULL and a length
       of 0. */
    CHECK(pst_keys_at(keys, 4, &length) == NULL && length == 0);
    /* A caller that does not need the length may pass NULL for it. */
    CHECK(pst_keys_at(keys, 0, NULL) != NULL);
    pst_keys_destroy(keys);

    CHECK_OK(pst_schema_query(schema, "alpha", 5, PST_QUERY_STARTS_WITH, PST_SORT_NONE, 0, &entries,
                              &err));
    CHECK(pst_entries_count(entries) == 2);
    CHECK(capi_lent_is(pst_entry_key(pst_entries_at(entries, 0), &length), &length, "alpha"));
    CHECK(capi_lent_is(pst_entry_key(pst_entries_at(entries, 1), &length), &length, "alphabet"));
    pst_entries_destroy(entries);
    /* alpha, beta and gamma end in "a"; alphabet does not, which makes three. */
    CHECK_OK(
        pst_schema_query(schema, "a", 1, PST_QUERY_ENDS_WITH, PST_SORT_NONE, 0, &entries, &err));
    CHECK(pst_entries_count(entries) == 3);
    pst_entries_destroy(entries);
    /* Both alpha and alphabet contain "ph", so the single result shows the limit of 1 at work. The
       other queries pass 0, which sets no limit. */
    CHECK_OK(pst_schema_query(schema, "ph", 2, PST_QUERY_CONTAINS, PST_SORT_ASCENDING, 1, &entries,
                              &err));
    CHECK(pst_entries_count(entries) == 1);
    pst_entries_destroy(entries);
    /* A query type outside the named ones searches as CONTAINS. */
    CHECK_OK(pst_schema_query(schema, "et", 2, 7, 9, 0, &entries, &err));
    /* beta and alphabet both contain "et". A search by ending would find only alphabet and one by
       beginning nothing, so the count of 2 tells CONTAINS from the others. The unknown sort value
       9 is accepted too. */
    CHECK(pst_entries_count(entries) == 2);
    pst_entries_destroy(entries);
    /* 0x80 can only continue a character, never begin one, so it is not UTF-8 on its own. */
    CHECK_FAILS(
        PST_INVALID_ARGUMENT, "pst_schema_query: text is not UTF-8",
        pst_schema_query(schema, "\x80", 1, PST_QUERY_CONTAINS, PST_SORT_NONE, 0, &entries, &err));
    pst_schema_destroy(schema);
}

/* Walks one cursor to its end and beyond, then one with a limit, then one over an emptied schema.
   Entries are lent by the cursor: the test never destroys them and reads each before it moves on. */
void cursors_give_one_entry_at_a_time(const char* dir) {
    pst_schema* schema;
    pst_cursor* cursor = NULL;
    const pst_entry* entry = NULL;
    const char* text = NULL;
    size_t length = 0;
    int64_t value = 0;
    CHECK(capi_use_store(dir));
    schema = capi_open("cursors", NULL);
    CHECK(schema != NULL);
    fill(schema);
    CHECK_OK(pst_schema_cursor_all(schema, &cursor, &err));
    /* The cursor does not depend on the schema handle. */
    pst_schema_destroy(schema);
    CHECK_OK(pst_cursor_next(cursor, &entry, &err)); /* by key */
    CHECK(capi_lent_is(pst_entry_key(entry, &length), &length, "alpha"));
    CHECK_OK(pst_entry_int(entry, &value, &err));
    CHECK(value == 1);
    CHECK_OK(pst_cursor_next(cursor, &entry, &err));
    CHECK(capi_lent_is(pst_entry_key(entry, &length), &length, "alphabet"));
    CHECK_OK(pst_entry_text(entry, &text, &length, &err));
    CHECK(capi_equals(text, length, "abc"));
    CHECK_OK(pst_cursor_next(cursor, &entry, &err));
    CHECK(capi_lent_is(pst_entry_key(entry, &length), &length, "beta"));
    CHECK_OK(pst_cursor_next(cursor, &entry, &err));
    CHECK(capi_lent_is(pst_entry_key(entry, &length), &length, "gamma"));
    /* The end is a status of its own, not PST_OK, so CHECK_OK would treat it as a failure. The
       entry pointer is cleared, so the last entry cannot be taken for a new one. */
    CHECK(pst_cursor_next(cursor, &entry, NULL) == PST_END && entry == NULL);
    {
        /* CHECK declares no err variable, unlike CHECK_OK, so the block brings its own. Asking
           again after the end gives PST_END again and creates no error object. */
        pst_error* err = NULL;
        CHECK(pst_cursor_next(cursor, &entry, &err) == PST_END && err == NULL && entry == NULL);
    }
    pst_cursor_destroy(cursor);

    /* The same name opens the same stored data, so the four keys are there without another fill(). */
    schema = capi_open("cursors", NULL);
    CHECK(schema != NULL);
    /* Three keys end in "a" but the limit is 2, so the third step must already report the end. */
    CHECK_OK(pst_schema_cursor_query(schema, "a", 1, PST_QUERY_ENDS_WITH, PST_SORT_NONE, 2, &cursor,
                                     &err));
    CHECK_OK(pst_cursor_next(cursor, &entry, &err));
    CHECK_OK(pst_cursor_next(cursor, &entry, &err));
    CHECK(pst_cursor_next(cursor, &entry, NULL) == PST_END);
    pst_cursor_destroy(cursor);
    /* A cursor over an empty schema ends at once. */
    CHECK_OK(pst_schema_remove_all(schema, &err));
    /* Creating this cursor succeeds although nothing is stored, whereas a query cursor without
       matches fails with PST_NO_MATCH. The removal needs no flush here because the schema flushes
       by itself. */
    CHECK_OK(pst_schema_cursor_all(schema, &cursor, &err));
    CHECK(pst_cursor_next(cursor, &entry, NULL) == PST_END);
    pst_cursor_destroy(cursor);
    pst_schema_destroy(schema);
}
