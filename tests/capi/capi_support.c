/*
 * Shared plumbing for the C test cases: it points the configuration at a store folder, opens
 * schemas from plain string lists, compares lent texts and judges call results. The CHECK macros
 * pass each call's status and error here. A mismatch goes through report() to capi_fail(), and the
 * returned 0 makes the macro leave the test body. Both capi_check functions destroy the error they
 * are given, so a test must not use it afterwards.
 */
#include <stdio.h>
#include <string.h>

#include "capi_test.h"

int capi_use_store(const char* dir) {
    pst_map* values = NULL;
    pst_status status = pst_map_create(&values, NULL);
    if (status == PST_OK)
        status = pst_map_set(values, "Directories/VarPath", PST_NUL_TERMINATED, dir,
                             PST_NUL_TERMINATED, NULL);
    if (status == PST_OK) status = pst_config_use_values(PST_CONFIG_SYSTEM, values, NULL);
    pst_map_destroy(values);
    return status == PST_OK;
}

pst_schema* capi_open(const char* name, const char* const* props) {
    pst_map* map = NULL;
    pst_schema* schema = NULL;
    pst_error* error = NULL;
    if (pst_map_create(&map, NULL) != PST_OK) return NULL;
    /* Names and values alternate, so the list advances by two until a name is NULL. {"AUTO_FLUSH",
       "NO", NULL} sets one property and stops at index 2. */
    for (; props != NULL && props[0] != NULL; props += 2)
        pst_map_set(map, props[0], PST_NUL_TERMINATED, props[1], PST_NUL_TERMINATED, NULL);
    if (pst_schema_open_local(name, PST_NUL_TERMINATED, "1", 1, "app", 3, "user", 4, map, &schema,
                              &error) != PST_OK) {
        fprintf(stderr, "capi_open(%s): %s\n", name, pst_error_message(error, NULL));
    }
    pst_error_destroy(error);
    pst_map_destroy(map);
    return schema;
}

const char* capi_path(const char* dir, const char* name) {
    /* Static, so the returned pointer stays valid after the call; the next call overwrites the
       text. */
    static char path[4096];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    return path;
}

int capi_equals(const char* data, size_t length, const char* expected) {
    /* The lengths are compared first, so memcmp never reads beyond either text. NULL data is
       unequal even to an empty expected text. */
    return data != NULL && length == strlen(expected) && memcmp(data, expected, length) == 0;
}

int capi_lent_is(const char* data, const size_t* length, const char* expected) {
    return capi_equals(data, *length, expected);
}

static void report(const char* file, int line, const char* call, const char* what,
                   const char* detail) {
    char text[2048];
    snprintf(text, sizeof text, "%s: %s%s", call, what, detail);
    capi_fail(file, line, text);
}

int capi_check_failure(const char* file, int line, const char* call, pst_status status,
                       pst_error* error, pst_status code, const char* message, int prefix) {
    char detail[1600];
    int ok = 1;
    const char* text = pst_error_message(error, NULL);
    /* The checks form one chain, so a failed call is reported once, by its first mismatch: status,
       then error object, then message. */
    if (status != code) {
        snprintf(detail, sizeof detail, "%d (expected %d): %s", (int)status, (int)code, text);
        report(file, line, call, "status ", detail);
        ok = 0;
    } else if (error == NULL || pst_error_code(error) != code) {
        report(file, line, call, "no error object with the status's code", "");
        /* With prefix set, only the first strlen(message) characters count; otherwise the whole
           text must match. */
        ok = 0;
    } else if (message != NULL && (prefix ? strncmp(text, message, strlen(message)) != 0
                                          : strcmp(text, message) != 0)) {
        snprintf(detail, sizeof detail, "'%s', expected %s'%s'", text, prefix ? "a start of " : "",
                 message);
        report(file, line, call, "message ", detail);
        ok = 0;
    }
    pst_error_destroy(error);
    return ok;
}

int capi_check_ok(const char* file, int line, const char* call, pst_status status,
                  pst_error* error) {
    int ok = 1;
    char detail[1600];
    /* An error object beside PST_OK also counts as a failure. */
    if (status != PST_OK || error != NULL) {
        snprintf(detail, sizeof detail, "status %d, error %s", (int)status,
                 pst_error_message(error, NULL));
        report(file, line, call, "failed: ", detail);
        ok = 0;
    }
    pst_error_destroy(error);
    return ok;
}
