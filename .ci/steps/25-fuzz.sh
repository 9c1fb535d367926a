#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang, the library itself
# instrumented for coverage, AddressSanitizer and UndefinedBehaviorSanitizer,
# runs each harness once on every seed, then for a bounded time on a copy of
# its seed corpus (the committed corpus is never written to). Any crash, leak
# or sanitizer report fails the step.
#
#   FUZZ_SECONDS (default 60)        run time of each harness
#   FUZZ_RSS_LIMIT_MB (default 2048) memory limit of each harness
#   FUZZ_MAX_LEN (default 4096)      longest input the fuzzing makes
#   FUZZ_BUILD_DIR (default build-fuzz)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
"$root/scripts/install-deps.sh"

build="${FUZZ_BUILD_DIR:-build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
rss="${FUZZ_RSS_LIMIT_MB:-2048}"
max_len="${FUZZ_MAX_LEN:-4096}"
harnesses=(typed_value_fuzzer schema_properties_fuzzer set_get_fuzzer capi_text_fuzzer)

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
  "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address,undefined" \
  -DPERSISTENCE_BUILD_FUZZERS=ON -DPERSISTENCE_BUILD_TESTS=OFF -DPERSISTENCE_BUILD_TOOLS=OFF \
  -DPERSISTENCE_BUILD_POSTGRES=OFF -DPERSISTENCE_INSTALL=OFF
cmake --build "$build" --parallel "${JOBS:-2}" --target "${harnesses[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
for h in "${harnesses[@]}"; do
  # Every seed once as it is: some (nested and huge texts) are far longer
  # than the inputs the fuzzing itself makes, which stay short to stay quick.
  echo "fuzz: $h on each seed"
  if ! "$build/fuzz/$h" -rss_limit_mb="$rss" -timeout=30 "$root/fuzz/corpus/$h/"* >"$work/$h-seeds.log" 2>&1; then
    status=1
    echo "fuzz: $h FAILED on a seed" >&2
    tail -n 60 "$work/$h-seeds.log" >&2
  fi
  mkdir -p "$work/$h"
  cp -r "$root/fuzz/corpus/$h/." "$work/$h/"
  echo "fuzz: $h for ${seconds}s"
  if ! "$build/fuzz/$h" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb="$rss" -timeout=30 \
      -print_final_stats=1 -artifact_prefix="$work/$h-" "$work/$h" >"$work/$h.log" 2>&1; then
    status=1
    echo "fuzz: $h FAILED" >&2
    tail -n 60 "$work/$h.log" >&2
    for a in "$work/$h-"*; do [[ -e "$a" ]] && { echo "fuzz: input $a:" >&2; od -c "$a" | head -20 >&2; }; done
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$work/$h.log" | sed "s/^/fuzz: $h /" || true
done
exit "$status"
