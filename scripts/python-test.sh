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
cd "$work/source/tests"
PERSISTENCE_LIBRARY="$library" "$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$@" .
