#!/usr/bin/env bash
# Installs the library into a temporary prefix and uses it the ways the README
# shows: examples/consumer built with find_package(persistence CONFIG) (and,
# when the backend is built, with COMPONENTS postgres and with the old package
# name persistence-postgres); the README's own C++ example built with its
# pkg-config command and run from an empty folder, and its C example the same
# way; and the installed persist started without any library path set. Uses the already configured tree in
# CONSUMER_BUILD_DIR (default build/) when it exists, otherwise a fresh Release
# build.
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
  cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DPERSISTENCE_BUILD_TESTS=OFF
fi
cmake --build "$build" -j "$jobs"

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
unset LD_LIBRARY_PATH

# CMake, plain and with the backend both ways.
variants=("")
[[ -f "$prefix/lib/cmake/persistence-postgres/persistence-postgres-config.cmake" ]] && variants+=(component package)
for variant in "${variants[@]}"; do
  out="$work/consumer-${variant:-plain}"
  cmake -S "$root/examples/consumer" -B "$out" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" -DCONSUMER_POSTGRES="$variant" >/dev/null
  cmake --build "$out" -j "$jobs" >/dev/null
  "$out/consumer"
  echo "consumer: find_package${variant:+ ($variant postgres)} against $prefix: OK"
done

# The README's C++ example and its pkg-config command, verbatim but for the
# prefix, from an empty folder.
readme="$root/README.md"
app="$work/app"
mkdir -p "$app"
awk '/^## Using the library/ {s=1} s && /^```cpp$/ {c=1; next} c && /^```$/ {exit} c' "$readme" >"$app/app.cpp"
awk '/^With pkg-config/ {s=1} s && /^```sh$/ {c=1; next} c && /^```$/ {exit} c' "$readme" |
  sed "s|/opt/persistence|$prefix|g" >"$app/build.sh"
[[ -s "$app/app.cpp" && -s "$app/build.sh" ]] || { echo "consumer: README examples not found" >&2; exit 1; }
printed=$(cd "$app" && bash -euo pipefail build.sh)
[[ "$printed" == "7" ]] || { echo "consumer: README example printed '$printed', not 7" >&2; exit 1; }
echo "consumer: README example built with pkg-config and run from an empty folder: OK"

# The README's C example, with the same command for C.
capp="$work/capp"
mkdir -p "$capp"
awk '/^## The C interface/ {s=1} s && /^```c$/ {c=1; next} c && /^```$/ {exit} c' "$readme" >"$capp/app.c"
sed 's/c++ -std=c++17 app\.cpp/cc -std=c99 app.c/' "$app/build.sh" >"$capp/build.sh"
[[ -s "$capp/app.c" ]] && grep -q 'cc -std=c99 app.c' "$capp/build.sh" ||
  { echo "consumer: README C example or its command not found" >&2; exit 1; }
printed=$(cd "$capp" && bash -euo pipefail build.sh)
[[ "$printed" == "7" ]] || { echo "consumer: README C example printed '$printed', not 7" >&2; exit 1; }
echo "consumer: README C example built with pkg-config and run from an empty folder: OK"

# The installed tool finds its library by itself.
if [[ -x "$prefix/bin/persist" ]]; then
  mkdir -p "$work/tool/store"
  (cd "$work/tool" && "$prefix/bin/persist" --var-path store set app k 1 --type int &&
    [[ "$("$prefix/bin/persist" --var-path store get app k)" == "1" ]])
  echo "consumer: installed persist runs without a library path: OK"
fi
