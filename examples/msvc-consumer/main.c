/*
 * A plug-in's view of the persistence DLL when the plug-in is built with
 * Microsoft's compiler and its C runtime: only the C interface crosses.
 * Built by scripts/msvc-consumer.sh with Clang for the MSVC target, linked by
 * lld-link against persistence.lib, ucrtbase.dll and kernel32.dll, with no C
 * runtime start-up code of either compiler (the entry point is
 * consumer_start), so it declares the few functions it needs itself.
 *
 * In a folder "Zoë-Données" under its working folder it stores a value of
 * every type, reads each back with its type, tells errors apart by their
 * codes, reads the schema through a query and a cursor, and watches it with
 * a callback that runs on the library's thread. Every text and error that
 * the library hands out is freed by the library's own functions. It prints
 * one line per failed check and exits 0 only when every check held.
 */
#include <persistence/capi/persistence_c.h>

#include <stddef.h>
#include <stdint.h>

/* ---- What the program takes from Windows itself --------------------------- */

/* ucrtbase.dll */
__declspec(dllimport) void __cdecl exit(int status);
__declspec(dllimport) int __cdecl puts(const char* text);
__declspec(dllimport) int __cdecl memcmp(const void* a, const void* b, size_t n);

/* kernel32.dll */
typedef uint16_t wide_char;
__declspec(dllimport) uint32_t __stdcall GetCurrentDirectoryW(uint32_t length, wide_char* buffer);
__declspec(dllimport) int32_t __stdcall CreateDirectoryW(const wide_char* path, void* security);
__declspec(dllimport) int32_t
    __stdcall WideCharToMultiByte(uint32_t code_page, uint32_t flags, const wide_char* wide,
                                  int32_t wide_length, char* bytes, int32_t byte_length,
                                  const char* default_char, int32_t* used_default);
__declspec(dllimport) void __stdcall Sleep(uint32_t milliseconds);

/* Floating-point code of the MSVC target refers to this symbol, which a C
 * runtime defines. */
int _fltused = 0;

/* ---- Checks --------------------------------------------------------------- */

static int failures = 0;

static void fail(const char* what) {
    puts(what);
    failures = failures + 1;
}

#define CHECK(condition, what)  \
 do {                           \
  if (!(condition)) fail(what); \
 } while (0)

/* The checks of a call take the address of the error that the call fills,
 * and read it in their body, once the call has returned: an argument
 * "error" next to the call could be read before the call runs.
 *
 * A call that must succeed; an error object, if any, is freed here. */
static int ok(pst_status status, pst_error** error, const char* what) {
    if (status == PST_OK && *error == NULL) return 1;
    fail(what);
    if (*error != NULL) {
        size_t length = 0;
        puts(pst_error_message(*error, &length));
        pst_error_destroy(*error);
        *error = NULL;
    }
    return 0;
}

/* A call that must fail with code, its error object carrying that code and a
 * message; the error object is freed here. */
static void fails_with(pst_status status, pst_error** error, pst_status code, const char* what) {
    size_t length = 0;
    CHECK(status == code, what);
    CHECK(*error != NULL && pst_error_code(*error) == code, what);
    CHECK(*error != NULL && pst_error_message(*error, &length) != NULL && length > 0, what);
    pst_error_destroy(*error);
    *error = NULL;
}

static int same_bytes(const char* a, size_t a_length, const char* b, size_t b_length) {
    return a_length == b_length && memcmp(a, b, a_length) == 0;
}

/* ---- The store folder ----------------------------------------------------- */

#define PATH_CAPACITY 1024
static const wide_char store_folder_name[] = {'\\', 'Z', 'o',  0xEB, '-', 'D', 'o',
                                              'n',  'n', 0xE9, 'e',  's', 0};
static char store_folder[4 * PATH_CAPACITY];

/* Makes the folder under the working folder and keeps its UTF-8 name. */
static int make_store_folder(void) {
    wide_char path[PATH_CAPACITY];
    uint32_t n = GetCurrentDirectoryW(PATH_CAPACITY, path);
    size_t i;
    if (n == 0 || n + sizeof store_folder_name / sizeof store_folder_name[0] >= PATH_CAPACITY)
        return 0;
    for (i = 0; store_folder_name[i] != 0; i++) path[n + i] = store_folder_name[i];
    path[n + i] = 0;
    if (CreateDirectoryW(path, NULL) == 0) return 0;
    return WideCharToMultiByte(65001 /* CP_UTF8 */, 0, path, -1, store_folder,
                               (int32_t)sizeof store_folder, NULL, NULL) > 0;
}

/* ---- Values of every type ------------------------------------------------- */

static const char text_value[] =
    "Zo\xC3\xAB\0Donn\xC3\xA9"
    "es"; /* a zero byte inside */
#define TEXT_LENGTH (sizeof text_value - 1)

/* The single value of key, or NULL (the list is in *entries). */
static const pst_entry* single(pst_schema* schema, const char* key, pst_entries** entries) {
    pst_error* error = NULL;
    *entries = NULL;
    if (!ok(pst_schema_get(schema, key, PST_NUL_TERMINATED, entries, &error), &error, key))
        return NULL;
    CHECK(pst_entries_count(*entries) == 1, "one value per key");
    return pst_entries_at(*entries, 0);
}

static pst_type type_of(const pst_entry* entry) {
    pst_type type = -1;
    pst_error* error = NULL;
    ok(pst_entry_type(entry, &type, &error), &error, "pst_entry_type");
    return type;
}

static void store_every_type(pst_schema* schema) {
    pst_error* error = NULL;
    ok(pst_schema_set_int(schema, "value-int", PST_NUL_TERMINATED, INT64_MIN, &error), &error,
       "set int");
    ok(pst_schema_set_uint(schema, "value-uint", PST_NUL_TERMINATED, UINT64_MAX, &error), &error,
       "set uint");
    ok(pst_schema_set_double(schema, "value-double", PST_NUL_TERMINATED, -1234.5, &error), &error,
       "set double");
    ok(pst_schema_set_bool(schema, "value-bool", PST_NUL_TERMINATED, 1, &error), &error,
       "set bool");
    ok(pst_schema_set_text(schema, "value-text", PST_NUL_TERMINATED, text_value, TEXT_LENGTH,
                           &error),
       &error, "set text");
    ok(pst_schema_flush(schema, &error), &error, "flush");
}

static void read_every_type(pst_schema* schema) {
    pst_entries* entries = NULL;
    pst_error* error = NULL;
    const pst_entry* entry;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    int32_t b = 0;
    const char* text = NULL;
    size_t length = 0;

    if ((entry = single(schema, "value-int", &entries)) != NULL) {
        CHECK(type_of(entry) == PST_TYPE_INT, "int: type");
        CHECK(ok(pst_entry_int(entry, &i, &error), &error, "int: read") && i == INT64_MIN,
              "int: value");
        /* Read as another type: told apart by its code. */
        fails_with(pst_entry_text(entry, &text, &length, &error), &error, PST_VALUE_TYPE,
                   "int as text");
        CHECK(text == NULL && length == 0, "int as text: out-parameters left empty");
        /* Its serialized form, stored as it is under another key, reads back. */
        text = pst_entry_serialized(entry, &length);
        ok(pst_schema_set_serialized(schema, "value-serialized", PST_NUL_TERMINATED, text, length,
                                     &error),
           &error, "set serialized");
        ok(pst_schema_flush(schema, &error), &error, "flush serialized");
    }
    pst_entries_destroy(entries);

    if ((entry = single(schema, "value-serialized", &entries)) != NULL)
        CHECK(ok(pst_entry_int(entry, &i, &error), &error, "serialized: read") && i == INT64_MIN,
              "serialized: value");
    pst_entries_destroy(entries);

    if ((entry = single(schema, "value-uint", &entries)) != NULL) {
        CHECK(type_of(entry) == PST_TYPE_UINT, "uint: type");
        CHECK(ok(pst_entry_uint(entry, &u, &error), &error, "uint: read") && u == UINT64_MAX,
              "uint: value");
    }
    pst_entries_destroy(entries);

    if ((entry = single(schema, "value-double", &entries)) != NULL) {
        CHECK(type_of(entry) == PST_TYPE_DOUBLE, "double: type");
        CHECK(ok(pst_entry_double(entry, &d, &error), &error, "double: read") && d == -1234.5,
              "double: value");
    }
    pst_entries_destroy(entries);

    if ((entry = single(schema, "value-bool", &entries)) != NULL) {
        CHECK(type_of(entry) == PST_TYPE_BOOL, "bool: type");
        CHECK(ok(pst_entry_bool(entry, &b, &error), &error, "bool: read") && b == 1, "bool: value");
    }
    pst_entries_destroy(entries);

    if ((entry = single(schema, "value-text", &entries)) != NULL) {
        CHECK(type_of(entry) == PST_TYPE_STRING, "text: type");
        CHECK(ok(pst_entry_text(entry, &text, &length, &error), &error, "text: read") &&
                  same_bytes(text, length, text_value, TEXT_LENGTH),
              "text: value with its zero byte");
    }
    pst_entries_destroy(entries);
}

/* ---- Errors by their codes ------------------------------------------------ */

static void tell_errors_apart(pst_schema* schema) {
    pst_entries* entries = NULL;
    pst_error* error = NULL;
    int32_t exists = -1;
    char* value = NULL;
    size_t length = 0;

    fails_with(pst_schema_get(schema, "no-such-key", PST_NUL_TERMINATED, &entries, &error), &error,
               PST_KEY_NOT_FOUND, "get of a missing key");
    CHECK(entries == NULL, "missing key: no list");
    fails_with(pst_schema_query(schema, "nothing-like-this", PST_NUL_TERMINATED,
                                PST_QUERY_STARTS_WITH, PST_SORT_NONE, 0, &entries, &error),
               &error, PST_NO_MATCH, "query without match");
    fails_with(pst_schema_get_property(schema, "NO_SUCH_PROPERTY", PST_NUL_TERMINATED, &value,
                                       &length, &error),
               &error, PST_PROPERTY_NOT_FOUND, "absent property");
    CHECK(value == NULL && length == 0, "absent property: out-parameters left empty");
    fails_with(pst_schema_exist(NULL, "value-int", PST_NUL_TERMINATED, &exists, &error), &error,
               PST_INVALID_ARGUMENT, "NULL schema");
    fails_with(pst_schema_set_text(schema, "value-bad", PST_NUL_TERMINATED, "\xFF\xFE", 2, &error),
               &error, PST_INVALID_ARGUMENT, "a text that is not UTF-8");

    /* A text the library hands out, freed by the library. */
    if (ok(pst_schema_get_property(schema, "AUTO_FLUSH", PST_NUL_TERMINATED, &value, &length,
                                   &error),
           &error, "AUTO_FLUSH property"))
        CHECK(same_bytes(value, length, "YES", 3), "AUTO_FLUSH is YES");
    pst_free(value);
}

/* ---- Query and cursor ----------------------------------------------------- */

static void read_one_at_a_time(pst_schema* schema) {
    pst_entries* entries = NULL;
    pst_cursor* cursor = NULL;
    pst_error* error = NULL;
    const pst_entry* entry = NULL;
    size_t seen = 0;
    pst_status status;

    if (ok(pst_schema_query(schema, "value-", PST_NUL_TERMINATED, PST_QUERY_STARTS_WITH,
                            PST_SORT_NONE, 0, &entries, &error),
           &error, "query"))
        CHECK(pst_entries_count(entries) == 6, "query: six keys");
    pst_entries_destroy(entries);

    if (!ok(pst_schema_cursor_all(schema, &cursor, &error), &error, "cursor")) return;
    while ((status = pst_cursor_next(cursor, &entry, &error)) == PST_OK) {
        size_t length = 0;
        const char* key = pst_entry_key(entry, &length);
        CHECK(length > 6 && memcmp(key, "value-", 6) == 0, "cursor: a stored key");
        seen = seen + 1;
    }
    CHECK(status == PST_END && error == NULL && entry == NULL, "cursor: ends with PST_END");
    CHECK(pst_cursor_next(cursor, &entry, &error) == PST_END, "cursor: stays at its end");
    CHECK(seen == 6, "cursor: six entries");
    pst_cursor_destroy(cursor);
}

/* ---- Watch ---------------------------------------------------------------- */

/* The watch's context: two counters, in an array rather than a struct so
 * that a build with packed structs (/Zp1) keeps them aligned for atomics. */
enum { WATCH_CALLS = 0, WATCH_DESTROYED = 1 };

static void __cdecl on_change(void* context, const pst_notice* notice) {
    int32_t* counters = (int32_t*)context;
    size_t i, count = pst_notice_change_count(notice);
    for (i = 0; i < count; i++) {
        int32_t kind = -1;
        const char* key = NULL;
        size_t length = 0;
        pst_error* error = NULL;
        if (pst_notice_change(notice, i, &kind, &key, &length, &error) != PST_OK) {
            pst_error_destroy(error);
            continue;
        }
        if (kind == PST_CHANGE_SET && same_bytes(key, length, "watched", 7))
            __atomic_add_fetch(&counters[WATCH_CALLS], 1, __ATOMIC_SEQ_CST);
    }
}

static void __cdecl on_watch_end(void* context) {
    int32_t* counters = (int32_t*)context;
    __atomic_add_fetch(&counters[WATCH_DESTROYED], 1, __ATOMIC_SEQ_CST);
}

static void watch_changes(pst_schema* schema) {
    static int32_t counters[2];
    pst_watch* watch = NULL;
    pst_error* error = NULL;
    int waited;

    if (!ok(pst_schema_watch(schema, on_change, counters, on_watch_end, &watch, &error), &error,
            "watch"))
        return;
    ok(pst_schema_set_int(schema, "watched", PST_NUL_TERMINATED, 7, &error), &error, "set watched");
    for (waited = 0;
         waited < 1000 && __atomic_load_n(&counters[WATCH_CALLS], __ATOMIC_SEQ_CST) == 0; waited++)
        Sleep(10);
    CHECK(__atomic_load_n(&counters[WATCH_CALLS], __ATOMIC_SEQ_CST) >= 1,
          "watch: the callback saw the set");
    pst_watch_destroy(watch);
    CHECK(__atomic_load_n(&counters[WATCH_DESTROYED], __ATOMIC_SEQ_CST) == 1,
          "watch: the context's destructor ran once");
}

/* ---- The program ---------------------------------------------------------- */

static void run(void) {
    pst_map* config = NULL;
    pst_schema* schema = NULL;
    pst_error* error = NULL;

    CHECK(pst_version_number() / 1000000 == PST_VERSION_NUMBER / 1000000 &&
              pst_version_number() >= PST_VERSION_NUMBER,
          "the DLL is of the version built for");
    if (!make_store_folder()) {
        fail("cannot make the store folder");
        return;
    }
    if (!ok(pst_map_create(&config, &error), &error, "map") ||
        !ok(pst_map_set(config, "Directories/VarPath", PST_NUL_TERMINATED, store_folder,
                        PST_NUL_TERMINATED, &error),
            &error, "VarPath") ||
        !ok(pst_map_set(config, "Identities/DomainID", PST_NUL_TERMINATED, "1", PST_NUL_TERMINATED,
                        &error),
            &error, "DomainID") ||
        !ok(pst_config_use_values(PST_CONFIG_SYSTEM, config, &error), &error, "configuration")) {
        pst_map_destroy(config);
        return;
    }
    pst_map_destroy(config);

    if (!ok(pst_schema_open_local("msvc-consumer", PST_NUL_TERMINATED, "1", PST_NUL_TERMINATED,
                                  "plug-in", PST_NUL_TERMINATED, "user", PST_NUL_TERMINATED, NULL,
                                  &schema, &error),
            &error, "open a local schema"))
        return;
    store_every_type(schema);
    read_every_type(schema);
    tell_errors_apart(schema);
    read_one_at_a_time(schema);
    watch_changes(schema);
    pst_schema_destroy(schema);
    pst_schema_destroy(NULL);
    pst_error_destroy(NULL);
}

void __cdecl consumer_start(void) {
    run();
    if (failures == 0) puts("msvc-consumer: every check passed");
    exit(failures == 0 ? 0 : 1);
}
