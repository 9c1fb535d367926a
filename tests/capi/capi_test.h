/* The C test cases of the C interface and their small harness. Test bodies
 * are C99 and use the C header only; the harness around them (temporary
 * folders, waiting, the environment) is C++ (CapiTestMain.cpp). */
#ifndef CAPI_TEST_H
#define CAPI_TEST_H

#include <stddef.h>

#include "persistence/capi/persistence_c.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every case: dir is a fresh, empty folder (UTF-8) of the case's own. */
#define CAPI_CASE(name) void name(const char* dir);
#include "capi_cases.h"
#undef CAPI_CASE

/* Harness (C++). */
void capi_fail(const char* file, int line, const char* what);
void capi_sleep_ms(int milliseconds);
void capi_set_env(const char* name, const char* value); /* NULL value: unset */

/* An event that the watcher thread signals and the test waits for. What the
 * signalling side wrote before capi_event_signal is seen after a wait that
 * counted that signal. */
typedef struct capi_event capi_event;
capi_event* capi_event_create(void);
void capi_event_destroy(capi_event* event);
void capi_event_signal(capi_event* event);
/* Whether count signals arrived within timeout_ms. */
int capi_event_wait(capi_event* event, int count, int timeout_ms);
/* The number of signals so far. */
int capi_event_count(capi_event* event);

/* Helpers (capi_support.c). */
/* Points "Directories/VarPath" at dir. */
int capi_use_store(const char* dir);
/* A local schema of domain "1", application "app", user "user"; props is
 * NULL or a NULL-terminated list of name, value pairs. NULL on failure. */
pst_schema* capi_open(const char* name, const char* const* props);
/* A path below dir (static buffer, one at a time). */
const char* capi_path(const char* dir, const char* name);
/* Whether data[0, length) equals the C string expected. */
int capi_equals(const char* data, size_t length, const char* expected);
/* The same for a text lent with its length through *length: the length is
 * read only inside, after the call that lent the text has set it (C leaves
 * the order in which arguments are evaluated open). */
int capi_lent_is(const char* data, const size_t* length, const char* expected);
/* Checks a failed call: its status, the error object's code, and its
 * message (exact, or only its beginning when prefix is not 0). Destroys the
 * error. 0 when a check failed (already reported). */
int capi_check_failure(const char* file, int line, const char* call, pst_status status,
                       pst_error* error, pst_status code, const char* message, int prefix);
/* Checks a call that should succeed; destroys its error. */
int capi_check_ok(const char* file, int line, const char* call, pst_status status,
                  pst_error* error);

#ifdef __cplusplus
}
#endif

/* Every macro that takes a call declares pst_error* err for it: write the
 * call with &err. */
#define CHECK(cond)                      \
 do {                                    \
  if (!(cond)) {                         \
   capi_fail(__FILE__, __LINE__, #cond); \
   return;                               \
  }                                      \
 } while (0)
#define CHECK_OK(call)                                                 \
 do {                                                                  \
  pst_error* err = NULL;                                               \
  pst_status status_ = (call);                                         \
  if (!capi_check_ok(__FILE__, __LINE__, #call, status_, err)) return; \
 } while (0)
/* The call fails with code and exactly message (NULL: any message). */
#define CHECK_FAILS(code, message, call)                                                      \
 do {                                                                                         \
  pst_error* err = NULL;                                                                      \
  pst_status status_ = (call);                                                                \
  if (!capi_check_failure(__FILE__, __LINE__, #call, status_, err, code, message, 0)) return; \
 } while (0)
/* The call fails with code and a message that begins with prefix. */
#define CHECK_FAILS_PREFIX(code, prefix, call)                                               \
 do {                                                                                        \
  pst_error* err = NULL;                                                                     \
  pst_status status_ = (call);                                                               \
  if (!capi_check_failure(__FILE__, __LINE__, #call, status_, err, code, prefix, 1)) return; \
 } while (0)

#endif
