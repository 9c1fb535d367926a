#!/usr/bin/env bash
# Failover of the PostgreSQL backend, on this machine, with throw-away servers:
# a primary and a synchronous streaming standby (pg_basebackup,
# synchronous_standby_names, synchronous_commit = on), reachable only through
# unix sockets in a private temporary folder, run by an unprivileged user, with
# a login role whose password is made up for this run.
#
# Writer processes (tests/postgres/PgFailoverWriter.cpp) write through
# local-remote schemas with a two-host connection string and record every
# flush that returned. Each round kills the primary's postmaster (SIGKILL) at a
# random moment (in odd rounds while the standby lags behind, its WAL receiver
# stopped for a moment), promotes the standby (pg_ctl promote), waits until every
# writer is acknowledged again through the same schema objects, and then
# builds a new synchronous standby from the new primary in the old one's
# place. At the end every acknowledged flush must be on the last primary,
# whole, and no change set may be there in part.
#
#   ./scripts/pg-failover.sh
#
# Environment: PERSISTENCE_PG_FAILOVER_ROUNDS (default 3),
# PERSISTENCE_PG_FAILOVER_WRITERS (default 3, at least 3), BUILD_DIR (default
# build), JOBS, PERSISTENCE_PG_OS_USER (the server's user when run as root,
# default pgci), PERSISTENCE_PG_FAILOVER_KEEP=1 keeps the temporary folder.
# Exits non-zero when anything above does not hold.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build_dir=${BUILD_DIR:-build}
rounds=${PERSISTENCE_PG_FAILOVER_ROUNDS:-3}
writers=${PERSISTENCE_PG_FAILOVER_WRITERS:-3}
os_user=${PERSISTENCE_PG_OS_USER:-pgci}
keep=${PERSISTENCE_PG_FAILOVER_KEEP:-0}
# libpq's smallest useful connection time-out, in seconds, per host.
connect_timeout=2
standby_name=standby

say() { echo "pg-failover: $*"; }
die() { echo "pg-failover: $*" >&2; exit 1; }

[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || die "PERSISTENCE_PG_FAILOVER_ROUNDS must be a positive number"
[[ "$writers" =~ ^[0-9]+$ ]] && ((writers >= 3)) || die "PERSISTENCE_PG_FAILOVER_WRITERS must be 3 or more"

pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[[ -n "$pg_bin" && -x "$pg_bin/initdb" && -x "$pg_bin/pg_basebackup" ]] ||
  die "no PostgreSQL server binaries under /usr/lib/postgresql (Debian: postgresql)"

# The server refuses to run as root: as root, use (and if needed create) an
# unprivileged system user; otherwise run it as the current user.
as_server_user=()
if [[ $(id -u) -eq 0 ]]; then
  if ! id "$os_user" >/dev/null 2>&1; then
    useradd --system --no-create-home --shell /usr/sbin/nologin "$os_user"
  fi
  as_server_user=(runuser -u "$os_user" --)
fi

if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
  generator=()
  if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
  cmake -S "$root" -B "$build_dir" "${generator[@]}" -DPERSISTENCE_BUILD_TESTS=ON >/dev/null
fi
cmake --build "$build_dir" --target pg_failover_writer \
  --parallel "${JOBS:-$(nproc 2>/dev/null || echo 2)}" >/dev/null
writer_bin=$(find "$build_dir" -type f -name pg_failover_writer -perm -u+x | head -n 1)
[[ -n "$writer_bin" ]] || die "pg_failover_writer was not built in $build_dir"

work=$(mktemp -d /tmp/pgfailover.XXXXXX)
chmod 700 "$work"
clients="$work/clients"
mkdir -p "$clients"
writer_pids=()
cleanup() {
  local status=$?
  for pid in "${writer_pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for node in a b; do
    if [[ -f "$work/$node/data/postmaster.pid" ]]; then
      "${as_server_user[@]}" "$pg_bin/pg_ctl" -D "$work/$node/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
  done
  if ((status != 0)); then
    for log in "$work"/a/server.log "$work"/b/server.log "$clients"/writer-*/err; do
      [[ -s "$log" ]] || continue
      echo "pg-failover: last lines of $log:" >&2
      tail -n 20 "$log" >&2
    done
  fi
  if [[ "$keep" == 1 ]]; then
    say "kept $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

new_password() { od -An -N24 -tx1 /dev/urandom | tr -d ' \n'; }
admin_password=$(new_password)
test_password=$(new_password)

# The two nodes: a socket folder and a data folder each, in $work/<node>.
# The ports are random; the sockets are private, so they cannot clash.
declare -A port
port[a]=$((20000 + RANDOM % 20000))
port[b]=$((port[a] + 1))
for node in a b; do mkdir -p "$work/$node"; done

# The administrator's password reaches pg_basebackup, psql and the standby's
# WAL receiver through a password file, never a command line.
pgpass="$work/pgpass"
(umask 077 && printf '*:*:*:pgci_admin:%s\n' "$admin_password" >"$pgpass")
if ((${#as_server_user[@]})); then chown -R "$os_user" "$work/a" "$work/b" "$pgpass"; chown "$os_user" "$work"; fi
export PGPASSFILE=$pgpass

psql_on() { # psql_on NODE SQL...: runs SQL as the administrator on NODE
  local node=$1
  shift
  "$pg_bin/psql" -X -q -t -A -v ON_ERROR_STOP=1 \
    "host=$work/$node port=${port[$node]} user=pgci_admin dbname=postgres" "$@"
}

start_node() { # start_node NODE
  "${as_server_user[@]}" "$pg_bin/pg_ctl" -D "$work/$1/data" -l "$work/$1/server.log" -w -t 60 \
    -o "-c port=${port[$1]} -c unix_socket_directories='$work/$1'" start >/dev/null ||
    die "node $1 did not start"
}

# wait_for SECONDS DESCRIPTION COMMAND...: polls COMMAND every 0.1 s.
wait_for() {
  local limit=$1 what=$2
  shift 2
  local deadline=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || die "timed out waiting for $what"
    sleep 0.1
  done
}

standby_is_sync() { # standby_is_sync PRIMARY: commits wait for the standby now
  [[ $(psql_on "$1" -c "SELECT count(*) FROM pg_stat_replication
        WHERE application_name = '$standby_name' AND state = 'streaming' AND sync_state = 'sync'") == 1 ]]
}

standby_has() { # standby_has PRIMARY LSN: the standby has flushed the WAL up to LSN
  [[ $(psql_on "$1" -c "SELECT count(*) FROM pg_stat_replication
        WHERE application_name = '$standby_name' AND flush_lsn >= '$2'") == 1 ]]
}

standby_streams() {
  [[ $(psql_on "$1" -c "SELECT count(*) FROM pg_stat_replication
        WHERE application_name = '$standby_name' AND state = 'streaming'") == 1 ]]
}

# make_standby PRIMARY NODE: a fresh standby in NODE's folder, copied from
# PRIMARY, streaming from it; then PRIMARY waits for it on every commit.
make_standby() {
  local primary=$1 node=$2
  "${as_server_user[@]}" env PGPASSFILE="$pgpass" "$pg_bin/pg_basebackup" -D "$work/$node/data" \
    -h "$work/$primary" -p "${port[$primary]}" -U pgci_admin -X stream -c fast -w \
    >"$work/$node/basebackup.log" 2>&1 || { cat "$work/$node/basebackup.log" >&2; die "pg_basebackup failed"; }
  "${as_server_user[@]}" touch "$work/$node/data/standby.signal"
  # The copy carries the primary's own synchronous_standby_names; a standby
  # waits for nobody, so that it can be promoted alone.
  "${as_server_user[@]}" tee -a "$work/$node/data/postgresql.auto.conf" >/dev/null <<CONF
primary_conninfo = 'host=$work/$primary port=${port[$primary]} user=pgci_admin passfile=$pgpass application_name=$standby_name'
synchronous_standby_names = ''
CONF
  start_node "$node"
  wait_for 60 "the standby in $node to stream from $primary" standby_streams "$primary"
  psql_on "$primary" -c "ALTER SYSTEM SET synchronous_standby_names = '$standby_name'" -c "SELECT pg_reload_conf()" >/dev/null
  wait_for 60 "the standby in $node to confirm synchronously" standby_is_sync "$primary"
  # What was acknowledged before the standby became synchronous is on it too.
  local lsn
  lsn=$(psql_on "$primary" -c "SELECT pg_current_wal_lsn()")
  wait_for 60 "the standby in $node to catch up" standby_has "$primary" "$lsn"
}

# Processes that still run in a data folder (the killed postmaster's children
# leave once they notice it is gone).
processes_in() {
  local dir=$1 found=0 p
  for p in /proc/[0-9]*; do
    [[ "$(readlink "$p/cwd" 2>/dev/null)" == "$dir" ]] && found=1
  done
  ((found))
}
none_in() { ! processes_in "$1"; }

acks_of() { # acks_of WRITER: the number of acknowledged flushes so far
  local file="$clients/writer-$1/acknowledged"
  if [[ -f "$file" ]]; then wc -l <"$file"; else echo 0; fi
}
all_acked_since() { # all_acked_since COUNTS...: every writer has acknowledged more
  local i=1
  for count in "$@"; do
    (($(acks_of "$i") > count)) || return 1
    i=$((i + 1))
  done
}
writers_alive() {
  for pid in "${writer_pids[@]}"; do kill -0 "$pid" 2>/dev/null || return 1; done
}

random_ms() { echo $(($1 + RANDOM % ($2 - $1 + 1))); }
sleep_ms() { sleep "$(printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)))"; }

started=$SECONDS
say "primary in $work/a, standby in $work/b ($pg_bin)"
(umask 077 && printf '%s\n' "$admin_password" >"$work/a/admin-password")
if ((${#as_server_user[@]})); then chown "$os_user" "$work/a/admin-password"; fi
"${as_server_user[@]}" "$pg_bin/initdb" -D "$work/a/data" -U pgci_admin --auth=scram-sha-256 \
  --pwfile="$work/a/admin-password" -E UTF8 --locale=C >"$work/a/initdb.log" 2>&1 ||
  { cat "$work/a/initdb.log" >&2; die "initdb failed"; }
rm -f "$work/a/admin-password"
# fsync is off: the run kills processes, never the machine, so what a server
# wrote is in the page cache whatever happens to the server.
"${as_server_user[@]}" tee -a "$work/a/data/postgresql.conf" >/dev/null <<CONF
listen_addresses = ''
fsync = off
wal_level = replica
max_wal_senders = 5
wal_keep_size = '128MB'
synchronous_commit = on
hot_standby = on
# A standby whose primary is gone waits this long before it looks for WAL
# again, and a promotion that arrives meanwhile waits with it (5 s by default).
wal_retrieve_retry_interval = '200ms'
CONF
start_node a
psql_on a <<SQL
CREATE ROLE persistence_test LOGIN PASSWORD '$test_password';
CREATE DATABASE persistence_test OWNER persistence_test;
SQL
make_standby a b

domain="failover-$(new_password | cut -c1-12)"
export PERSISTENCE_PG_TEST_DSN="host=$work/a,$work/b port=${port[a]},${port[b]} dbname=persistence_test user=persistence_test password=$test_password target_session_attrs=read-write connect_timeout=$connect_timeout"
for ((i = 1; i <= writers; i++)); do
  mkdir -p "$clients/writer-$i"
  PERSISTENCE_LOG="$clients/writer-$i/log" "$writer_bin" write "$clients/writer-$i" "$domain" "$i" \
    >"$clients/writer-$i/out" 2>"$clients/writer-$i/err" &
  writer_pids+=($!)
done
zeros=()
for ((i = 1; i <= writers; i++)); do zeros+=(0); done
wait_for 60 "every writer's first acknowledged flush" all_acked_since "${zeros[@]}"
say "$writers writers are writing"

primary=a standby=b
for ((round = 1; round <= rounds; round++)); do
  writing_ms=$(random_ms 500 2500)
  down_ms=$(random_ms 200 1200)
  sleep_ms "$writing_ms"
  writers_alive || die "a writer stopped before round $round"
  how="while the standby kept up"
  receiver=
  if ((round % 2 == 1)); then
    # The harder case: the standby falls behind first (its WAL receiver is
    # stopped), so that commits are waiting for it when the primary dies.
    receiver=$(psql_on "$standby" -c "SELECT pid FROM pg_stat_wal_receiver")
    [[ -n "$receiver" ]] || die "round $round: the standby has no WAL receiver"
    kill -STOP "$receiver"
    lag_ms=$(random_ms 100 500)
    sleep_ms "$lag_ms"
    how="${lag_ms} ms after the standby's WAL receiver stopped"
  fi
  postmaster=$(head -n 1 "$work/$primary/data/postmaster.pid")
  kill -KILL "$postmaster"
  sleep_ms "$down_ms"
  # Resumed only now, when the waiting commits have been refused: what the
  # receiver still finds in its socket is on the standby, unacknowledged.
  if [[ -n "$receiver" ]]; then kill -CONT "$receiver"; fi
  "${as_server_user[@]}" "$pg_bin/pg_ctl" -D "$work/$standby/data" -w -t 60 promote >/dev/null ||
    die "round $round: the standby in $standby was not promoted"
  counts=()
  for ((i = 1; i <= writers; i++)); do counts+=("$(acks_of "$i")"); done
  wait_for 60 "every writer to be acknowledged by the new primary" all_acked_since "${counts[@]}"
  say "round $round: killed the primary in $primary after ${writing_ms} ms of writing, $how; promoted $standby ${down_ms} ms later; writers resumed"

  # The old primary's data is thrown away; a new standby takes its place.
  wait_for 30 "the killed server's processes to leave" none_in "$work/$primary/data"
  rm -rf "$work/$primary/data"
  make_standby "$standby" "$primary"
  tmp=$primary primary=$standby standby=$tmp
done
sleep_ms 500

for pid in "${writer_pids[@]}"; do kill -TERM "$pid"; done
writer_status=0
for pid in "${writer_pids[@]}"; do wait "$pid" || writer_status=1; done
writer_pids=()
cat "$clients"/writer-*/out
if ((writer_status != 0)); then
  cat "$clients"/writer-*/err >&2
  die "a writer saw an unexpected refusal"
fi

mkdir -p "$clients/verify"
"$writer_bin" verify "$clients/verify" "$domain" "$writers" "$clients" | tee "$clients/verify.out" ||
  die "an acknowledged flush is missing or a change set is there in part"

# A commit whose wait for the standby is cancelled (pg_cancel_backend, as an
# administrator does with a stuck commit) is committed on the primary but not
# replicated: it must be refused, not acknowledged.
receiver=$(psql_on "$standby" -c "SELECT pid FROM pg_stat_wal_receiver")
[[ -n "$receiver" ]] || die "the standby has no WAL receiver"
kill -STOP "$receiver"
"$writer_bin" cancelled-commit "$clients/verify" "$domain" >"$clients/cancelled.out" 2>&1 &
cancelled_pid=$!
writer_pids=("$cancelled_pid")
waiting_commit() {
  [[ $(psql_on "$primary" -c "SELECT pg_cancel_backend(pid) FROM pg_stat_activity
        WHERE application_name = 'pg-failover-cancelled-commit' AND wait_event = 'SyncRep'") == t ]]
}
wait_for 30 "the commit to wait for the standby" waiting_commit
cancelled=0
wait "$cancelled_pid" || cancelled=$?
writer_pids=()
kill -CONT "$receiver"
cat "$clients/cancelled.out"
((cancelled == 0)) || die "a commit not confirmed by the standby was acknowledged or failed otherwise"

# Nothing the clients wrote shows the password.
if grep -rqF -e "$test_password" -e "$admin_password" "$clients"; then
  die "a password is in the writers' output or logs"
fi

acknowledged=$(sed -n 's/^verify: acknowledged \([0-9]*\), .*/\1/p' "$clients/verify.out")
found=$(sed -n 's/^verify: acknowledged [0-9]*, found \([0-9]*\),.*/\1/p' "$clients/verify.out")
in_doubt=$(sed -n 's/^verify: .* stored without acknowledgement \([0-9]*\),.*/\1/p' "$clients/verify.out")
longest=$(sed -n 's/.*longest outage \([0-9]*\) ms.*/\1/p' "$clients"/writer-*/out | sort -n | tail -n 1)
say "$rounds rounds, $writers writers: $acknowledged writes acknowledged, $found of them found on the last primary ($in_doubt refused ones found too), longest outage seen by a writer ${longest} ms, $((SECONDS - started)) s"
