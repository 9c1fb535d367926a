#!/usr/bin/env bash
# Installs the Python package (python/) the way its users do, into a fresh
# virtual environment of Debian's Python with its own site packages
# (setuptools, wheel, pytest), without any package index, and runs its tests
# against a built library.
#
#   ./scripts/python-test.sh LIBRARY [WORK_DIR]
#
# LIBRARY: the built libpersistence.so; WORK_DIR (default: a temporary
# folder) holds the environment and a copy of python/, so that the build
# leaves nothing in the source tree. Arguments after -- go to pytest.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
library=${1:?usage: python-test.sh LIBRARY [WORK_DIR]}
shift
work=""
if (($# > 0)) && [[ "$1" != "--" ]]; then
  work=$1
  shift
fi
[[ "${1:-}" == "--" ]] && shift
if [[ -z "$work" ]]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/python-test.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
python=${PERSISTENCE_PYTHON:-/usr/bin/python3}

rm -rf "$work/venv" "$work/source"
mkdir -p "$work"
cp -r "$root/python" "$work/source"
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install --quiet --no-index --no-build-isolation "$work/source"
# The tests run against the installed package, not the copy beside them.
(cd "$work/source/tests" &&
  PERSISTENCE_LIBRARY="$library" "$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$@" .)

# The README's Python example, run as it stands there from an empty folder,
# must print what the README says it prints.
readme="$root/README.md"
example="$work/readme-example"
rm -rf "$example"
mkdir -p "$example/run"
awk '/^## The C interface/ {s=1} s && /^```python$/ {c=1; next} c && /^```$/ {exit} c' "$readme" >"$example/app.py"
awk '/^## The C interface/ {s=1} s && /^It prints:$/ {p=1} p && /^```text$/ {c=1; next} c && /^```$/ {exit} c' \
  "$readme" >"$example/expected.txt"
[[ -s "$example/app.py" && -s "$example/expected.txt" ]] ||
  { echo "python-test.sh: the README's Python example or its output was not found" >&2; exit 1; }
(cd "$example/run" && PERSISTENCE_LIBRARY="$library" "$work/venv/bin/python" "$example/app.py") >"$example/printed.txt"
if ! diff -u "$example/expected.txt" "$example/printed.txt"; then
  echo "python-test.sh: the README's Python example printed something else" >&2
  exit 1
fi
echo "python-test.sh: the README's Python example printed what the README says"
