#!/usr/bin/env bash
# Failover of the PostgreSQL backend: a primary and a synchronous standby on
# unix sockets, writers through local-remote schemas, the primary killed and
# the standby promoted a few times (scripts/pg-failover.sh). Every
# acknowledged flush must be on the last primary, whole.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
"$root/scripts/install-deps.sh" ci
PERSISTENCE_PG_FAILOVER_ROUNDS=${PERSISTENCE_PG_FAILOVER_ROUNDS:-3} exec "$root/scripts/pg-failover.sh"
