#!/usr/bin/env bash
# The library as a 32-bit Windows DLL: cross-built with MinGW-w64, installed,
# used by a consumer program and tested under Wine (scripts/windows.sh). On a
# machine without the cached Windows dependencies they are built first from
# Debian's source packages, which makes that run the long one.
#
# The step runs with no locale in its environment, as on a freshly installed
# system: the script must choose the locale that Wine needs by itself.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
for name in $(compgen -e); do
  case "$name" in LANG | LANGUAGE | LC_*) unset "$name" ;; esac
done
exec "$root/scripts/windows.sh" "$root/build-ci-windows"
