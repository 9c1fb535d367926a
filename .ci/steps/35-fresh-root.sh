#!/usr/bin/env bash
# The README's commands on fresh Debian roots, each with only the packages of
# its own profile (scripts/fresh-root.sh): run.sh built and run; test.sh and
# bench.sh configured; the Debian packages built, checked with lintian,
# installed with apt into another fresh root, used and purged. (The check
# install, which configures the commands of "Installing and consuming" as
# run.sh does, is left out for time.)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
"$root/scripts/install-deps.sh" fresh-root
exec "$root/scripts/fresh-root.sh" run test bench deb
