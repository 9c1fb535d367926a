#!/usr/bin/env bash
# The PostgreSQL backend's tests against a throw-away server: a fresh cluster
# in a temporary folder, owned by an unprivileged user, reachable through a
# unix socket in that folder and, with TLS only, on the loopback address, with
# a role whose password is made up for this run. The cluster is stopped and removed on exit, whatever happened.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
build_dir=${BUILD_DIR:-build}
os_user=${PERSISTENCE_PG_OS_USER:-pgci}

"$root/scripts/install-deps.sh"

pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [[ -z "$pg_bin" || ! -x "$pg_bin/initdb" ]]; then
  echo "40-postgres: no PostgreSQL server binaries under /usr/lib/postgresql" >&2
  exit 1
fi

# The server refuses to run as root: as root, use (and if needed create) an
# unprivileged system user; otherwise run it as the current user.
as_server_user=()
if [[ $(id -u) -eq 0 ]]; then
  if ! id "$os_user" >/dev/null 2>&1; then
    useradd --system --no-create-home --shell /usr/sbin/nologin "$os_user"
  fi
  as_server_user=(runuser -u "$os_user" --)
fi

work=$(mktemp -d /tmp/pgci.XXXXXX)
started=0
cleanup() {
  if ((started)); then
    "${as_server_user[@]}" "$pg_bin/pg_ctl" -D "$work/data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
chmod 700 "$work"
[[ ${#as_server_user[@]} -gt 0 ]] && chown "$os_user" "$work"

new_password() { od -An -N24 -tx1 /dev/urandom | tr -d ' \n'; }
admin_password=$(new_password)
test_password=$(new_password)
(umask 077 && printf '%s\n' "$admin_password" >"$work/admin-password")
[[ ${#as_server_user[@]} -gt 0 ]] && chown "$os_user" "$work/admin-password"

echo "40-postgres: initialising a cluster in $work with $pg_bin"
"${as_server_user[@]}" "$pg_bin/initdb" -D "$work/data" -U pgci_admin --auth=scram-sha-256 \
  --pwfile="$work/admin-password" -E UTF8 --locale=C >"$work/initdb.log" 2>&1 ||
  { cat "$work/initdb.log" >&2; exit 1; }
rm -f "$work/admin-password"

# TLS on the loopback address, with a certificate made for this run: a CA, a
# server certificate for localhost signed by it, and a second CA that signed
# nothing (the refused case). Connections over TCP without TLS are rejected.
tls="$work/tls"
mkdir -p "$tls"
make_ca() { # make_ca NAME
  openssl req -x509 -new -newkey rsa:2048 -nodes -days 2 -subj "/CN=persistence test $1 $$" \
    -keyout "$tls/$1.key" -out "$tls/$1.crt" 2>/dev/null
}
make_ca ca
make_ca other-ca
openssl req -new -newkey rsa:2048 -nodes -subj "/CN=localhost" \
  -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
printf 'subjectAltName = DNS:localhost, IP:127.0.0.1\n' >"$tls/server.ext"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.crt" -CAkey "$tls/ca.key" -CAcreateserial \
  -days 2 -extfile "$tls/server.ext" -out "$tls/server.crt" 2>/dev/null
rm -f "$tls/ca.key" "$tls/other-ca.key" "$tls/server.csr"
chmod 600 "$tls/server.key"
[[ ${#as_server_user[@]} -gt 0 ]] && chown -R "$os_user" "$tls"
{ echo "hostnossl all all 0.0.0.0/0 reject"; cat "$work/data/pg_hba.conf"; } >"$work/pg_hba.conf"
cp "$work/pg_hba.conf" "$work/data/pg_hba.conf"

# A free port on the loopback address, picked at random.
port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
tls_port=
for _ in 1 2 3 4 5 6 7 8; do
  candidate=$((20000 + RANDOM % 30000))
  port_in_use "$candidate" || { tls_port=$candidate; break; }
done
[[ -n "$tls_port" ]] || { echo "40-postgres: no free port on 127.0.0.1" >&2; exit 1; }

"${as_server_user[@]}" "$pg_bin/pg_ctl" -D "$work/data" -l "$work/server.log" -w \
  -o "-c listen_addresses='127.0.0.1' -c port=$tls_port -c unix_socket_directories='$work' -c fsync=off -c ssl=on -c ssl_cert_file='$tls/server.crt' -c ssl_key_file='$tls/server.key'" \
  start >/dev/null ||
  { cat "$work/server.log" >&2; exit 1; }
started=1

# The password reaches psql through its environment and the SQL through
# standard input, never through a command line.
PGPASSWORD=$admin_password "$pg_bin/psql" -X -q -v ON_ERROR_STOP=1 \
  "host=$work port=$tls_port user=pgci_admin dbname=postgres" <<SQL
CREATE ROLE persistence_test LOGIN PASSWORD '$test_password';
CREATE DATABASE persistence_test OWNER persistence_test;
SQL

if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
  generator=()
  if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
  cmake -S "$root" -B "$build_dir" "${generator[@]}" -DPERSISTENCE_BUILD_TESTS=ON
fi
# The backend's own tests, and the tool's test that carries values between two
# devices through the server (it skips when no server is named).
cmake --build "$build_dir" --target postgres_tests tool_tests persist \
  --parallel "${JOBS:-$(nproc 2>/dev/null || echo 2)}"

export PERSISTENCE_PG_TEST_DSN="host=$work port=$tls_port dbname=persistence_test user=persistence_test password=$test_password"
export PERSISTENCE_PG_TEST_TLS_DSN="host=localhost hostaddr=127.0.0.1 port=$tls_port dbname=persistence_test user=persistence_test password=$test_password sslmode=verify-full sslrootcert=$tls/ca.crt"
export PERSISTENCE_PG_TEST_OTHER_CA="$tls/other-ca.crt"
status=0
ctest --test-dir "$build_dir" -L postgres --output-on-failure --no-tests=error || status=$?
ctest --test-dir "$build_dir" -R 'ThroughThePostgresBackend$' --output-on-failure --no-tests=error ||
  status=$?
if ((status != 0)); then
  echo "40-postgres: server log:" >&2
  tail -n 50 "$work/server.log" >&2 || true
fi
exit "$status"
