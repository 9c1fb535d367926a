#!/usr/bin/env bash
# The C interface's benchmark rows: a set of an existing key (C1) and a get of
# one key (C2) among 10,000 through the C interface against the same through
# the C++ interface (target: at most 1.05), and, without a target, the same
# set and get from Python through the package in python/.
#
#   scripts/bench-capi.sh [--quick]
#
# Environment: BENCH_BUILD_DIR (default build-bench), BENCH_MEMORY_DIR
# (default /dev/shm), BENCH_SKIP_BUILD=1 to use an existing build,
# PERSISTENCE_PYTHON (default /usr/bin/python3). Pin it to cores of its own,
# e.g. taskset -c 11,12 scripts/bench-capi.sh.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
quick=0
for arg in "$@"; do
  case "$arg" in
    --quick) quick=1 ;;
    *) echo "usage: scripts/bench-capi.sh [--quick]" >&2; exit 2 ;;
  esac
done
build="${BENCH_BUILD_DIR:-$root/build-bench}"
memory_parent="${BENCH_MEMORY_DIR:-/dev/shm}"
python=${PERSISTENCE_PYTHON:-/usr/bin/python3}

if [[ "${BENCH_SKIP_BUILD:-0}" != 1 ]]; then
  source "$root/scripts/bench-build.sh"
  configure_benchmarks "$root" "$build"
  build_benchmarks "$build" persistence_capi_bench persistence
fi
library=$(find "$build" -maxdepth 1 -name 'libpersistence.so.*.*' | head -n 1)
[[ -n "$library" ]] || { echo "bench-capi.sh: no libpersistence.so in $build" >&2; exit 1; }

memory="$(mktemp -d "$memory_parent/persistence-capi-bench.XXXXXX")"
trap 'rm -rf "$memory"' EXIT
report="$memory/report.json"
args=(--memory-root="$memory" --benchmark_out="$report" --benchmark_out_format=json)
if ((quick)); then args+=(--quick --repetitions=15); else args+=(--repetitions=10); fi
echo "running the C interface's benchmarks ($( ((quick)) && echo quick || echo full ))..." >&2
"$build/bench/persistence_capi_bench" "${args[@]}" >"$memory/console.txt"

# Python: the same set and get, one store of 10,000 keys, timed in rounds.
mkdir -p "$memory/python"
PYTHONPATH="$root/python" PERSISTENCE_LIBRARY="$library" "$python" - "$memory/python" "$quick" \
  >"$memory/python.txt" <<'PY'
import statistics, sys, time
import persistence

folder, quick = sys.argv[1], sys.argv[2] == "1"
persistence.config.use_values(persistence.config.SYSTEM, {"Directories/VarPath": folder})
schema = persistence.open_local("bench", "1", "app", "user", {"AUTO_FLUSH": "NO"})
for i in range(10000):
    schema["key-%06d" % i] = "value %d" % i
schema.flush()
schema.close()
schema = persistence.open_local("bench", "1", "app", "user")
rounds, sets, gets = (5, 300, 3000) if quick else (10, 3000, 30000)
set_times, get_times = [], []
for r in range(rounds):
    start = time.perf_counter()
    for i in range(sets):
        schema["key-%06d" % ((i * 7919) % 10000)] = "value %d %d" % (i, r)
    set_times.append((time.perf_counter() - start) / sets * 1e6)
    start = time.perf_counter()
    for i in range(gets):
        schema["key-%06d" % ((i * 104729) % 10000)]
    get_times.append((time.perf_counter() - start) / gets * 1e6)
print("%.2f %.2f" % (statistics.median(set_times), statistics.median(get_times)))
PY

"$python" - "$report" "$memory/python.txt" <<'PY'
import json, sys

report, python = sys.argv[1], sys.argv[2]
scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
runs = {}
with open(report) as f:
    for b in json.load(f)["benchmarks"]:
        name = b["run_name"].split("/")[0]
        if b.get("run_type") != "iteration" or name.endswith(" (warm-up)"):
            continue
        workload, side = name.split("|")
        runs.setdefault((workload, side), []).append(b["real_time"] * scale[b["time_unit"]])

def median(values):
    values = sorted(values)
    n = len(values)
    return None if n == 0 else (values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2)

py_set, py_get = (float(x) for x in open(python).read().split())
head = "%-44s %12s %12s %7s %7s" % ("workload", "C", "C++", "ratio", "target")
print(head)
print("-" * len(head))
over = 0
for wid, label in (("C1", "set existing key, 10k keys, tmpfs"), ("C2", "get one key among 10k")):
    c, cpp = runs.get((wid, "c"), []), runs.get((wid, "cpp"), [])
    ratio = median([x / y for x, y in zip(c, cpp) if y > 0])
    verdict = "ok" if ratio is not None and ratio <= 1.05 else "over"
    over += verdict == "over"
    print("%-44s %9.2f us %9.2f us %7.3f %7.2f  %s" % (wid + " " + label, median(c), median(cpp), ratio, 1.05,
                                                      verdict))
print("%-44s %9.2f us %9.2f us  (Python set, get; no target)" % ("P1 Python set / get, 10k keys, tmpfs",
                                                                  py_set, py_get))
print("capi benchmarks: %d over" % over)
PY
