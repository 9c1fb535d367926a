#!/usr/bin/env bash
# Checks a DLL's export table (llvm-readobj --coff-exports) against a C
# header: every function that the header declares for import
# (scripts/c-functions.py, which also takes the options after HEADER) must be
# exported under its plain name: no leading underscore, no @N of stdcall, no
# C++ mangling.
#
#   check-exports.sh DLL HEADER [-I DIR]... [-D NAME]...
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
usage="usage: check-exports.sh DLL HEADER [-I DIR]... [-D NAME]..."
dll=${1:?$usage}
header=${2:?$usage}
shift 2

declared=$("$root/scripts/c-functions.py" "$header" "$@")
exported=$(llvm-readobj --coff-exports "$dll" | sed -n 's/^ *Name: //p' | sort -u)
[[ -n "$exported" ]] || { echo "check-exports: $dll exports nothing" >&2; exit 1; }

missing=$(comm -23 <(sort -u <<<"$declared") <(printf '%s\n' "$exported"))
if [[ -n "$missing" ]]; then
  echo "check-exports: $(basename "$dll") does not export under their plain names these functions of $(basename "$header"):" >&2
  printf '  %s\n' $missing >&2
  exit 1
fi
echo "check-exports: the $(wc -l <<<"$declared") functions of $(basename "$header") are exported by $(basename "$dll")"
