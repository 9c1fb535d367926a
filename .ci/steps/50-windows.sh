#!/usr/bin/env bash
# The library as a 32-bit and a 64-bit Windows DLL (scripts/windows.sh): each
# cross-built with MinGW-w64, installed and packed, used by consumer programs
# (one built with MinGW, one for Microsoft's C runtime) and tested under Wine.
# On a machine without the cached Windows dependencies they are built first
# from Debian's source packages, which makes that run the long one.
#
# The step runs with no locale in its environment, as on a freshly installed
# system: the script must choose the locale that Wine needs by itself.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
for name in $(compgen -e); do
  case "$name" in LANG | LANGUAGE | LC_*) unset "$name" ;; esac
done
exec "$root/scripts/windows.sh" "$root/build-ci-windows"
