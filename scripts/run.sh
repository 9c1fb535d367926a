#!/usr/bin/env bash
# Builds the library and the command-line tool persist (Release), then runs
# persist on a short example session in a fresh store: it stores a few typed
# values, lists them, runs a query and exports the schema as JSON.
#
#   ./scripts/run.sh                 store in a fresh temporary folder
#   ./scripts/run.sh /path/to/folder store in that folder (created if missing)
#
# BUILD_DIR (default build-run) holds the build and its log run-build.log;
# JOBS (default: all cores) sets the parallel jobs; PERSISTENCE_CONFIGURE_ONLY=1
# stops once the build folder is configured.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source "$root/scripts/progress.sh"

"$root/scripts/install-deps.sh" run

build_dir=${BUILD_DIR:-build-run}
case "$build_dir" in /*) ;; *) build_dir="$root/$build_dir" ;; esac
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi

# CMake's and the compiler's output goes to a log; the terminal gets one line
# per build step ("[N/M] ..."), and the end of the log when a step fails.
mkdir -p "$build_dir"
log="$build_dir/run-build.log"
: >"$log"
failed() {
  tail -n 30 "$log" >&2
  echo "run.sh: $1 failed; the whole output is in $log" >&2
  exit 1
}
echo "run.sh: configuring $build_dir (Release; output in $log)"
cmake -S "$root" -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DPERSISTENCE_BUILD_TESTS=OFF -DPERSISTENCE_BUILD_TOOLS=ON -DPERSISTENCE_BUILD_POSTGRES=OFF \
  >>"$log" 2>&1 || failed "configuring"
if [[ "${PERSISTENCE_CONFIGURE_ONLY:-0}" == 1 ]]; then
  echo "run.sh: configured $build_dir (PERSISTENCE_CONFIGURE_ONLY=1: not built, not run)"
  exit 0
fi
echo "run.sh: building the library and persist with $jobs jobs"
status=0
cmake --build "$build_dir" --target persist --parallel "$jobs" 2>&1 | tee -a "$log" |
  progress_lines run.sh || status=$?
((status == 0)) || failed "building"

persist_bin="$build_dir/tools/persist/persist"
if [[ $# -gt 0 ]]; then
  store=$1
  mkdir -p "$store"
else
  store=$(mktemp -d "${TMPDIR:-/tmp}/persistence-run.XXXXXX")
fi
# Library log lines go to a file in the store, so the session shows only the
# tool's own output.
export PERSISTENCE_LOG="$store/persistence.log"

persist() {
  local line="\$ persist" arg
  for arg in "$@"; do
    if [[ $arg == *[[:space:]]* ]]; then line+=" \"$arg\""; else line+=" $arg"; fi
  done
  echo "$line"
  "$persist_bin" --var-path "$store" "$@"
}

echo "Store: $store (every persist below runs with --var-path $store)"
echo
persist set settings retries 3 --type int
persist set settings ratio 0.75 --type double
persist set settings verbose true --type bool
persist set settings user.name "Ann Lee"
persist set settings user.mail "ann@example.org"
persist list settings
persist get settings retries --json
persist query settings user. --starts-with
persist export settings
persist schemas
echo
echo "The store is in $store/data.bin. To type such commands yourself:"
echo "  export PATH=\"$(dirname "$persist_bin"):\$PATH\""
echo "  persist --var-path $store list settings"
echo "and persist --help for more."
