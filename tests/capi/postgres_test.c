/* The PostgreSQL backend installed by connection string. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "capi_test.h"

/* The first part needs no server and always runs; the round trip through a real database runs only
   when the environment variable holds a connection string. */
void postgres_backend_by_connection_string(const char* dir) {
    pst_schema* schema = NULL;
    pst_entries* entries = NULL;
    int64_t value = 0;
    const char* dsn = getenv("PERSISTENCE_PG_TEST_DSN");
    char name[64];
    CHECK(capi_use_store(dir));
    CHECK_FAILS(PST_INVALID_ARGUMENT, "pst_postgres_install: conninfo is NULL",
                pst_postgres_install(NULL, 0, &err));
    /* The byte 0xFF cannot occur in UTF-8, so the string is refused before it is used to connect. */
    CHECK_FAILS(PST_INVALID_ARGUMENT, "pst_postgres_install: conninfo is not UTF-8",
                pst_postgres_install("host=\xff", PST_NUL_TERMINATED, &err));

    /* Nothing is contacted until a schema is opened. */
    CHECK_OK(pst_postgres_install("host=/nonexistent-capi-folder dbname=none connect_timeout=2",
                                  PST_NUL_TERMINATED, &err));
    /* A host that begins with a slash is a socket folder to libpq, so this fails without any
       network. */
    CHECK_FAILS(PST_CANNOT_CREATE,
                "KeyValueSchema initRemoteSchema() error due to: Unable to connect to backend in "
                "order to init Schema",
                pst_schema_open("pg", 2, "1", 1, "app", 3, "user", 4, 0, NULL, &schema, &err));
    CHECK(schema == NULL);

    if (dsn != NULL && dsn[0] != '\0') {
        /* The database may outlive the test folder, so the time in the name keeps one run's data
           apart from another's. */
        snprintf(name, sizeof name, "capi_%ld_%d", (long)time(NULL), rand());
        CHECK_OK(pst_postgres_install(dsn, PST_NUL_TERMINATED, &err));
        CHECK_OK(pst_schema_open(name, PST_NUL_TERMINATED, "1", 1, "app", 3, "user", 4, 0, NULL,
                                 &schema, &err));
        CHECK_OK(pst_schema_set_int(schema, "k", 1, 42, &err));
        CHECK_OK(pst_schema_get(schema, "k", 1, &entries, &err));
        CHECK_OK(pst_entry_int(pst_entries_at(entries, 0), &value, &err));
        CHECK(value == 42);
        pst_entries_destroy(entries);
        CHECK_OK(pst_schema_remove_all(schema, &err));
        pst_schema_destroy(schema);
    }
    /* The installed backend is not tied to a schema and would stay in force for later opens.
       Opening "pg" again, which failed above, shows that the default is back. */
    CHECK_OK(pst_backend_restore_default(&err));
    CHECK_OK(pst_schema_open("pg", 2, "1", 1, "app", 3, "user", 4, 0, NULL, &schema, &err));
    pst_schema_destroy(schema);
}
