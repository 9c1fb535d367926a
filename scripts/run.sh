#!/usr/bin/env bash
# Builds the library, installs it into a staging folder, builds the example
# program against the installed package and runs it: it creates a store in a
# fresh folder and prints what the store holds.
#
#   ./scripts/run.sh                 store in a fresh temporary folder
#   ./scripts/run.sh /path/to/folder store in that folder
#
# BUILD_DIR (default build-run) holds the builds and the staging folder.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

"$root/scripts/install-deps.sh"

build_dir=${BUILD_DIR:-build-run}
case "$build_dir" in /*) ;; *) build_dir="$root/$build_dir" ;; esac
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
stage="$build_dir/stage"

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi

cmake -S "$root" -B "$build_dir/library" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DPERSISTENCE_BUILD_TESTS=OFF -DPERSISTENCE_BUILD_TOOLS=OFF -DPERSISTENCE_BUILD_POSTGRES=OFF \
  -DCMAKE_INSTALL_PREFIX="$stage" >/dev/null
cmake --build "$build_dir/library" --parallel "$jobs"
cmake --install "$build_dir/library" >/dev/null

cmake -S "$root/examples/hello" -B "$build_dir/hello" "${generator[@]}" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$stage" >/dev/null
cmake --build "$build_dir/hello" --parallel "$jobs"

exec "$build_dir/hello/hello" "$@"
