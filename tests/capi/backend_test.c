/* A backend written in C, installed for local-remote schemas. */
#include <stdio.h>
#include <string.h>

#include "capi_test.h"

/* Plays a remote store in C and checks how schemas opened over it behave. The callbacks note what
   they were handed in one static record, which serves both as the backend pointer and, once
   remote_open has handed it on, as the dao of each open schema. The test cases then compare its
   counters with what they did through the schema. Each case zeroes the record first, because
   counts left by an earlier case would spoil the comparisons. A case that installs a backend ends
   by restoring the default one, which is when the destroy callback of the installed backend must
   run. */
typedef struct {
    int opened, closed, destroyed;
    int availability; /* what open answers */
    int fail_changes; /* change sets fail with PST_DAO_ERROR */
    char schema[32];
    char storage[32];
    char ids[64];         /* domain/app/user/device as open saw them */
    size_t local_records; /* what get_all found from the local store */
    int commands;         /* commands received */
    int32_t last_type;
    char last_key[32];
} Remote;

/* Static, so it outlives every backend and dao that points to it. Two backends made in one case
   share it, and their counts add up. */
static Remote remote;

/* Takes a text given as pointer and length and cuts it to fit, so the result is terminated even
   when the source is not. A text of 40 bytes going into a field of 32 keeps 31 bytes and the
   terminator. The size must be at least 1. */
static void copy(char* to, size_t size, const char* from, size_t length) {
    if (length >= size) length = size - 1;
    memcpy(to, from, length);
    to[length] = '\0';
}

/* A refusal does not travel in the status: the function returns PST_OK in either case, and the
   caller learns from the availability whether the backend can serve. */
static pst_status PST_CALL remote_open(void* backend, pst_dao_context* context, void** dao,
                                       int32_t* availability, pst_error** error) {
    Remote* r = (Remote*)backend;
    size_t length = 0;
    const char* text = pst_dao_context_schema_name(context, &length);
    const char* value = NULL;
    (void)error;
    /* Copied because the test looks at the name after this callback has returned, when the context
       may be gone. */
    copy(r->schema, sizeof r->schema, text, length);
    {
        size_t d = 0, a = 0, u = 0, v = 0;
        const char* domain = pst_dao_context_domain_id(context, &d);
        const char* app = pst_dao_context_app_id(context, &a);
        const char* user = pst_dao_context_user_id(context, &u);
        const char* device = pst_dao_context_device_id(context, &v);
        /* The 4 stands for three slashes and the terminator. For "1/app/user/" the sum is 1 + 3 +
           4 + 0 + 4 = 12, which fits in 64. Identifiers that are too long leave the field empty,
           as the case zeroed it. */
        if (d + a + u + v + 4 < sizeof r->ids)
            sprintf(r->ids, "%.*s/%.*s/%.*s/%.*s", (int)d, domain, (int)a, app, (int)u, user,
                    (int)v, device);
    }
    /* No error object is requested: a missing property only leaves the storage field empty and
       does not fail the open. */
    if (pst_map_get(pst_dao_context_properties(context), "STORAGE_STRATEGY", PST_NUL_TERMINATED,
                    &value, &length, NULL) == PST_OK)
        copy(r->storage, sizeof r->storage, value, length);
    /* Counted whatever the availability says, so a refused open shows up in the count as well. */
    ++r->opened;
    *dao = r;
    *availability = r->availability;
    return PST_OK;
}

/* Has nothing to release, since the dao is the static record. It must run once for each open,
   refused ones included. */
static void PST_CALL remote_close(void* dao) { ++((Remote*)dao)->closed; }

/* Receives the pointer given to pst_backend_create. Closing a schema must not lead here;
   replacing, restoring or destroying the backend must. */
static void PST_CALL remote_destroy(void* backend) { ++((Remote*)backend)->destroyed; }

/* Walks the whole change set and counts each command, but keeps the type and key of the last one
   only. The tests therefore send one change at a time when they check those two fields. */
static pst_status PST_CALL remote_change_set(void* dao, const pst_commands* commands,
                                             pst_error** error) {
    Remote* r = (Remote*)dao;
    size_t i;
    /* Fails before any command is read, so the counters stay as they were. The error object is
       handed over through the out-parameter and not destroyed here; its message must reappear in
       the schema's own error. */
    if (r->fail_changes) {
        *error = pst_error_create(PST_DAO_ERROR, "backend down", PST_NUL_TERMINATED);
        return PST_DAO_ERROR;
    }
    for (i = 0; i < pst_commands_count(commands); ++i) {
        const char* key = NULL;
        const char* value = NULL;
        size_t key_length = 0, value_length = 0;
        int32_t version = -1;
        if (pst_commands_at(commands, i, &r->last_type, &key, &key_length, &value, &value_length,
                            &version, error) != PST_OK)
            return PST_DAO_ERROR;
        copy(r->last_key, sizeof r->last_key, key, key_length);
        ++r->commands;
    }
    return PST_OK;
}

/* Serves the key "remote" only, with a value of its own. */
static pst_status PST_CALL remote_get(void* dao, const char* key, size_t key_length,
                                      pst_records* records, pst_error** error) {
    static const char value[] = "<IntWrapper><data>42</data></IntWrapper>";
    (void)dao;
    /* The length is compared first, so memcmp does not read past the end of a shorter key.
       PST_NOT_FOUND carries no error object: it says that this backend has no such record. */
    if (key_length != 6 || memcmp(key, "remote", 6) != 0) return PST_NOT_FOUND;
    /* An array's sizeof includes the terminator, which is no part of the stored text, hence the
       minus one. */
    return pst_records_append(records, key, key_length, value, sizeof value - 1, 0, error);
}

/* Replaces what the local store read by one record of its own. */
static pst_status PST_CALL remote_get_all(void* dao, pst_records* records, pst_error** error) {
    static const char value[] = "<BoolWrapper><data>true</data></BoolWrapper>";
    const char* key = NULL;
    const char* stored = NULL;
    size_t key_length = 0, stored_length = 0;
    int32_t version = -1;
    Remote* r = (Remote*)dao;
    /* The list arrives filled with the local records, so they must be counted before it is cleared
       below. */
    r->local_records = pst_records_count(records);
    /* Only shows that a record from the local store can be read here; the texts are not used
       further. An empty list is skipped because it has no index 0. */
    if (r->local_records > 0 && pst_records_at(records, 0, &key, &key_length, &stored,
                                               &stored_length, &version, error) != PST_OK)
        return PST_DAO_ERROR;
    /* Without this the new record would join the local one, and the test would see two entries
       instead of one. */
    if (pst_records_clear(records, error) != PST_OK) return PST_DAO_ERROR;
    return pst_records_append(records, "only", 4, value, sizeof value - 1, 3, error);
}

/* Every key exists for this backend. */
static pst_status PST_CALL remote_exist(void* dao, const char* key, size_t key_length,
                                        int32_t* exists, pst_error** error) {
    (void)dao;
    (void)key;
    (void)key_length;
    (void)error;
    *exists = 1;
    return PST_OK;
}

/* Queries and syncs are not served. */
static pst_status PST_CALL remote_query(void* dao, const char* text, size_t text_length,
                                        int32_t kind, int32_t order, uint32_t limit,
                                        pst_records* records, pst_error** error) {
    (void)dao;
    (void)text;
    (void)text_length;
    (void)kind;
    (void)order;
    (void)limit;
    (void)records;
    (void)error;
    return PST_NOT_FOUND;
}

/* Fails with an error that is not PST_NOT_FOUND, so it counts as a real failure and must stop the
   opening of the schema. */
static pst_status PST_CALL remote_sync(void* dao, pst_error** error) {
    (void)dao;
    *error = pst_error_create(PST_DAO_LOCK_TIMEOUT, "remote busy", PST_NUL_TERMINATED);
    return PST_DAO_LOCK_TIMEOUT;
}

/* Sets only the four functions that all users of this helper need; get_all, exist, query and sync
   stay unset until a case adds them. The caller owns the result until it is installed. */
static pst_backend* make_backend(void) {
    pst_backend* backend = NULL;
    if (pst_backend_create(&remote, remote_destroy, &backend, NULL) != PST_OK) return NULL;
    pst_backend_set_open(backend, remote_open, NULL);
    pst_backend_set_close(backend, remote_close, NULL);
    pst_backend_set_change_set(backend, remote_change_set, NULL);
    pst_backend_set_get(backend, remote_get, NULL);
    return backend;
}

void backend_in_c_serves_remote_schemas(const char* dir) {
    pst_backend* backend;
    pst_schema* schema = NULL;
    pst_entries* entries = NULL;
    int64_t value = 0;
    int32_t exists = 1;
    memset(&remote, 0, sizeof remote);
    CHECK(capi_use_store(dir));
    backend = make_backend();
    CHECK(backend != NULL);
    /* From here on the case never destroys the backend itself: a successful install takes it over. */
    CHECK_OK(pst_backend_install(backend, &err));
    CHECK(remote.opened == 0); /* nothing is opened before a schema is */

    CHECK_OK(pst_schema_open("backed", 6, "1", 1, "app", 3, "user", 4, 0, NULL, &schema, &err));
    CHECK(remote.opened == 1 && strcmp(remote.schema, "backed") == 0 &&
          strcmp(remote.storage, "LOCAL_REMOTE") == 0);
    /* The command must have arrived by the time the call returns, as nothing here flushes
       explicitly. */
    CHECK_OK(pst_schema_set_int(schema, "k", 1, 5, &err));
    CHECK(remote.commands == 1 && remote.last_type == 0 && strcmp(remote.last_key, "k") == 0);
    CHECK_OK(pst_schema_remove(schema, "k", 1, &err));
    CHECK(remote.commands == 2 && remote.last_type == 1);

    /* A value only the backend has, which the schema then keeps locally. */
    CHECK_OK(pst_schema_get(schema, "remote", 6, &entries, &err));
    CHECK(pst_entries_count(entries) == 1);
    CHECK_OK(pst_entry_int(pst_entries_at(entries, 0), &value, &err));
    CHECK(value == 42);
    pst_entries_destroy(entries);
    /* Functions that are not set serve nothing: exist answers locally. */
    CHECK_OK(pst_schema_exist(schema, "remote", 6, &exists, &err));
    CHECK(exists == 1);
    /* Neither side has this key: remote_get answers PST_NOT_FOUND, and the schema turns that into
       its own error. */
    CHECK_FAILS(PST_KEY_NOT_FOUND, "KeyValueSchema error get() due to: invalid key ->other",
                pst_schema_get(schema, "other", 5, &entries, &err));

    /* The backend's error, with its message. */
    remote.fail_changes = 1;
    CHECK_FAILS(PST_UPDATE, "KeyValueSchema flush() error due to: backend down",
                pst_schema_set_int(schema, "k", 1, 6, &err));
    /* Switched off before the schema is destroyed, so that anything sent from now on would be
       accepted. */
    remote.fail_changes = 0;

    /* Ends the dao but not the backend, which stays installed for further schemas: closed becomes
       1 while destroyed stays 0. */
    pst_schema_destroy(schema);
    CHECK(remote.closed == 1);
    CHECK(remote.destroyed == 0);
    CHECK_OK(pst_backend_restore_default(&err));
    CHECK(remote.destroyed == 1);
}

void backend_in_c_reads_and_its_errors(const char* dir) {
    pst_backend* backend;
    pst_schema* schema = NULL;
    pst_entries* entries = NULL;
    const char* key = NULL;
    size_t length = 0;
    int32_t flag = 0;
    memset(&remote, 0, sizeof remote);
    CHECK(capi_use_store(dir));
    backend = make_backend();
    CHECK(backend != NULL);
    CHECK_OK(pst_backend_set_get_all(backend, remote_get_all, &err));
    CHECK_OK(pst_backend_set_exist(backend, remote_exist, &err));
    CHECK_OK(pst_backend_set_query(backend, remote_query, &err));
    /* Passing NULL is allowed and leaves the function unset. */
    CHECK_OK(pst_backend_set_sync(backend, NULL, &err));
    CHECK_OK(pst_backend_install(backend, &err));
    /* The sync of the schema's opening is not served: that is no error. */
    CHECK_OK(pst_schema_open("reads", 5, "1", 1, "app", 3, "user", 4, 0, NULL, &schema, &err));
    /* The text ends in a slash because the device identifier came with length 0. */
    CHECK(strcmp(remote.ids, "1/app/user/") == 0);
    CHECK_OK(pst_schema_set_int(schema, "local", 5, 1, &err));

    /* The local store first reads the key "local" into the list; remote_get_all then counts that
       one record, clears it and puts "only" in its place. */
    CHECK_OK(pst_schema_get_all(schema, &entries, &err)); /* what the backend left */
    CHECK(remote.local_records == 1 && pst_entries_count(entries) == 1);
    key = pst_entry_key(pst_entries_at(entries, 0), &length);
    CHECK(length == 4 && memcmp(key, "only", 4) == 0);
    CHECK_OK(pst_entry_bool(pst_entries_at(entries, 0), &flag, &err));
    CHECK(flag == 1);
    pst_entries_destroy(entries);
    CHECK_OK(pst_schema_exist(schema, "nowhere", 7, &flag, &err));
    CHECK(flag == 1); /* the backend's answer wins */
    /* remote_query answers PST_NOT_FOUND, so the local result stands: "local" starts with "loc". */
    CHECK_OK(pst_schema_query(schema, "loc", 3, PST_QUERY_STARTS_WITH, PST_SORT_NONE, 0, &entries,
                              &err));
    CHECK(pst_entries_count(entries) == 1); /* the local store's */
    pst_entries_destroy(entries);

    pst_schema_destroy(schema);

    /* A backend whose sync fails: the schema's opening fails with it. */
    backend = make_backend();
    CHECK(backend != NULL);
    CHECK_OK(pst_backend_set_sync(backend, remote_sync, &err));
    CHECK_OK(pst_backend_install(backend, &err)); /* replaces the first one */
    CHECK(remote.destroyed == 1);
    /* The sync runs after the backend was opened, so this failed attempt still adds one open and
       one close. */
    CHECK_FAILS(PST_QUERY, "KeyValueSchema (BaseDaoException)sync() error due to: remote busy",
                pst_schema_open("reads", 5, "1", 1, "app", 3, "user", 4, 0, NULL, &schema, &err));
    /* The variable still held the address of the schema destroyed above, so this shows that a
       failed open resets it. */
    CHECK(schema == NULL);
    CHECK_OK(pst_backend_restore_default(&err));
    /* One open, close and destroy for each of the two backends. */
    CHECK(remote.destroyed == 2 && remote.opened == 2 && remote.closed == 2);
}

void backend_in_c_that_cannot_serve_or_is_refused(const char* dir) {
    pst_backend* backend;
    pst_schema* schema = NULL;
    memset(&remote, 0, sizeof remote);
    CHECK(capi_use_store(dir));

    CHECK_FAILS(PST_INVALID_ARGUMENT, "pst_backend_install: backend is NULL",
                pst_backend_install(NULL, &err));
    CHECK_FAILS(PST_INVALID_ARGUMENT, "pst_backend_create: backend is NULL",
                pst_backend_create(NULL, NULL, NULL, &err));
    CHECK_FAILS(PST_INVALID_ARGUMENT, "pst_backend_set_get: backend is NULL",
                pst_backend_set_get(NULL, remote_get, &err));
    CHECK_OK(pst_backend_create(&remote, remote_destroy, &backend, &err));
    CHECK_FAILS(PST_INVALID_ARGUMENT, "pst_backend_install: the backend has no open function",
                pst_backend_install(backend, &err));
    /* A refused install does not take the backend over, so without this call it would leak. */
    pst_backend_destroy(backend); /* still the caller's */
    CHECK(remote.destroyed == 1);

    backend = make_backend();
    CHECK(backend != NULL);
    remote.availability = PST_BACKEND_SOURCE_NOT_AVAILABLE;
    CHECK_OK(pst_backend_install(backend, &err));
    CHECK_FAILS(PST_CANNOT_CREATE,
                "KeyValueSchema initRemoteSchema() error due to: Unable to connect to backend in "
                "order to init Schema",
                pst_schema_open("refused", 7, "1", 1, "app", 3, "user", 4, 0, NULL, &schema, &err));
    /* Even a refused open is followed by one close, which lets a backend release what its open set
       up. */
    CHECK(schema == NULL && remote.opened == 1 && remote.closed == 1);
    /* Local schemas never ask the backend. */
    CHECK_OK(pst_schema_open_local("local", 5, "1", 1, "app", 3, "user", 4, NULL, &schema, &err));
    CHECK(remote.opened == 1);
    pst_schema_destroy(schema);
    CHECK_OK(pst_backend_restore_default(&err));
    /* One from the backend that was never installed and one from the backend just replaced. */
    CHECK(remote.destroyed == 2);

    /* Counting NULL as empty means that a loop such as the one in remote_change_set simply does
       nothing. */
    CHECK(pst_commands_count(NULL) == 0 && pst_records_count(NULL) == 0);
    CHECK(pst_dao_context_properties(NULL) == NULL);
    CHECK_FAILS(PST_INVALID_ARGUMENT, "pst_records_append: records is NULL",
                pst_records_append(NULL, "k", 1, "v", 1, 0, &err));
}
