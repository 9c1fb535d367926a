#!/usr/bin/env bash
# Builds the library and the tests with ThreadSanitizer (scripts/test.sh,
# SANITIZE=thread) and runs the contention tests (several processes with
# several threads each on one store) and the watch tests (the watcher thread,
# its callbacks and a writer in another process). Any race report fails the step; the
# worker processes inherit the options, and a report in one of them fails
# its test. Third-party code that is not instrumented is suppressed only
# through tests/reliability/tsan.supp, where each entry says why.
#
#   BUILD_DIR (default build-tsan), JOBS, RELIABILITY_* knobs as in the tests.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export BUILD_DIR="${BUILD_DIR:-build-tsan}"
export SANITIZE=thread
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:history_size=4:suppressions=$root/tests/reliability/tsan.supp}"
export CTEST_ARGS="${CTEST_ARGS:--L contention|watch}"
exec "$root/scripts/test.sh"
