# Sourced by the benchmark scripts (bench.sh, bench-capi.sh): configures and
# builds the benchmarks in Release mode. The library and the benchmarks only:
# the tool, the tests and the PostgreSQL backend need packages of other
# profiles, which the bench profile does not install.
#
#   configure_benchmarks ROOT BUILD_DIR   installs the bench profile, configures
#   build_benchmarks BUILD_DIR TARGET...  builds the targets (at most 6 jobs)
configure_benchmarks() {
  local root=$1 build=$2 generator=()
  "$root/scripts/install-deps.sh" bench
  if [[ ! -f "$build/CMakeCache.txt" ]] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
  cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DPERSISTENCE_BUILD_BENCHMARKS=ON -DPERSISTENCE_BUILD_TESTS=OFF -DPERSISTENCE_BUILD_TOOLS=OFF \
    -DPERSISTENCE_BUILD_POSTGRES=OFF >/dev/null
}

build_benchmarks() {
  local build=$1
  shift
  cmake --build "$build" --target "$@" -j "$(($(nproc) < 6 ? $(nproc) : 6))" >/dev/null
}
