#!/usr/bin/env bash
# Installs the library into a temporary prefix, builds examples/consumer
# against the installed package with find_package(persistence CONFIG) and runs
# it. Uses the already configured tree in CONSUMER_BUILD_DIR (default build/) when it
# exists, otherwise a fresh Release build.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
jobs="$(nproc 2>/dev/null || echo 2)"

build="${CONSUMER_BUILD_DIR:-$root/build}"
[[ "$build" = /* ]] || build="$root/$build"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  build="$work/build"
  echo "consumer: no configured tree; fresh Release build in $build"
  cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DPERSISTENCE_BUILD_TESTS=OFF -DPERSISTENCE_BUILD_TOOLS=OFF
fi
cmake --build "$build" --target persistence -j "$jobs"

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" --component runtime
cmake --install "$build" --prefix "$prefix" --component development

cmake -S "$root/examples/consumer" -B "$work/consumer" "${generator[@]}" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix"
cmake --build "$work/consumer" -j "$jobs"
"$work/consumer/consumer"
echo "consumer: built against $prefix and ran: OK"
