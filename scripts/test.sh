#!/usr/bin/env bash
# Builds the library and its test suite and runs every test.
#
#   ./scripts/test.sh                      build in build/, run all tests
#   BUILD_DIR=build-asan SANITIZE=address,undefined ./scripts/test.sh
#   SANITIZE=thread BUILD_DIR=build-tsan ./scripts/test.sh
#   CTEST_ARGS="-L platform" ./scripts/test.sh   only the tests labelled platform
#   CMAKE_ARGS="-DCMAKE_CXX_COMPILER=clang++" ./scripts/test.sh
#
# BUILD_TYPE (default RelWithDebInfo) and JOBS (default: all cores) can be set
# too; PERSISTENCE_CONFIGURE_ONLY=1 stops once the build folder is configured. Any sanitizer report fails the run. Exits non-zero when anything fails.
#
# The PostgreSQL backend's tests run against a throw-away server that this
# script starts when PostgreSQL's server is installed (scripts/with-pg-server.sh);
# PERSISTENCE_PG_TEST_DSN names a server of your own instead, and
# PERSISTENCE_TEST_PG=0 runs without one (those tests then skip).
#
# The last line is "N passed, F failed, K skipped"; the line before it says
# why tests were skipped.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

"$root/scripts/install-deps.sh" test

build_dir=${BUILD_DIR:-build}
build_type=${BUILD_TYPE:-RelWithDebInfo}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
read -r -a cmake_args <<<"${CMAKE_ARGS:-}"
read -r -a ctest_args <<<"${CTEST_ARGS:-}"

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi

sanitize=${SANITIZE:-}
if [[ -n "$sanitize" ]]; then
  flags="-fsanitize=$sanitize -fno-omit-frame-pointer -fno-sanitize-recover=all"
  cmake_args+=(
    "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags"
    "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=$sanitize"
    "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=$sanitize"
  )
  # Test discovery runs the test programs during the build, so the options
  # are exported before building.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:strict_init_order=1:check_initialization_order=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
fi

# A build folder made by another generator cannot be reused.
if [[ -f "$build_dir/CMakeCache.txt" ]] && ((${#generator[@]})) &&
  ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$build_dir/CMakeCache.txt"; then
  echo "test.sh: $build_dir was configured with another generator; remove it or set BUILD_DIR" >&2
  exit 1
fi

echo "test.sh: configuring $build_dir (${build_type}${sanitize:+, sanitize=$sanitize})"
cmake -S "$root" -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE="$build_type" \
  -DPERSISTENCE_BUILD_TESTS=ON "${cmake_args[@]}"
if [[ "${PERSISTENCE_CONFIGURE_ONLY:-0}" == 1 ]]; then
  echo "test.sh: configured $build_dir (PERSISTENCE_CONFIGURE_ONLY=1: not built, not run)"
  exit 0
fi

echo "test.sh: building with $jobs jobs"
cmake --build "$build_dir" --parallel "$jobs"

echo "test.sh: running the tests"
cd "$build_dir"
with_server=()
if [[ -z "${PERSISTENCE_PG_TEST_DSN:-}" && "${PERSISTENCE_TEST_PG:-1}" != 0 ]]; then
  with_server=("$root/scripts/with-pg-server.sh")
fi
status=0
"${with_server[@]}" ctest --output-on-failure --parallel "$jobs" --no-tests=error "${ctest_args[@]}" |
  tee ctest-output.log || status=$?

# ctest counts a skipped test as passed: count them apart, with their reasons
# (the message of each GTEST_SKIP, from ctest's own log of the run).
total=$(sed -n 's/.*tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\2/p' ctest-output.log | tail -n 1)
failed=$(sed -n 's/.*tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\1/p' ctest-output.log | tail -n 1)
skipped=$(grep -c '(Skipped)$' ctest-output.log || true)
if [[ -n "$total" ]]; then
  if ((skipped > 0)) && [[ -f Testing/Temporary/LastTest.log ]]; then
    echo "test.sh: skipped, by reason:"
    grep -A1 ': Skipped$' Testing/Temporary/LastTest.log | grep -v -e ': Skipped$' -e '^--$' |
      sort | uniq -c | sort -rn | sed 's/^ */  /'
  fi
  echo "$((total - failed - skipped)) passed, $failed failed, $skipped skipped"
fi
exit "$status"
