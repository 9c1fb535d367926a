#!/usr/bin/env bash
# The PostgreSQL backend's tests against a throw-away server (made by
# scripts/with-pg-server.sh: a fresh cluster in a temporary folder, owned by an
# unprivileged user, reachable through a unix socket in that folder and, with
# TLS only, on the loopback address, with a role whose password is made up for
# this run; stopped and removed on exit, whatever happened). Unlike a local
# test run, this step fails when the server cannot be started.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
build_dir=${BUILD_DIR:-build}
os_user=${PERSISTENCE_PG_OS_USER:-pgci}

"$root/scripts/install-deps.sh"

# The server refuses to run as root: as root, make sure the unprivileged
# system user it runs as exists.
if [[ $(id -u) -eq 0 ]] && ! id "$os_user" >/dev/null 2>&1; then
  useradd --system --no-create-home --shell /usr/sbin/nologin "$os_user"
fi

if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
  generator=()
  if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
  cmake -S "$root" -B "$build_dir" "${generator[@]}" -DPERSISTENCE_BUILD_TESTS=ON
fi
# The backend's own tests, and the tool's test that carries values between two
# devices through the server (it skips when no server is named).
cmake --build "$build_dir" --target postgres_tests tool_tests persist \
  --parallel "${JOBS:-$(nproc 2>/dev/null || echo 2)}"

run_tests() {
  local status=0
  ctest --test-dir "$build_dir" -L postgres --output-on-failure --no-tests=error || status=$?
  ctest --test-dir "$build_dir" -R 'ThroughThePostgresBackend$' --output-on-failure \
    --no-tests=error || status=$?
  return "$status"
}
export -f run_tests
export build_dir
PERSISTENCE_PG_OS_USER=$os_user PERSISTENCE_PG_REQUIRE_SERVER=1 \
  "$root/scripts/with-pg-server.sh" bash -c run_tests
