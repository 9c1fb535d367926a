#!/usr/bin/env bash
# Runs a command with a throw-away PostgreSQL server for the backend's tests,
# made the way .ci/steps/40-postgres.sh makes its own: a fresh cluster in a
# temporary folder owned by an unprivileged user, reachable through a unix
# socket in that folder and, with TLS only, on a random loopback port, with a
# certificate and a role password made up for this run. The command sees
# PERSISTENCE_PG_TEST_DSN, PERSISTENCE_PG_TEST_TLS_DSN and
# PERSISTENCE_PG_TEST_OTHER_CA; the cluster is stopped and removed afterwards.
#
#   scripts/with-pg-server.sh ctest ...
#
# When no server can be started (no server binaries, no openssl, no
# unprivileged user to run it as root) the command runs without one, after one
# line that says why, and the PostgreSQL tests skip; with
# PERSISTENCE_PG_REQUIRE_SERVER=1 the script fails instead (CI's PostgreSQL
# step), and shows the end of the server's log when the command fails. The
# exit status is the command's. As root the server runs as
# PERSISTENCE_PG_OS_USER (default: pgci when that user exists, else nobody).
set -uo pipefail

say() { echo "with-pg-server: $*" >&2; }
required=${PERSISTENCE_PG_REQUIRE_SERVER:-0}

pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
reason=
if [[ -z "$pg_bin" || ! -x "$pg_bin/initdb" ]]; then
  reason="no PostgreSQL server installed (Debian: postgresql, or ./scripts/install-deps.sh ci)"
elif ! command -v openssl >/dev/null 2>&1; then
  reason="openssl is missing"
fi

as_server_user=()
server_user=
if [[ -z "$reason" && $(id -u) -eq 0 ]]; then
  server_user=${PERSISTENCE_PG_OS_USER:-}
  if [[ -z "$server_user" ]]; then
    if id pgci >/dev/null 2>&1; then server_user=pgci; else server_user=nobody; fi
  fi
  if ! id "$server_user" >/dev/null 2>&1; then
    reason="user $server_user to run the server as does not exist"
  else
    as_server_user=(runuser -u "$server_user" --)
  fi
fi

if [[ -n "$reason" ]]; then
  if [[ "$required" == 1 ]]; then say "no throw-away server: $reason"; exit 1; fi
  say "no throw-away server: $reason; the PostgreSQL tests will skip"
  "$@"
  exit $?
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/persistence-pg.XXXXXX")
started=0
cleanup() {
  if ((started)); then
    "${as_server_user[@]}" "$pg_bin/pg_ctl" -D "$work/data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
chmod 711 "$work"
[[ -n "$server_user" ]] && chown "$server_user" "$work"

# Any step that fails leaves the command to run without a server.
start_server() {
  new_password() { od -An -N24 -tx1 /dev/urandom | tr -d ' \n'; }
  admin_password=$(new_password)
  test_password=$(new_password)
  (umask 077 && printf '%s\n' "$admin_password" >"$work/admin-password") || return 1
  [[ -n "$server_user" ]] && chown "$server_user" "$work/admin-password"
  "${as_server_user[@]}" "$pg_bin/initdb" -D "$work/data" -U pgci_admin --auth=scram-sha-256 \
    --pwfile="$work/admin-password" -E UTF8 --locale=C >"$work/initdb.log" 2>&1 ||
    { tail -n 5 "$work/initdb.log" >&2; return 1; }
  rm -f "$work/admin-password"

  tls="$work/tls"
  mkdir -p "$tls"
  make_ca() {
    openssl req -x509 -new -newkey rsa:2048 -nodes -days 2 -subj "/CN=persistence test $1 $$" \
      -keyout "$tls/$1.key" -out "$tls/$1.crt" 2>/dev/null
  }
  make_ca ca && make_ca other-ca || return 1
  openssl req -new -newkey rsa:2048 -nodes -subj "/CN=localhost" \
    -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null || return 1
  printf 'subjectAltName = DNS:localhost, IP:127.0.0.1\n' >"$tls/server.ext"
  openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.crt" -CAkey "$tls/ca.key" -CAcreateserial \
    -days 2 -extfile "$tls/server.ext" -out "$tls/server.crt" 2>/dev/null || return 1
  rm -f "$tls/ca.key" "$tls/other-ca.key" "$tls/server.csr"
  chmod 600 "$tls/server.key"
  chmod 755 "$tls"
  chmod 644 "$tls"/*.crt
  [[ -n "$server_user" ]] && chown -R "$server_user" "$tls"
  { echo "hostnossl all all 0.0.0.0/0 reject"; cat "$work/data/pg_hba.conf"; } >"$work/pg_hba.conf"
  cp "$work/pg_hba.conf" "$work/data/pg_hba.conf"

  port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
  port=
  for _ in 1 2 3 4 5 6 7 8; do
    candidate=$((20000 + RANDOM % 30000))
    port_in_use "$candidate" || { port=$candidate; break; }
  done
  [[ -n "$port" ]] || { say "no free port on 127.0.0.1"; return 1; }

  "${as_server_user[@]}" "$pg_bin/pg_ctl" -D "$work/data" -l "$work/server.log" -w \
    -o "-c listen_addresses='127.0.0.1' -c port=$port -c unix_socket_directories='$work' -c fsync=off -c ssl=on -c ssl_cert_file='$tls/server.crt' -c ssl_key_file='$tls/server.key'" \
    start >/dev/null 2>&1 || { tail -n 5 "$work/server.log" >&2; return 1; }
  started=1
  # The password reaches psql through its environment and the SQL through
  # standard input, never through a command line.
  PGPASSWORD=$admin_password "$pg_bin/psql" -X -q -v ON_ERROR_STOP=1 \
    "host=$work port=$port user=pgci_admin dbname=postgres" >/dev/null <<SQL || return 1
CREATE ROLE persistence_test LOGIN PASSWORD '$test_password';
CREATE DATABASE persistence_test OWNER persistence_test;
SQL
  return 0
}

if start_server; then
  say "throw-away PostgreSQL server in $work (port $port) for the backend's tests"
  export PERSISTENCE_PG_TEST_DSN="host=$work port=$port dbname=persistence_test user=persistence_test password=$test_password"
  export PERSISTENCE_PG_TEST_TLS_DSN="host=localhost hostaddr=127.0.0.1 port=$port dbname=persistence_test user=persistence_test password=$test_password sslmode=verify-full sslrootcert=$tls/ca.crt"
  export PERSISTENCE_PG_TEST_OTHER_CA="$tls/other-ca.crt"
else
  if [[ "$required" == 1 ]]; then say "the throw-away server did not start"; exit 1; fi
  say "the throw-away server did not start; the PostgreSQL tests will skip"
fi
status=0
"$@" || status=$?
if ((status != 0 && started)) && [[ "$required" == 1 ]]; then
  say "server log:"
  tail -n 50 "$work/server.log" >&2 || true
fi
exit "$status"
