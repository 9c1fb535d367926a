/* Version, error objects, memory, maps, text checks and configuration. */
#include <stdio.h>
#include <string.h>

#include "capi_test.h"

/* Checks the parts of the C interface that work without an open schema: version, error objects,
   maps, the UTF-8 rule for texts, and configuration. Texts go in as pointer and length, or with
   PST_NUL_TERMINATED in place of the length, so many checks use zero bytes inside a text to show
   that the length is what counts. Failing calls are checked for their status, mostly for their
   exact message, and in places for the out-parameters they must reset. Each case creates and
   destroys its own objects, but the configuration is set per scope in the library and not held in
   an object. */
void version_is_the_one_built_for(const char* dir) {
    (void)dir;
    CHECK(pst_version_number() == PST_VERSION_NUMBER);
    CHECK(strcmp(pst_version_string(), PST_VERSION_STRING) == 0);
    /* Three decimal digits each for minor and patch: version 1.2.3 would give 1002003. Numbers
       compare in version order as long as both stay below 1000. */
    CHECK(PST_VERSION_NUMBER ==
          PST_VERSION_MAJOR * 1000000 + PST_VERSION_MINOR * 1000 + PST_VERSION_PATCH);
}

void error_objects_carry_code_and_message(const char* dir) {
    /* Starts at a value no check expects, so a call that fails to write the length is noticed. */
    size_t length = 99;
    pst_error* made = pst_error_create(PST_UPDATE, "a\0b", 3);
    (void)dir;
    CHECK(made != NULL);
    CHECK(pst_error_code(made) == PST_UPDATE);
    /* Compares four bytes for a length of three: the fourth is the terminator that must follow the
       text. The call stands left of the && because it writes the length tested on the right. */
    CHECK(memcmp(pst_error_message(made, &length), "a\0b", 4) == 0 && length == 3);
    pst_error_destroy(made);

    made = pst_error_create(PST_QUERY, "whole", PST_NUL_TERMINATED);
    /* The helper gets the address of the length and not its value, since C does not fix whether
       the other argument, which writes it, is evaluated first. */
    CHECK(capi_lent_is(pst_error_message(made, &length), &length, "whole"));
    pst_error_destroy(made);
    /* No object is made from a NULL text with a length, so there is nothing to destroy. */
    CHECK(pst_error_create(PST_QUERY, NULL, 1) == NULL);

    /* What a NULL error object answers. */
    CHECK(pst_error_code(NULL) == PST_INVALID_ARGUMENT);
    /* An empty text instead of NULL lets callers print or compare the message without a test of
       their own. */
    CHECK(strcmp(pst_error_message(NULL, &length), "") == 0 && length == 0);
    CHECK(pst_error_message(NULL, NULL) != NULL);
}

/* Cleanup code may thus call any of these on a variable that was never filled. */
void destroying_null_does_nothing(const char* dir) {
    (void)dir;
    pst_free(NULL);
    pst_error_destroy(NULL);
    pst_map_destroy(NULL);
    pst_schema_destroy(NULL);
    pst_entries_destroy(NULL);
    pst_keys_destroy(NULL);
    pst_cursor_destroy(NULL);
    pst_watch_destroy(NULL);
    CHECK(pst_map_size(NULL) == 0 && pst_entries_count(NULL) == 0 && pst_keys_count(NULL) == 0);
    CHECK(pst_entries_at(NULL, 0) == NULL && pst_keys_at(NULL, 0, NULL) == NULL);
    CHECK(pst_notice_change_count(NULL) == 0 && pst_notice_whole_schema(NULL) == 0);
}

void maps_hold_texts_in_key_order(const char* dir) {
    pst_map* map = NULL;
    const char* key = NULL;
    const char* value = NULL;
    size_t key_length = 0, value_length = 0;
    (void)dir;
    CHECK_OK(pst_map_create(&map, &err));
    /* Set before "a" on purpose: the index checks below then show the order of the keys, not of
       insertion. */
    CHECK_OK(pst_map_set(map, "b", 1, "two", 3, &err));
    CHECK_OK(pst_map_set(map, "a", 1, "x\0y", 3, &err));
    CHECK_OK(pst_map_set(map, "b", 1, "2", PST_NUL_TERMINATED, &err)); /* replaces */
    CHECK(pst_map_size(map) == 2);

    CHECK_OK(pst_map_at(map, 0, &key, &key_length, &value, &value_length, &err));
    /* The fourth byte compared is the terminator after "x", zero and "y". */
    CHECK(capi_equals(key, key_length, "a") && value_length == 3 && memcmp(value, "x\0y", 4) == 0);
    CHECK_OK(pst_map_at(map, 1, &key, &key_length, &value, &value_length, &err));
    CHECK(capi_equals(key, key_length, "b") && capi_equals(value, value_length, "2"));
    CHECK_OK(pst_map_get(map, "b", 1, &value, &value_length, &err));
    CHECK(capi_equals(value, value_length, "2"));
    CHECK_OK(pst_map_get(map, "b", 1, &value, NULL, &err));

    CHECK_FAILS(PST_NOT_FOUND, "pst_map_get: no such key: c",
                pst_map_get(map, "c", 1, &value, &value_length, &err));
    /* Both still held the result of earlier successful lookups, so the failed call must have reset
       them. */
    CHECK(value == NULL && value_length == 0);
    /* With two entries the valid indexes are 0 and 1, so 2 is the first one outside. */
    CHECK_FAILS(PST_INVALID_ARGUMENT, "pst_map_at: index out of range",
                pst_map_at(map, 2, &key, &key_length, &value, &value_length, &err));
    CHECK(key == NULL && value == NULL && key_length == 0 && value_length == 0);
    CHECK_FAILS(PST_INVALID_ARGUMENT, "pst_map_set: value is not UTF-8",
                pst_map_set(map, "k", 1, "\xff", 1, &err));
    /* The value is checked before anything is stored; a refused call leaves no entry behind. */
    CHECK(pst_map_size(map) == 2);
    /* The error out-parameter may be left out. */
    CHECK(pst_map_get(map, "c", 1, &value, NULL, NULL) == PST_NOT_FOUND);
    pst_map_destroy(map);
}

/* Which byte strings count as UTF-8 wherever a text is required. */
void texts_must_be_utf8(const char* dir) {
    static const struct {
        const char* name;
        const char* bytes;
        size_t length;
        int utf8;
    } cases[] = {
        {"empty", "", 0, 1},
        {"ASCII", "key", 3, 1},
        {"zero byte inside", "a\0b", 3, 1},
        {"two-byte", "\xc3\xa9", 2, 1},
        {"three-byte", "\xe2\x82\xac", 3, 1},
        {"four-byte", "\xf0\x9f\x98\x80", 4, 1},
        {"highest code point", "\xf4\x8f\xbf\xbf", 4, 1},
        {"lone continuation byte", "\x80", 1, 0},
        {"overlong two-byte", "\xc0\x80", 2, 0},
        {"overlong three-byte", "\xe0\x80\xaf", 3, 0},
        {"overlong four-byte", "\xf0\x80\x80\xaf", 4, 0},
        {"surrogate", "\xed\xa0\x80", 3, 0},
        {"above U+10FFFF", "\xf4\x90\x80\x80", 4, 0},
        {"lead byte F5", "\xf5\x80\x80\x80", 4, 0},
        {"truncated", "\xe2\x82", 2, 0},
        {"bad continuation", "\xe2\x28\xa1", 3, 0},
        {"latin-1", "caf\xe9", 4, 0},
    };
    size_t i;
    pst_map* map = NULL;
    (void)dir;
    CHECK_OK(pst_map_create(&map, &err));
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        /* Set to NULL anew for each row, because an accepted key gives no error and the destroy at
           the end of the loop runs for every row. */
        pst_error* err = NULL;
        const pst_status status = pst_map_set(map, cases[i].bytes, cases[i].length, "v", 1, &err);
        /* Fails in both directions, when a bad text is accepted and when a good one is refused.
           The name of the row is reported, as the line number would be the same for all. */
        if ((status == PST_OK) != (cases[i].utf8 != 0))
            capi_fail(__FILE__, __LINE__, cases[i].name);
        if (!cases[i].utf8 &&
            strcmp(pst_error_message(err, NULL), "pst_map_set: key is not UTF-8") != 0)
            capi_fail(__FILE__, __LINE__, cases[i].name);
        pst_error_destroy(err);
    }
    pst_map_destroy(map);
}

void configuration_from_values_and_files(const char* dir) {
    pst_map* values = NULL;
    char* value = NULL;
    size_t length = 0;
    FILE* file;
    const char* ini;
    CHECK_OK(pst_map_create(&values, &err));
    CHECK_OK(pst_map_set(values, "Directories/VarPath", PST_NUL_TERMINATED, dir, PST_NUL_TERMINATED,
                         &err));
    CHECK_OK(pst_config_use_values(PST_CONFIG_SYSTEM, values, &err));
    /* The values must stay readable after the map is gone, as the lookup that follows shows. */
    pst_map_destroy(values);
    CHECK_OK(pst_config_get(PST_CONFIG_SYSTEM, "Directories/VarPath", PST_NUL_TERMINATED, &value,
                            &length, &err));
    /* The result is a terminated block that belongs to the caller and goes back through pst_free. */
    CHECK(capi_equals(value, length, dir) && value[length] == '\0');
    pst_free(value);
    CHECK_FAILS(PST_NOT_FOUND, "pst_config_get: no such key: Identities/DomainID",
                pst_config_get(PST_CONFIG_SYSTEM, "Identities/DomainID", PST_NUL_TERMINATED, &value,
                               &length, &err));
    /* After pst_free the variable still held the old address, so NULL here comes from the failed
       call. */
    CHECK(value == NULL && length == 0);

    ini = capi_path(dir, "identity.ini");
    /* Binary mode keeps the line ends as written; text mode on Windows would add a second carriage
       return. */
    file = fopen(ini, "wb");
    CHECK(file != NULL);
    fputs("[Identities]\r\nAgentID = sealed\r\n", file);
    /* Closing writes out the buffered text, which must be in the file before the library reads it. */
    fclose(file);
    CHECK_OK(pst_config_use_file(PST_CONFIG_IDENTITY, ini, PST_NUL_TERMINATED, &err));
    /* The key is section and name joined by a slash. The blank after the equals sign and the
       carriage return must not show up in the value. */
    CHECK_OK(pst_config_get(PST_CONFIG_IDENTITY, "Identities/AgentID", PST_NUL_TERMINATED, &value,
                            NULL, &err));
    CHECK(strcmp(value, "sealed") == 0);
    pst_free(value);

    /* Naming a file that does not exist is no error yet; it surfaces in the lookup, with a status
       other than the one for a missing key. */
    CHECK_OK(pst_config_use_file(PST_CONFIG_IDENTITY, capi_path(dir, "missing.ini"),
                                 PST_NUL_TERMINATED, &err));
    CHECK_FAILS(PST_CONFIG_UNAVAILABLE,
                "pst_config_get: the configuration of the scope cannot be opened",
                pst_config_get(PST_CONFIG_IDENTITY, "Identities/AgentID", PST_NUL_TERMINATED,
                               &value, &length, &err));
    /* Keeps the identity scope from pointing at the missing file after this case. */
    CHECK_OK(pst_config_use_default(PST_CONFIG_IDENTITY, &err));

    CHECK_FAILS(
        PST_INVALID_ARGUMENT,
        "pst_config_use_default: scope is neither PST_CONFIG_SYSTEM nor PST_CONFIG_IDENTITY",
        pst_config_use_default(2, &err));
    CHECK_FAILS(PST_INVALID_ARGUMENT, NULL, pst_config_use_file(-1, ini, PST_NUL_TERMINATED, &err));
    CHECK_FAILS(PST_INVALID_ARGUMENT, NULL, pst_config_get(7, "k", 1, &value, &length, &err));
    /* A path that merely does not exist was accepted above, so this refusal can only come from the
       bytes of the text. */
    CHECK_FAILS(PST_INVALID_ARGUMENT, "pst_config_use_file: path is not UTF-8",
                pst_config_use_file(PST_CONFIG_SYSTEM, "\xc0\xaf", 2, &err));
    CHECK_FAILS(PST_INVALID_ARGUMENT, "pst_config_use_values: values is NULL",
                pst_config_use_values(PST_CONFIG_SYSTEM, NULL, &err));
}
