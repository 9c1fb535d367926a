/*
 * The C interface of the persistence library.
 *
 * Named key/value stores ("schemas") in one SQLite file, for callers that
 * cannot use the C++ interface: programs built with another compiler or
 * standard library (a plug-in built with Microsoft's compiler loading the
 * MinGW DLL, a C++ program on libc++), and other languages (Python's ctypes,
 * C#'s P/Invoke). It is plain C99; every name it declares begins with pst_
 * or PST_.
 *
 * Stability. A signature published here never changes and a function is
 * never removed: a new form gets a new name. Status codes keep their numbers;
 * new ones may be added. Every handle is opaque, so its layout can change
 * without a consumer noticing. Check at start-up that the library loaded is
 * the one built for: pst_version_number() >= PST_VERSION_NUMBER with the same
 * major version.
 *
 * Calling convention. Every function and every callback type is __cdecl on
 * Windows (pinned, so that a consumer compiled with another default, /Gz for
 * instance, still links and runs) and the platform's C convention elsewhere.
 * No bool, long double, wchar_t, time_t, FILE* or struct crosses the
 * interface: booleans are int32_t (0 false, anything else true; the library
 * gives 0 or 1), enumerations are int32_t with the named constants below.
 *
 * Errors. Every function that can fail returns a pst_status: PST_OK (0) on
 * success, otherwise one of the codes below; no C++ exception ever leaves
 * the library. Its last parameter, pst_error** error, may be NULL; when it is
 * not, *error is set to NULL at entry and, on failure, to a new error object
 * carrying the code and the library's own message (exactly the text that the
 * C++ interface's exception carries), which the caller frees with
 * pst_error_destroy. A NULL handle or a NULL pointer where one is needed, an
 * index out of range, or a text that is not UTF-8 where one is required give
 * PST_INVALID_ARGUMENT. On failure every out-parameter is left empty (NULL
 * pointers, zero lengths and numbers): nothing needs freeing.
 *
 * Memory. Everything the library hands out is freed by the library's own
 * functions: handles by their pst_*_destroy, texts returned as char** by
 * pst_free, never by the caller's free() (a consumer on Windows may use
 * another C runtime). Destroying NULL does nothing. A "borrowed" pointer
 * belongs to the object it came from and stays valid as long as this header
 * says; never free it. Ownership per function:
 *
 *   made by                                   freed with
 *   pst_map_create, pst_schema_get_properties  pst_map_destroy
 *   pst_schema_open, pst_schema_open_local     pst_schema_destroy
 *   pst_schema_get, _get_all, _query           pst_entries_destroy
 *   pst_schema_get_all_keys                    pst_keys_destroy
 *   pst_schema_cursor_all, _cursor_query       pst_cursor_destroy
 *   pst_schema_watch                           pst_watch_destroy
 *   pst_backend_create                         pst_backend_destroy, unless installed
 *   pst_error_create, any error out-parameter  pst_error_destroy
 *   char** out-parameters (texts)              pst_free
 *
 * Texts. Texts go in as UTF-8 bytes with an explicit length in bytes; a
 * length of PST_NUL_TERMINATED means "up to the first zero byte". Zero bytes
 * inside a text are kept. Every text argument must be UTF-8 (a text that is
 * not gives PST_INVALID_ARGUMENT), except the bytes of pst_seal and the
 * texts of pst_schema_set_serialized and pst_unseal, which are taken as they
 * are. Texts come out as a pointer and a length (the length out-parameter
 * may be NULL); every text handed out also has a zero byte after its last
 * byte, so it can be used as a C string when it holds no zero byte itself.
 * Texts read from the store are its bytes as stored: a value written through
 * the C++ interface may hold bytes that are not UTF-8.
 *
 * Threads. Every function may be called from any thread. A schema handle
 * may be used by several threads at once: its calls are serialized by the
 * schema's own lock, except pst_schema_get_all_keys and pst_schema_reset,
 * which must not overlap another call on the same handle. Every other
 * handle (map, entries, keys, cursor, error) is used by one thread at a time.
 * Watch callbacks run on the library's watcher thread (see pst_schema_watch).
 */
#ifndef PST_PERSISTENCE_C_H
#define PST_PERSISTENCE_C_H

#include <stddef.h>
#include <stdint.h>

#if defined(PERSISTENCE_STATIC)
# define PST_API
#elif defined(_WIN32) || defined(__CYGWIN__)
# if defined(PERSISTENCE_BUILDING_LIBRARY)
#  define PST_API __declspec(dllexport)
# else
#  define PST_API __declspec(dllimport)
# endif
#elif defined(__GNUC__)
# define PST_API __attribute__((visibility("default")))
#else
# define PST_API
#endif

/* The functions of the PostgreSQL backend's own library (see
 * pst_postgres_install). */
#if defined(PERSISTENCE_POSTGRES_STATIC)
# define PST_PG_API
#elif defined(_WIN32) || defined(__CYGWIN__)
# if defined(PERSISTENCE_POSTGRES_BUILDING_LIBRARY)
#  define PST_PG_API __declspec(dllexport)
# else
#  define PST_PG_API __declspec(dllimport)
# endif
#elif defined(__GNUC__)
# define PST_PG_API __attribute__((visibility("default")))
#else
# define PST_PG_API
#endif

#if defined(_WIN32) || defined(__CYGWIN__)
# define PST_CALL __cdecl
#else
# define PST_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version -------------------------------------------------------------- */

#define PST_VERSION_MAJOR 1
#define PST_VERSION_MINOR 0
#define PST_VERSION_PATCH 0
/* major * 1000000 + minor * 1000 + patch */
#define PST_VERSION_NUMBER 1000000
#define PST_VERSION_STRING "1.0.0"

/* The version of the library actually loaded, in the form of
 * PST_VERSION_NUMBER and PST_VERSION_STRING (a static text: never freed). */
PST_API int32_t PST_CALL pst_version_number(void);
PST_API const char* PST_CALL pst_version_string(void);

/* ---- Status codes --------------------------------------------------------- */

typedef int32_t pst_status;

enum {
    PST_OK = 0,
    /* pst_cursor_next: the cursor has no more entries (not an error: no
     * error object is made). */
    PST_END = 1,
    /* A NULL handle or pointer where one is needed, an index out of range,
     * a text that is not UTF-8, a scope or poll interval out of range. */
    PST_INVALID_ARGUMENT = 2,
    /* Memory ran out; when even the error object could not be made,
     * *error stays NULL. */
    PST_OUT_OF_MEMORY = 3,
    /* Anything the library does not tell apart otherwise (an unexpected
     * error inside it); the message says what. */
    PST_INTERNAL_ERROR = 4,
    /* pst_map_get, pst_config_get: the key is not there. */
    PST_NOT_FOUND = 5,
    /* pst_config_get: the configuration of the scope cannot be opened (its
     * file is missing or unreadable). */
    PST_CONFIG_UNAVAILABLE = 6,

    /* Schema errors. */
    PST_KEY_NOT_FOUND = 10,          /* get of a key without value */
    PST_NO_MATCH = 11,               /* a query whose text matched no key */
    PST_REMOVED_KEY_NOT_FOUND = 12,  /* a flush that removes a key without value */
    PST_VALUE_TYPE = 13,             /* a value that is not of the type asked for */
    PST_PROPERTY_NOT_FOUND = 14,     /* get_property of an absent property */
    PST_PROPERTY_NOT_SUPPORTED = 15, /* properties a local-remote schema does not take;
                                        a watch that cannot be had */
    PST_INVALID_SCOPE = 16,          /* the schema is held with another scope */
    PST_CANNOT_CREATE = 17,          /* no data source, or the backend could not make
                                        the schema */
    PST_CREATION = 18,               /* any other schema that could not be made */
    PST_UPDATE = 19,                 /* any other failed flush */
    PST_QUERY = 20,                  /* any other failed read */
    PST_SCHEMA_ERROR = 21,           /* a schema error of no finer kind */

    /* Errors of the data-access layer, passed through unchanged (the version
     * look-up of a set or remove), or given by a backend. */
    PST_DAO_ERROR = 30,               /* a DAO error of no finer kind */
    PST_DAO_INVALID_SCOPE = 31,       /* stored scope type differs from the context's */
    PST_DAO_SCHEMA_NOT_FOUND = 32,    /* schema missing locally, may not be registered */
    PST_DAO_UNKNOWN_COMMAND = 33,     /* a command type that is none of the three */
    PST_DAO_INVALID_DOMAIN_ID = 34,   /* a blank domain id */
    PST_DAO_INVALID_SCHEMA_NAME = 35, /* a blank schema name */
    PST_DAO_KEY_DOES_NOT_EXIST = 36,  /* a remove of a key without stored value */
    PST_DAO_INVALID_KEY_SIZE = 37,    /* a key that is empty or longer than 100 bytes */
    PST_DAO_SQLITE_ERROR = 38,        /* SQLite's error while preparing a statement */
    PST_DAO_DAMAGED_FILE = 39,        /* a damaged database file */
    PST_DAO_LOCK_TIMEOUT = 40,        /* the database stayed locked too long */

    /* Platform errors. */
    PST_SEAL_ERROR = 50,  /* no or bad key file; a text that is not sealed
                             or fails authentication */
    PST_NO_DEVICE_ID = 51 /* the sealed device id cannot be had from the
                             configuration */
};

/* ---- Other named constants ------------------------------------------------ */

/* A text length meaning "up to the first zero byte". */
#define PST_NUL_TERMINATED ((size_t)-1)

/* The type of a stored value (pst_entry_type). */
typedef int32_t pst_type;
enum {
    PST_TYPE_RAW = 0, /* not a serialized typed value: a text kept as it is */
    PST_TYPE_INT = 1,
    PST_TYPE_UINT = 2,
    PST_TYPE_BOOL = 3,
    PST_TYPE_DOUBLE = 4,
    PST_TYPE_STRING = 5
};

/* How pst_schema_query matches keys; any other value searches as CONTAINS. */
enum { PST_QUERY_CONTAINS = 0, PST_QUERY_ENDS_WITH = 1, PST_QUERY_STARTS_WITH = 2 };

/* The order of a query's result, by stored value; any other value is NONE. */
enum { PST_SORT_NONE = 0, PST_SORT_ASCENDING = 1, PST_SORT_DESCENDING = 2 };

/* Configuration scopes: SYSTEM holds "Directories/VarPath" (the database
 * folder) and "Identities/DomainID"; IDENTITY holds "Identities/AgentID"
 * (the sealed device id). */
enum { PST_CONFIG_SYSTEM = 0, PST_CONFIG_IDENTITY = 1 };

/* What one change did to a watched schema (pst_notice_change). */
enum { PST_CHANGE_SET = 0, PST_CHANGE_REMOVED = 1, PST_CHANGE_CLEARED = 2 };

/* ---- Handles -------------------------------------------------------------- */

typedef struct pst_error pst_error;     /* a status code and a message */
typedef struct pst_map pst_map;         /* an ordered map from text to text */
typedef struct pst_schema pst_schema;   /* one schema */
typedef struct pst_entries pst_entries; /* a read result: a list of entries */
typedef struct pst_entry pst_entry;     /* one entry: a key and a stored value */
typedef struct pst_keys pst_keys;       /* a list of keys */
typedef struct pst_cursor pst_cursor;   /* entries one at a time */
typedef struct pst_watch pst_watch;     /* a running watch of a schema */
typedef struct pst_notice pst_notice;   /* what a watch reports */

/* ---- Memory and errors ---------------------------------------------------- */

/* Frees a text that a char** out-parameter received. NULL does nothing. */
PST_API void PST_CALL pst_free(void* memory);

/* The code of an error (PST_INVALID_ARGUMENT for NULL). */
PST_API pst_status PST_CALL pst_error_code(const pst_error* error);
/* The message, borrowed until pst_error_destroy (an empty text for NULL). */
PST_API const char* PST_CALL pst_error_message(const pst_error* error, size_t* length);
/* A new error object with a copy of message (any bytes), for a caller's own
 * use; NULL when memory runs out or message is NULL with a length other than
 * 0. Freed with pst_error_destroy. */
PST_API pst_error* PST_CALL pst_error_create(pst_status code, const char* message, size_t length);
PST_API void PST_CALL pst_error_destroy(pst_error* error);

/* ---- Maps (properties, configuration values) ------------------------------ */

PST_API pst_status PST_CALL pst_map_create(pst_map** map, pst_error** error);
PST_API void PST_CALL pst_map_destroy(pst_map* map);
/* Sets key to value (both copied), replacing what key held. */
PST_API pst_status PST_CALL pst_map_set(pst_map* map, const char* key, size_t key_length,
                                        const char* value, size_t value_length, pst_error** error);
/* The value of key, borrowed until the map is changed or destroyed;
 * PST_NOT_FOUND when the map has no such key. */
PST_API pst_status PST_CALL pst_map_get(const pst_map* map, const char* key, size_t key_length,
                                        const char** value, size_t* value_length,
                                        pst_error** error);
/* The number of entries (0 for NULL). */
PST_API size_t PST_CALL pst_map_size(const pst_map* map);
/* The entry at index (0 to size - 1) in key order (bytes compared), borrowed
 * until the map is changed or destroyed. */
PST_API pst_status PST_CALL pst_map_at(const pst_map* map, size_t index, const char** key,
                                       size_t* key_length, const char** value, size_t* value_length,
                                       pst_error** error);

/* ---- Configuration -------------------------------------------------------- */

/* Points scope at an INI file, at fixed values ("Section/Name" -> value), or
 * back at its default source (the file named by PERSISTENCE_CONFIG, or
 * PERSISTENCE_IDENTITY for the identity scope). Effective for every schema
 * made from then on. A scope other than PST_CONFIG_SYSTEM and
 * PST_CONFIG_IDENTITY is an invalid argument. */
PST_API pst_status PST_CALL pst_config_use_file(int32_t scope, const char* path, size_t path_length,
                                                pst_error** error);
PST_API pst_status PST_CALL pst_config_use_values(int32_t scope, const pst_map* values,
                                                  pst_error** error);
PST_API pst_status PST_CALL pst_config_use_default(int32_t scope, pst_error** error);
/* Reads key of scope into a new text (freed with pst_free); PST_NOT_FOUND
 * when the key is not there, PST_CONFIG_UNAVAILABLE when the scope's
 * configuration cannot be opened. */
PST_API pst_status PST_CALL pst_config_get(int32_t scope, const char* key, size_t key_length,
                                           char** value, size_t* value_length, pst_error** error);

/* ---- Schemas -------------------------------------------------------------- */

/* Opens a local schema (storage strategy "LOCAL", device id
 * "LOCAL_DEVICE"), or a local-remote one (storage strategy "LOCAL_REMOTE",
 * served also by the installed backend; bound to the unsealed device id of
 * the configuration when use_device_id is not 0, else to the empty device
 * id). properties may be NULL; when given, it holds the requested properties
 * ("AUTO_FLUSH" and "MULTIVALUED": "YES" or "NO"; "SCOPE_TYPE": "0" to "7",
 * default 7: application 1, user 2, device 4) and on success receives the
 * schema's effective properties; on failure it is unchanged. The schema is
 * freed with pst_schema_destroy; its pending changes are dropped then. */
PST_API pst_status PST_CALL pst_schema_open_local(const char* name, size_t name_length,
                                                  const char* domain_id, size_t domain_id_length,
                                                  const char* app_id, size_t app_id_length,
                                                  const char* user_id, size_t user_id_length,
                                                  pst_map* properties, pst_schema** schema,
                                                  pst_error** error);
PST_API pst_status PST_CALL pst_schema_open(const char* name, size_t name_length,
                                            const char* domain_id, size_t domain_id_length,
                                            const char* app_id, size_t app_id_length,
                                            const char* user_id, size_t user_id_length,
                                            int32_t use_device_id, pst_map* properties,
                                            pst_schema** schema, pst_error** error);
PST_API void PST_CALL pst_schema_destroy(pst_schema* schema);

/* Sets: signed and unsigned 64-bit integers, doubles, booleans, UTF-8 texts,
 * and a text that is already a serialized typed value (taken as it is).
 * The change is queued and, with "AUTO_FLUSH" "YES", flushed at once. */
PST_API pst_status PST_CALL pst_schema_set_int(pst_schema* schema, const char* key,
                                               size_t key_length, int64_t value, pst_error** error);
PST_API pst_status PST_CALL pst_schema_set_uint(pst_schema* schema, const char* key,
                                                size_t key_length, uint64_t value,
                                                pst_error** error);
PST_API pst_status PST_CALL pst_schema_set_double(pst_schema* schema, const char* key,
                                                  size_t key_length, double value,
                                                  pst_error** error);
PST_API pst_status PST_CALL pst_schema_set_bool(pst_schema* schema, const char* key,
                                                size_t key_length, int32_t value,
                                                pst_error** error);
PST_API pst_status PST_CALL pst_schema_set_text(pst_schema* schema, const char* key,
                                                size_t key_length, const char* value,
                                                size_t value_length, pst_error** error);
PST_API pst_status PST_CALL pst_schema_set_serialized(pst_schema* schema, const char* key,
                                                      size_t key_length, const char* value,
                                                      size_t value_length, pst_error** error);
/* Queues the removal of every value of key, or of the whole schema in its
 * scope. */
PST_API pst_status PST_CALL pst_schema_remove(pst_schema* schema, const char* key,
                                              size_t key_length, pst_error** error);
PST_API pst_status PST_CALL pst_schema_remove_all(pst_schema* schema, pst_error** error);
/* Writes what is pending as one change set, all or nothing; what was pending
 * is dropped either way. */
PST_API pst_status PST_CALL pst_schema_flush(pst_schema* schema, pst_error** error);
/* Drops what is pending; nothing is written. */
PST_API pst_status PST_CALL pst_schema_reset(pst_schema* schema, pst_error** error);
/* Asks the data sources to bring themselves up to date. */
PST_API pst_status PST_CALL pst_schema_sync(pst_schema* schema, pst_error** error);

/* Reads see only what has been flushed. */
/* *exists = 1 when key has a stored value, else 0. */
PST_API pst_status PST_CALL pst_schema_exist(pst_schema* schema, const char* key, size_t key_length,
                                             int32_t* exists, pst_error** error);
/* Every value of key (several in a multi-valued schema, in the order they
 * were stored); PST_KEY_NOT_FOUND when key has none. */
PST_API pst_status PST_CALL pst_schema_get(pst_schema* schema, const char* key, size_t key_length,
                                           pst_entries** entries, pst_error** error);
/* Every entry of the schema in its scope (an empty list for none). */
PST_API pst_status PST_CALL pst_schema_get_all(pst_schema* schema, pst_entries** entries,
                                               pst_error** error);
/* Every key of the schema in its scope. */
PST_API pst_status PST_CALL pst_schema_get_all_keys(pst_schema* schema, pst_keys** keys,
                                                    pst_error** error);
/* The entries whose key matches text (type: PST_QUERY_*), ordered by sort
 * (PST_SORT_*), at most limit of them (0: every match); PST_NO_MATCH when no
 * key matches. Queries give keys: with the local store each entry's value
 * is the serialized text "0". */
PST_API pst_status PST_CALL pst_schema_query(pst_schema* schema, const char* text,
                                             size_t text_length, int32_t type, int32_t sort,
                                             uint32_t limit, pst_entries** entries,
                                             pst_error** error);
/* Cursors over the entries of pst_schema_get_all (by key, bytes compared, a
 * key's values in the order they were stored) and of pst_schema_query (in
 * its order), read when the cursor is made: its errors are those of the
 * read, and the schema may be used, changed or destroyed while the cursor
 * lives without changing what it gives. */
PST_API pst_status PST_CALL pst_schema_cursor_all(pst_schema* schema, pst_cursor** cursor,
                                                  pst_error** error);
PST_API pst_status PST_CALL pst_schema_cursor_query(pst_schema* schema, const char* text,
                                                    size_t text_length, int32_t type, int32_t sort,
                                                    uint32_t limit, pst_cursor** cursor,
                                                    pst_error** error);
/* One effective property as a new text (freed with pst_free);
 * PST_PROPERTY_NOT_FOUND when the schema has no such property. */
PST_API pst_status PST_CALL pst_schema_get_property(pst_schema* schema, const char* name,
                                                    size_t name_length, char** value,
                                                    size_t* value_length, pst_error** error);
/* Every effective property, in a new map (freed with pst_map_destroy). */
PST_API pst_status PST_CALL pst_schema_get_properties(pst_schema* schema, pst_map** properties,
                                                      pst_error** error);

/* ---- Read results --------------------------------------------------------- */

/* The number of entries (0 for NULL) and the entry at index, borrowed until
 * the list is destroyed (NULL when index is out of range). */
PST_API size_t PST_CALL pst_entries_count(const pst_entries* entries);
PST_API const pst_entry* PST_CALL pst_entries_at(const pst_entries* entries, size_t index);
PST_API void PST_CALL pst_entries_destroy(pst_entries* entries);

/* The entry's key and its value as the serialized typed value that the
 * store holds, borrowed as the entry is (an empty text for NULL). */
PST_API const char* PST_CALL pst_entry_key(const pst_entry* entry, size_t* length);
PST_API const char* PST_CALL pst_entry_serialized(const pst_entry* entry, size_t* length);
/* The type of the stored value (PST_TYPE_*). */
PST_API pst_status PST_CALL pst_entry_type(const pst_entry* entry, pst_type* type,
                                           pst_error** error);
/* The value read as a type; PST_VALUE_TYPE when the value is not of that
 * type or does not convert to it (a number too large for it). A text is
 * borrowed as the entry is. */
PST_API pst_status PST_CALL pst_entry_int(const pst_entry* entry, int64_t* value,
                                          pst_error** error);
PST_API pst_status PST_CALL pst_entry_uint(const pst_entry* entry, uint64_t* value,
                                           pst_error** error);
PST_API pst_status PST_CALL pst_entry_double(const pst_entry* entry, double* value,
                                             pst_error** error);
PST_API pst_status PST_CALL pst_entry_bool(const pst_entry* entry, int32_t* value,
                                           pst_error** error);
PST_API pst_status PST_CALL pst_entry_text(const pst_entry* entry, const char** value,
                                           size_t* length, pst_error** error);

/* The number of keys (0 for NULL) and the key at index, borrowed until the
 * list is destroyed (NULL when index is out of range). */
PST_API size_t PST_CALL pst_keys_count(const pst_keys* keys);
PST_API const char* PST_CALL pst_keys_at(const pst_keys* keys, size_t index, size_t* length);
PST_API void PST_CALL pst_keys_destroy(pst_keys* keys);

/* The next entry: PST_OK with *entry set, borrowed until the next call on
 * the cursor or its destruction; PST_END when there is none (and at every
 * later call), with *entry NULL. */
PST_API pst_status PST_CALL pst_cursor_next(pst_cursor* cursor, const pst_entry** entry,
                                            pst_error** error);
PST_API void PST_CALL pst_cursor_destroy(pst_cursor* cursor);

/* ---- Watches -------------------------------------------------------------- */

/* Called with the context given to pst_schema_watch. Neither may let a C++
 * exception or a longjmp leave it. */
typedef void(PST_CALL* pst_watch_callback)(void* context, const pst_notice* notice);
typedef void(PST_CALL* pst_context_destructor)(void* context);

/* Watches the changes of the schema in its scope committed from now on, in
 * this process and in others on the same database file; the watch runs
 * until pst_watch_destroy and does not depend on the schema handle, which
 * may be destroyed first. callback runs on the library's watcher thread,
 * one notice at a time, with no lock of the library held: it may call any
 * function of this interface, read and write the watched schema through a
 * schema handle of its own (not one that another thread uses at the same
 * time), and destroy its own watch. The notice is borrowed for the call.
 *
 * On success the library owns context: destroy (may be NULL) is called once
 * with it when the watch has ended and its callback will not run again, on
 * the thread that calls pst_watch_destroy, or, when the watch is destroyed
 * from inside its own callback, on the watcher thread once that call has
 * returned. On failure destroy is not called: context stays the caller's.
 * PST_PROPERTY_NOT_SUPPORTED when the store cannot report changes, PST_QUERY
 * when the watch cannot start. */
PST_API pst_status PST_CALL pst_schema_watch(pst_schema* schema, pst_watch_callback callback,
                                             void* context, pst_context_destructor destroy,
                                             pst_watch** watch, pst_error** error);
/* Ends the watch and waits for a running call of its callback, unless it is
 * called from that callback. */
PST_API void PST_CALL pst_watch_destroy(pst_watch* watch);
/* The longest pause, in milliseconds (1 to 86400000), between two looks at
 * a watched file for commits of other processes; process-wide, default 20. */
PST_API pst_status PST_CALL pst_watch_set_poll_interval(int64_t milliseconds, pst_error** error);

/* The notice's schema and domain, borrowed for the callback. */
PST_API const char* PST_CALL pst_notice_schema_name(const pst_notice* notice, size_t* length);
PST_API const char* PST_CALL pst_notice_domain(const pst_notice* notice, size_t* length);
/* 1 when the watch cannot tell which keys changed (anything in the schema
 * may have; there are no changes then), else 0. */
PST_API int32_t PST_CALL pst_notice_whole_schema(const pst_notice* notice);
/* The changes in the order they were applied (0 for NULL), and the change
 * at index: its kind (PST_CHANGE_*) and key (empty for PST_CHANGE_CLEARED),
 * borrowed for the callback. */
PST_API size_t PST_CALL pst_notice_change_count(const pst_notice* notice);
PST_API pst_status PST_CALL pst_notice_change(const pst_notice* notice, size_t index, int32_t* kind,
                                              const char** key, size_t* key_length,
                                              pst_error** error);

/* ---- Sealed texts --------------------------------------------------------- */

/* Seals plain (any bytes) with the key of the file named by
 * PERSISTENCE_SEAL_KEY_FILE into a new printable ASCII text; unseals a
 * sealed text back into a new text of its bytes. Both freed with pst_free;
 * PST_SEAL_ERROR for every failure of the key or the text. */
PST_API pst_status PST_CALL pst_seal(const char* plain, size_t plain_length, char** sealed,
                                     size_t* sealed_length, pst_error** error);
PST_API pst_status PST_CALL pst_unseal(const char* sealed, size_t sealed_length, char** plain,
                                       size_t* plain_length, pst_error** error);
/* Writes a new random key file at path, readable by its owner only; refuses
 * (PST_SEAL_ERROR) to overwrite an existing file. */
PST_API pst_status PST_CALL pst_seal_generate_key_file(const char* path, size_t path_length,
                                                       pst_error** error);

/* ---- Backends ------------------------------------------------------------- */

/* Local-remote schemas opened from then on are served by the default
 * backend again, which serves nothing. */
PST_API pst_status PST_CALL pst_backend_restore_default(pst_error** error);

/* In the PostgreSQL backend's library (libpersistence_postgres; link it
 * besides the library itself), where that is built: local-remote schemas
 * opened from then on keep their values also in the PostgreSQL database of
 * conninfo, a libpq connection string ("host=... dbname=... user=..." or a
 * postgresql:// URI). Nothing is contacted until a schema is opened; a
 * server that cannot be reached then makes pst_schema_open fail with
 * PST_CANNOT_CREATE. The password is never logged. */
PST_PG_API pst_status PST_CALL pst_postgres_install(const char* conninfo, size_t conninfo_length,
                                                    pst_error** error);

/* ---- Backends written in C ------------------------------------------------ */

/* A backend of the caller's own: the store that local-remote schemas are
 * also served by, as a set of C functions. The library calls them on the
 * thread of the schema call that needs them (open on the thread opening a
 * schema); a DAO's functions are called by one thread at a time as long as
 * its schema is used as this header says.
 *
 * The functions return PST_OK when they served the request; a read may also
 * return PST_NOT_FOUND for "this backend does not serve it" (the schema then
 * keeps what the local store gave). Any other code is an error of the
 * backend, which reaches the schema's caller as the library's error for a
 * failing backend, with the message of the error object that the function
 * put into *error (made with pst_error_create; the library frees it) and
 * as the data-access error of the code (one of the PST_DAO_* codes, such as
 * PST_DAO_KEY_DOES_NOT_EXIST for a remove of a key without value; any other
 * code counts as PST_DAO_ERROR). A
 * function that is not set serves nothing: its reads answer PST_NOT_FOUND
 * and its change sets are dropped. No function may let a C++ exception or a
 * longjmp leave it. */
typedef struct pst_backend pst_backend;         /* the functions and their context */
typedef struct pst_dao_context pst_dao_context; /* the schema a DAO is opened for */
typedef struct pst_commands pst_commands;       /* a change set */
typedef struct pst_records pst_records;         /* the records of a read */

/* What open tells of the schema (*availability). */
enum {
    PST_BACKEND_OK = 0,                   /* the DAO serves the schema */
    PST_BACKEND_SCHEMA_NOT_AVAILABLE = 1, /* the schema cannot be had for its scope */
    PST_BACKEND_SOURCE_NOT_AVAILABLE = 2, /* the backend cannot be reached */
    PST_BACKEND_METADATA_RETRIEVED = 3    /* the DAO serves the schema, whose properties the
                                             backend wrote into the context's map */
};

/* Opens the DAO of one schema: sets *dao (the DAO's own state, handed to
 * every other function) and *availability. Anything but PST_BACKEND_OK and
 * PST_BACKEND_METADATA_RETRIEVED makes the schema's opening fail; so does
 * an error. backend is the context given to pst_backend_create. */
typedef pst_status(PST_CALL* pst_backend_open_fn)(void* backend, pst_dao_context* context,
                                                  void** dao, int32_t* availability,
                                                  pst_error** error);
/* Applies a change set: its commands in order, all or none. */
typedef pst_status(PST_CALL* pst_backend_change_set_fn)(void* dao, const pst_commands* commands,
                                                        pst_error** error);
/* The records of key; of every key (get_all); one per key, the value
 * unused (get_all_keys); whose key matches text (kind: PST_QUERY_*, order:
 * PST_SORT_*, at most limit unless 0). records already holds what the local
 * store read: the function may append to it or replace it. */
typedef pst_status(PST_CALL* pst_backend_get_fn)(void* dao, const char* key, size_t key_length,
                                                 pst_records* records, pst_error** error);
typedef pst_status(PST_CALL* pst_backend_get_all_fn)(void* dao, pst_records* records,
                                                     pst_error** error);
typedef pst_status(PST_CALL* pst_backend_query_fn)(void* dao, const char* text, size_t text_length,
                                                   int32_t kind, int32_t order, uint32_t limit,
                                                   pst_records* records, pst_error** error);
/* Sets *exists (1 or 0; it holds the local store's answer on entry). */
typedef pst_status(PST_CALL* pst_backend_exist_fn)(void* dao, const char* key, size_t key_length,
                                                   int32_t* exists, pst_error** error);
/* Brings the backend up to date. */
typedef pst_status(PST_CALL* pst_backend_sync_fn)(void* dao, pst_error** error);
/* Frees a DAO that open made, when its last schema is gone. */
typedef void(PST_CALL* pst_backend_close_fn)(void* dao);

/* A backend with no functions yet. context is handed to open; destroy (may
 * be NULL) is called with it once: by pst_backend_destroy, or, once the
 * backend is installed, when it has been replaced and the last DAO that it
 * opened is closed. Freed with pst_backend_destroy unless installed. */
PST_API pst_status PST_CALL pst_backend_create(void* context, pst_context_destructor destroy,
                                               pst_backend** backend, pst_error** error);
PST_API void PST_CALL pst_backend_destroy(pst_backend* backend);
/* Sets one function (NULL: none). */
PST_API pst_status PST_CALL pst_backend_set_open(pst_backend* backend, pst_backend_open_fn fn,
                                                 pst_error** error);
PST_API pst_status PST_CALL pst_backend_set_close(pst_backend* backend, pst_backend_close_fn fn,
                                                  pst_error** error);
PST_API pst_status PST_CALL pst_backend_set_change_set(pst_backend* backend,
                                                       pst_backend_change_set_fn fn,
                                                       pst_error** error);
PST_API pst_status PST_CALL pst_backend_set_get(pst_backend* backend, pst_backend_get_fn fn,
                                                pst_error** error);
PST_API pst_status PST_CALL pst_backend_set_get_all(pst_backend* backend, pst_backend_get_all_fn fn,
                                                    pst_error** error);
PST_API pst_status PST_CALL pst_backend_set_get_all_keys(pst_backend* backend,
                                                         pst_backend_get_all_fn fn,
                                                         pst_error** error);
PST_API pst_status PST_CALL pst_backend_set_query(pst_backend* backend, pst_backend_query_fn fn,
                                                  pst_error** error);
PST_API pst_status PST_CALL pst_backend_set_exist(pst_backend* backend, pst_backend_exist_fn fn,
                                                  pst_error** error);
PST_API pst_status PST_CALL pst_backend_set_sync(pst_backend* backend, pst_backend_sync_fn fn,
                                                 pst_error** error);
/* Local-remote schemas opened from then on are also served by backend. On
 * success the library owns it (the handle is no longer the caller's, not
 * even to destroy) until another backend is installed or the default one
 * restored; the DAOs it opened live on with their schemas. open must be
 * set. On failure the caller still owns it. */
PST_API pst_status PST_CALL pst_backend_install(pst_backend* backend, pst_error** error);

/* The schema a DAO is opened for, borrowed for the call of open. Its ids
 * are empty outside the schema's scope. */
PST_API const char* PST_CALL pst_dao_context_schema_name(const pst_dao_context* context,
                                                         size_t* length);
PST_API const char* PST_CALL pst_dao_context_domain_id(const pst_dao_context* context,
                                                       size_t* length);
PST_API const char* PST_CALL pst_dao_context_app_id(const pst_dao_context* context, size_t* length);
PST_API const char* PST_CALL pst_dao_context_user_id(const pst_dao_context* context,
                                                     size_t* length);
PST_API const char* PST_CALL pst_dao_context_device_id(const pst_dao_context* context,
                                                       size_t* length);
/* The schema's properties ("STORAGE_STRATEGY" among them), which open may
 * change (with PST_BACKEND_METADATA_RETRIEVED: the properties the backend
 * holds for the schema); borrowed for the call of open. */
PST_API pst_map* PST_CALL pst_dao_context_properties(pst_dao_context* context);

/* The commands of a change set, borrowed for the call: its type (0 set, 1
 * remove, 2 remove all; any other number is a command the backend refuses
 * with PST_DAO_UNKNOWN_COMMAND), key (empty for remove all), value (the
 * serialized typed value of a set, else empty) and version. */
PST_API size_t PST_CALL pst_commands_count(const pst_commands* commands);
PST_API pst_status PST_CALL pst_commands_at(const pst_commands* commands, size_t index,
                                            int32_t* type, const char** key, size_t* key_length,
                                            const char** value, size_t* value_length,
                                            int32_t* version, pst_error** error);

/* The records of a read, borrowed for the call: the number of them, the
 * one at index (lent until the records change), and adding one at the end
 * (value: a serialized typed value, taken as it is) or dropping them all. */
PST_API size_t PST_CALL pst_records_count(const pst_records* records);
PST_API pst_status PST_CALL pst_records_at(const pst_records* records, size_t index,
                                           const char** key, size_t* key_length, const char** value,
                                           size_t* value_length, int32_t* version,
                                           pst_error** error);
PST_API pst_status PST_CALL pst_records_append(pst_records* records, const char* key,
                                               size_t key_length, const char* value,
                                               size_t value_length, int32_t version,
                                               pst_error** error);
PST_API pst_status PST_CALL pst_records_clear(pst_records* records, pst_error** error);

/* ---- Log ------------------------------------------------------------------ */

/* Called for every line the library logs, one at a time, with a lock of the
 * library held: it must not log itself nor call pst_log_set_sink. The line
 * (no line end) is borrowed for the call. */
typedef void(PST_CALL* pst_log_sink)(void* context, const char* line, size_t length);

/* Sends every log line to sink from now on; NULL restores the default (the
 * file named by PERSISTENCE_LOG, else standard error). Once it returns the
 * previous sink is no longer called and its destructor (if any) has been
 * called with its context. On failure destroy is not called. */
PST_API pst_status PST_CALL pst_log_set_sink(pst_log_sink sink, void* context,
                                             pst_context_destructor destroy, pst_error** error);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PST_PERSISTENCE_C_H */
