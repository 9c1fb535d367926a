/* Watches, the log sink, sealed texts, the device id and backends. */
#include <string.h>

#include "capi_test.h"

/* Holds what the last notice said, written by on_notice and read by a test only after
   capi_event_wait has seen the signal. Each text buffer has 32 bytes, so at most 31 characters and
   the terminator fit. */
typedef struct {
    capi_event* notices;
    capi_event* destroyed;
    char schema[32];
    char domain[32];
    int32_t whole;
    char key[32];
    int32_t kind;
    size_t changes;
    pst_watch* self; /* destroyed from inside the callback when set */
} Seen;

static void PST_CALL on_notice(void* context, const pst_notice* notice) {
    Seen* seen = (Seen*)context;
    size_t length = 0;
    const char* name = pst_notice_schema_name(notice, &length);
    const char* key = NULL;
    /* The text comes with an explicit length, so the terminator is added here. A name of 32 bytes
       or more is left out and the buffer keeps its old content, which makes the test's strcmp fail
       instead of writing past the end. */
    if (length < sizeof seen->schema) {
        memcpy(seen->schema, name, length);
        seen->schema[length] = '\0';
    }
    name = pst_notice_domain(notice, &length);
    if (length < sizeof seen->domain) {
        memcpy(seen->domain, name, length);
        seen->domain[length] = '\0';
    }
    seen->whole = pst_notice_whole_schema(notice);
    seen->changes = pst_notice_change_count(notice);
    /* The order of the conditions matters: the count shows that index 0 exists, and the call fills
       key and length before length is compared. Only the first change is recorded. */
    if (seen->changes > 0 &&
        pst_notice_change(notice, 0, &seen->kind, &key, &length, NULL) == PST_OK &&
        length < sizeof seen->key) {
        memcpy(seen->key, key, length);
        seen->key[length] = '\0';
    }
    /* The field is cleared before the destroy call, so a further notice could not destroy the same
       watch twice. */
    if (seen->self != NULL) {
        pst_watch* self = seen->self;
        seen->self = NULL;
        pst_watch_destroy(self);
    }
    /* Signalled last, so all fields are filled in before the waiting test wakes and reads them.
       Seen must therefore still be valid after the watch has been destroyed a few lines above. */
    capi_event_signal(seen->notices);
}

/* Frees nothing, because Seen is static; the event's count shows how often the library gave the
   context back. */
static void PST_CALL on_destroy(void* context) { capi_event_signal(((Seen*)context)->destroyed); }

static Seen* seen_create(void) {
    /* One static record serves every test here. Each call zeroes it and creates new events, so a
       test has to call seen_destroy before the next one starts. */
    static Seen seen;
    memset(&seen, 0, sizeof seen);
    seen.notices = capi_event_create();
    seen.destroyed = capi_event_create();
    return &seen;
}

/* Call this only once no watch is left, since both callbacks signal these events. */
static void seen_destroy(Seen* seen) {
    capi_event_destroy(seen->notices);
    capi_event_destroy(seen->destroyed);
}

void watch_reports_changes_and_frees_its_context(const char* dir) {
    pst_schema* schema;
    pst_schema* writer;
    pst_watch* watch = NULL;
    Seen* seen = seen_create();
    CHECK(capi_use_store(dir));
    /* Two handles to the same schema: one is watched and then closed, the other makes the change,
       so the notice cannot depend on the handle that was watched. */
    schema = capi_open("watched", NULL);
    writer = capi_open("watched", NULL);
    CHECK(schema != NULL && writer != NULL);
    /* With a poll every 5 ms, the 50 ms sleep further down spans about ten polls, enough for an
       unwanted notice to show up. */
    CHECK_OK(pst_watch_set_poll_interval(5, &err));
    CHECK_OK(pst_schema_watch(schema, on_notice, seen, on_destroy, &watch, &err));
    pst_schema_destroy(schema); /* the watch goes on without the handle */
    CHECK_OK(pst_schema_set_int(writer, "volume", 6, 3, &err));
    CHECK(capi_event_wait(seen->notices, 1, 10000));
    CHECK(strcmp(seen->schema, "watched") == 0 && strcmp(seen->domain, "1") == 0 &&
          seen->whole == 0);
    CHECK(seen->changes == 1 && seen->kind == PST_CHANGE_SET && strcmp(seen->key, "volume") == 0);
    /* Closing the watched handle must not have released the context; only ending the watch does. */
    CHECK(capi_event_count(seen->destroyed) == 0);
    pst_watch_destroy(watch);
    CHECK(capi_event_count(seen->destroyed) == 1); /* on this thread, before the return */
    /* A real change after the watch has ended; the counts below must both stay at 1. */
    CHECK_OK(pst_schema_remove_all(writer, &err));
    capi_sleep_ms(50);
    CHECK(capi_event_count(seen->notices) == 1);
    CHECK(capi_event_count(seen->destroyed) == 1);
    pst_schema_destroy(writer);
    seen_destroy(seen);
}

void watch_destroyed_from_its_own_callback(const char* dir) {
    pst_schema* schema;
    pst_watch* watch = NULL;
    Seen* seen = seen_create();
    CHECK(capi_use_store(dir));
    schema = capi_open("self", NULL);
    CHECK(schema != NULL);
    CHECK_OK(pst_schema_watch(schema, on_notice, seen, on_destroy, &watch, &err));
    seen->self = watch; /* set before any change, so the callback sees it */
    CHECK_OK(pst_schema_set_bool(schema, "on", 2, 1, &err));
    CHECK(capi_event_wait(seen->notices, 1, 10000));
    CHECK(
        capi_event_wait(seen->destroyed, 1, 10000)); /* after the callback, on the watcher thread */
    /* The value goes 1, 0, 1 over this test, so each write really changes the stored data. This
       one falls after the watch has ended and must go unnoticed. */
    CHECK_OK(pst_schema_set_bool(schema, "on", 2, 0, &err));
    capi_sleep_ms(50);
    CHECK(capi_event_count(seen->notices) == 1 && capi_event_count(seen->destroyed) == 1);
    /* A new watch after it works; ending it from this thread also lets the
     * library join the watcher thread that ended by itself. */
    CHECK_OK(pst_schema_watch(schema, on_notice, seen, on_destroy, &watch, &err));
    CHECK_OK(pst_schema_set_bool(schema, "on", 2, 1, &err));
    /* The count carries on from the first watch, hence 2. on_notice has already cleared self, so
       this watch is not ended by its own callback. */
    CHECK(capi_event_wait(seen->notices, 2, 10000));
    pst_watch_destroy(watch);
    CHECK(capi_event_count(seen->destroyed) == 2);
    pst_schema_destroy(schema);
    seen_destroy(seen);
}

void watch_errors_leave_the_context_to_the_caller(const char* dir) {
    pst_schema* schema;
    /* A non-null filler that is never dereferenced: the NULL found after the refused call proves
       that the call reset the output. */
    pst_watch* watch = (pst_watch*)&dir;
    Seen* seen = seen_create();
    /* Start values that differ from the expected 0 and NULL, for the same reason. */
    int32_t kind = 5;
    const char* key = "x";
    CHECK(capi_use_store(dir));
    schema = capi_open("refused", NULL);
    CHECK(schema != NULL);
    CHECK_FAILS(PST_INVALID_ARGUMENT, "pst_schema_watch: callback is NULL",
                pst_schema_watch(schema, NULL, seen, on_destroy, &watch, &err));
    CHECK(watch == NULL);
    CHECK_FAILS(PST_INVALID_ARGUMENT, "pst_schema_watch: schema is NULL",
                pst_schema_watch(NULL, on_notice, seen, on_destroy, &watch, &err));
    /* Neither refused call may run on_destroy, so the caller still owns the context. */
    CHECK(capi_event_count(seen->destroyed) == 0);
    /* 0 lies just below the lowest interval accepted. */
    CHECK_FAILS(PST_INVALID_ARGUMENT,
                "pst_watch_set_poll_interval: milliseconds is not 1 to 86400000",
                pst_watch_set_poll_interval(0, &err));
    CHECK_FAILS(PST_INVALID_ARGUMENT, "pst_notice_change: notice is NULL",
                pst_notice_change(NULL, 0, &kind, &key, NULL, &err));
    CHECK(kind == 0 && key == NULL);
    pst_schema_destroy(schema);
    seen_destroy(seen);
}

/* Keeps the text of the first line only, up to 511 characters; later lines are just counted. */
typedef struct {
    char first[512];
    int lines;
    int destroyed;
} Log;

static void PST_CALL on_line(void* context, const char* line, size_t length) {
    Log* log = (Log*)context;
    /* The increment is on the left of &&, so every line counts, even one too long to copy. The old
       value 0 picks out the first line. */
    if (log->lines++ == 0 && length < sizeof log->first) {
        memcpy(log->first, line, length);
        log->first[length] = '\0';
    }
}

static void PST_CALL on_log_destroy(void* context) { ++((Log*)context)->destroyed; }

void log_lines_reach_the_sink(const char* dir) {
    static Log log;
    pst_schema* schema;
    memset(&log, 0, sizeof log);
    CHECK(capi_use_store(dir));
    schema = capi_open("logged", NULL);
    CHECK(schema != NULL);
    CHECK_OK(pst_log_set_sink(on_line, &log, on_log_destroy, &err));
    /* The empty key is refused, and this failure is what produces the log lines checked next. */
    CHECK_FAILS_PREFIX(PST_UPDATE, "KeyValueSchema flush() error due to: ",
                       pst_schema_set_int(schema, "", 0, 1, &err));
    /* The key's size, then the roll-back of its change set. */
    CHECK(log.lines == 2);
    /* 23 is the length of the whole prefix, including the space after the arrow, so the rest of
       the line is not compared. */
    CHECK(strncmp(log.first, "SQLiteDaoImpl[1028] -> ", 23) == 0);
    /* Removing the sink must release its context before the call returns, as the count is read at
       once. */
    CHECK_OK(pst_log_set_sink(NULL, NULL, NULL, &err));
    CHECK(log.destroyed == 1);
    pst_schema_destroy(schema);
}

/* Puts device, sealed, into the identity configuration as "Identities/AgentID". */
static int use_sealed_device_id(const char* device) {
    char* sealed = NULL;
    size_t length = 0;
    pst_map* identity = NULL;
    /* Each later step runs only while status is PST_OK, so the first failure skips the rest and
       decides the result. */
    pst_status status = pst_seal(device, PST_NUL_TERMINATED, &sealed, &length, NULL);
    if (status == PST_OK) status = pst_map_create(&identity, NULL);
    if (status == PST_OK)
        status =
            pst_map_set(identity, "Identities/AgentID", PST_NUL_TERMINATED, sealed, length, NULL);
    if (status == PST_OK) status = pst_config_use_values(PST_CONFIG_IDENTITY, identity, NULL);
    pst_free(sealed);
    pst_map_destroy(identity);
    return status == PST_OK;
}

void sealed_texts_and_the_device_id(const char* dir) {
    const char* key_file = capi_path(dir, "seal.key");
    char key_path[4096];
    char* sealed = NULL;
    char* plain = NULL;
    size_t sealed_length = 0, plain_length = 0;
    pst_schema* device = NULL;
    pst_schema* other = NULL;
    /* Starts at 1 so that the 0 expected later must come from the call. */
    int32_t exists = 1;
    strcpy(key_path, key_file);
    CHECK(capi_use_store(dir));
    CHECK_OK(pst_seal_generate_key_file(key_path, PST_NUL_TERMINATED, &err));
    /* A second key at the same path must be refused. */
    CHECK_FAILS(PST_SEAL_ERROR, NULL,
                pst_seal_generate_key_file(key_path, PST_NUL_TERMINATED, &err));
    capi_set_env("PERSISTENCE_SEAL_KEY_FILE", key_path);

    /* The explicit length 7 carries the text past its inner NUL, where a terminated string would
       end after 3 bytes. */
    CHECK_OK(pst_seal("dev\0ice", 7, &sealed, &sealed_length, &err));
    CHECK(strncmp(sealed, "seal1:", 6) == 0 && strlen(sealed) == sealed_length);
    CHECK_OK(pst_unseal(sealed, sealed_length, &plain, &plain_length, &err));
    /* Comparing 8 bytes also checks the terminator that follows the 7 bytes of plain text. */
    CHECK(plain_length == 7 && memcmp(plain, "dev\0ice", 8) == 0);
    pst_free(plain);
    /* The earlier result is already freed, and plain_length still holds 7, so the failing call
       must reset both outputs. */
    plain = (char*)"x";
    CHECK_FAILS(PST_SEAL_ERROR, NULL,
                pst_unseal("seal1:AAAA", PST_NUL_TERMINATED, &plain, &plain_length, &err));
    CHECK(plain == NULL && plain_length == 0);
    pst_free(sealed);

    /* A local-remote schema bound to the configured device id. */
    CHECK_OK(pst_config_use_file(PST_CONFIG_IDENTITY, capi_path(dir, "none.ini"),
                                 PST_NUL_TERMINATED, &err));
    CHECK_FAILS(PST_NO_DEVICE_ID, "cant_get_device_id due to: can't open configuration manager",
                pst_schema_open("dev", 3, "1", 1, "app", 3, "user", 4, 1, NULL, &device, &err));
    CHECK(device == NULL);
    CHECK(use_sealed_device_id("device-7"));
    CHECK_OK(pst_schema_open("dev", 3, "1", 1, "app", 3, "user", 4, 1, NULL, &device, &err));
    CHECK_OK(pst_schema_set_int(device, "k", 1, 1, &err));
    /* Another device id is another scope. */
    CHECK(use_sealed_device_id("device-8"));
    /* The arguments equal those of the first open; only the configured id differs, so "k" must not
       be found. */
    CHECK_OK(pst_schema_open("dev", 3, "1", 1, "app", 3, "user", 4, 1, NULL, &other, &err));
    CHECK_OK(pst_schema_exist(other, "k", 1, &exists, &err));
    CHECK(exists == 0);
    pst_schema_destroy(other);
    pst_schema_destroy(device);
    /* The environment and the identity configuration outlive this function, so both are put back
       for the tests that follow. */
    capi_set_env("PERSISTENCE_SEAL_KEY_FILE", NULL);
    CHECK_OK(pst_config_use_default(PST_CONFIG_IDENTITY, &err));
}
