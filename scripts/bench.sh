#!/usr/bin/env bash
# Builds the store benchmarks in Release mode, runs them with repetitions and
# prints the table: workload, library median, baseline median, ratio, target,
# and "ok" or "over". LevelDB's medians are shown beside them for reference.
#
#   scripts/bench.sh           full run (10 repetitions)
#   scripts/bench.sh --quick   short run (15 short repetitions, about 90-100 s
#                              once built), same table
#
# Environment: BENCH_BUILD_DIR (default build-bench), BENCH_DISK_DIR (default
# <build dir>, on the working disk), BENCH_MEMORY_DIR (default /dev/shm),
# BENCH_SKIP_BUILD=1 to use an existing build, PERSISTENCE_CONFIGURE_ONLY=1 to
# stop once the build folder is configured. Each run makes fresh folders of
# its own under the two (persistence-bench.XXXXXX) and removes them when it
# ends, however it ends, so that two runs on one machine never meet.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
quick=0
for arg in "$@"; do
  case "$arg" in
    --quick) quick=1 ;;
    *) echo "usage: scripts/bench.sh [--quick]" >&2; exit 2 ;;
  esac
done

build="${BENCH_BUILD_DIR:-$root/build-bench}"
disk_parent="${BENCH_DISK_DIR:-$build}"
memory_parent="${BENCH_MEMORY_DIR:-/dev/shm}"

if [[ "${BENCH_SKIP_BUILD:-0}" != 1 ]]; then
  source "$root/scripts/bench-build.sh"
  configure_benchmarks "$root" "$build"
  if [[ "${PERSISTENCE_CONFIGURE_ONLY:-0}" == 1 ]]; then
    echo "bench.sh: configured $build (PERSISTENCE_CONFIGURE_ONLY=1: not built, not run)" >&2
    exit 0
  fi
  build_benchmarks "$build" persistence_bench
fi

binary="$build/bench/persistence_bench"
mkdir -p "$disk_parent" "$memory_parent"
disk="$(mktemp -d "$disk_parent/persistence-bench.XXXXXX")"
memory="$(mktemp -d "$memory_parent/persistence-bench.XXXXXX")"
trap 'rm -rf "$disk" "$memory"' EXIT
trap 'exit 130' INT TERM
report="$memory/bench-report.json"

# Each repetition is a run of its own; the runs go in rounds, the sides of a
# workload one right after the other (bench/Fixtures.cpp, registerScheduled).
args=(--memory-root="$memory" --disk-root="$disk" --benchmark_out="$report"
      --benchmark_out_format=json)
if ((quick)); then
  args+=(--quick --repetitions=15)
else
  args+=(--repetitions=10)
fi

echo "running the benchmarks ($( ((quick)) && echo quick || echo full ))..." >&2
"$binary" "${args[@]}" >"$memory/bench-console.txt"
cp "$report" "$build/bench-report.json"

python3 - "$binary" "$report" "$memory" <<'PY'
import json, os, subprocess, sys

binary, report, memory = sys.argv[1], sys.argv[2], sys.argv[3]
scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
runs = {}  # (workload, side) -> times of its repetitions, in the order they ran
latency = {}  # (workload, side) -> the pooled percentiles of its last repetition
delays = []
with open(report) as f:
    for b in json.load(f)["benchmarks"]:
        if b["run_name"].startswith("N1@") and "after_median_ms" in b:
            delays.append(b)
            continue
        if b.get("run_type") != "iteration":
            continue
        name = b["run_name"].split("/")[0]
        if name.endswith(" (warm-up)"):  # bench/Fixtures.cpp, registerScheduled
            continue
        workload, side = name.split("|")
        runs.setdefault((workload, side), []).append(b["real_time"] * scale[b["time_unit"]])
        if "p999_us" in b:
            latency[(workload, side)] = (b["p50_us"], b["p99_us"], b["p999_us"], int(b["samples"]))

def median(values):
    values = sorted(values)
    n = len(values)
    if n == 0:
        return None
    return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2

medians = {key: median(times) for key, times in runs.items()}

def paired_ratio(a, b):
    """Median of the ratios of the repetitions of a and b that ran together."""
    ra, rb = runs.get(a, []), runs.get(b, [])
    ratios = [x / y for x, y in zip(ra, rb) if y > 0]
    return median(ratios)

def peak_rss_kib(side, folder, entries=1000000):
    """Peak resident set of a child that reads every entry of folder once."""
    child = subprocess.Popen([binary, "--peak-memory=%s:%s" % (side, folder)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = child.stdout.read().decode()
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0 or "entries %d" % entries not in out:
        raise SystemExit("peak memory run failed for %s: %s %s" %
                         (side, out, child.stderr.read().decode()))
    return usage.ru_maxrss

# Stores are filled in a shuffled key order and keys are drawn uniformly over
# the whole store, unless a row says otherwise.
targets = [("W1", "set existing key, 10k keys, tmpfs", 1.15),
           ("W1d", "set existing key, 10k keys, disk", 1.05),
           ("W2", "set new key", 1.15),
           ("W3", "AUTO_FLUSH NO: 10k sets + flush", 1.25),
           ("W4", "get one key among 100k", 1.25),
           ("W5", "getAll of 100k", 1.30),
           ("W6", "query starts-with, limit 10, 100k", 1.15),
           ("W7", "construct schema on existing file", 1.20),
           ("W8", "8 threads, own schema, sets", 1.20),
           # Both sides are the library: with and without a watch of the
           # schema in another process.
           ("W9", "set, watched by another process, tmpfs", 1.05),
           ("W9d", "set, watched by another process, disk", 1.05),
           ("W9s", "set, 100 keys, watched by another process", 1.05),
           ("W9-wal", "set, WAL, watched by another process", 1.05)]

def fmt(us):
    if us is None:
        return "-"
    if us >= 1000:
        return "%.2f ms" % (us / 1000)
    return "%.2f us" % us

rows = []
notes = {}  # row id -> lines printed under the row
for wid, label, target in targets:
    lib, base = medians.get((wid, "library")), medians.get((wid, "baseline"))
    ratio = paired_ratio((wid, "library"), (wid, "baseline"))
    rows.append((wid + " " + label, fmt(lib), fmt(base), ratio, target, fmt(medians.get((wid, "leveldb")))))

for wid in ("W1", "W4"):
    small, large = medians.get((wid + "@1k", "library")), medians.get((wid + "@1m", "library"))
    bsmall, blarge = medians.get((wid + "@1k", "baseline")), medians.get((wid + "@1m", "baseline"))
    ratio = paired_ratio((wid + "@1m", "library"), (wid + "@1k", "library"))
    note = "baseline grows %.2fx" % (blarge / bsmall) if bsmall and blarge else "-"
    rows.append((wid + " library cost 1M vs 1K keys", fmt(large), fmt(small), ratio, 1.5, note))

lib_rss = peak_rss_kib("library", os.path.join(memory, "lib-1m"))
base_rss = peak_rss_kib("baseline", os.path.join(memory, "base-1m"))
rows.append(("W5 peak RSS, getAll of 1M", "%.1f MiB" % (lib_rss / 1024), "%.1f MiB" % (base_rss / 1024),
             lib_rss / base_rss, 1.5, "-"))

# The opt-in settings. Rows against LevelDB show its median in the baseline
# column; the streaming rows compare the library with itself.
def against(wid, label, lib_key, other_key, target, note):
    lib, other = medians.get(lib_key), medians.get(other_key)
    ratio = paired_ratio(lib_key, other_key)
    rows.append((wid + " " + label, fmt(lib), fmt(other), ratio, target, note))

against("W1-wal", "set existing key, tmpfs, WAL", ("W1-wal", "library"), ("W1-wal", "baseline"), 1.15,
        "baseline in WAL mode")
against("W1d-wal", "durable set, disk, WAL FULL", ("W1d-wal", "library"), ("W1d", "leveldb"), 1.0,
        "vs leveldb sync put; baseline " + fmt(medians.get(("W1d-wal", "baseline"))))
against("W4-cached", "get, hot set of 4k keys, read cache", ("W4-cached", "library"), ("W4", "leveldb"), 1.5,
        "vs leveldb get")
against("W6-fast", "starts-with, limit 10, key index", ("W6-fast", "library"), ("W6", "leveldb"), 10.0,
        "vs leveldb prefix seek")
# getAll reads as visitAll does and builds its list on top (W5-getall), so a
# visit is held to cost no more than getAll.
against("W5-stream", "visitAll of 100k", ("W5-stream", "library"), ("W5", "library"), 1.0,
        "vs library getAll; leveldb scan " + fmt(medians.get(("W5-stream", "leveldb"))))
against("W5-order", "visitAll of 100k, shuffled vs key order", ("W5-order", "library"), ("W5-order", "ordered"),
        1.3, "vs the same visit of a store filled in key order")
against("W5-getall", "getAll vs visitAll of 100k", ("W5", "library"), ("W5-stream", "library"), 1.3,
        "vs library visitAll")

# The read cache against no cache, on the same file.
leveldb_get = "leveldb get " + fmt(medians.get(("W4", "leveldb")))
against("W10", "get among 100k, WAL, cache vs none", ("W10", "library"), ("W10", "nocache"), 1.05, leveldb_get)
against("W10@1m", "get among 1M, WAL, cache vs none", ("W10@1m", "library"), ("W10@1m", "nocache"), 1.05,
        "leveldb get " + fmt(medians.get(("W10@1m", "leveldb"))))
against("W10-journal", "get among 100k, journal, cache vs none", ("W10-journal", "library"),
        ("W10-journal", "nocache"), 1.05, leveldb_get)
against("W10-writer", "get, hot set, other schema commits /10", ("W10-writer", "library"),
        ("W10-writer", "nocache"), 1.05, leveldb_get)

# Values of 100 bytes, 4 KB and 64 KB.
for tag, label in (("100", "100 B"), ("4k", "4 KB"), ("64k", "64 KB")):
    against("W11@" + tag, "set existing key, %s value" % label, ("W11@" + tag, "library"),
            ("W11@" + tag, "baseline"), 1.15, fmt(medians.get(("W11@" + tag, "leveldb"))))
    against("W12@" + tag, "get, %s value" % label, ("W12@" + tag, "library"), ("W12@" + tag, "baseline"), 1.15,
            fmt(medians.get(("W12@" + tag, "leveldb"))))
    if tag != "100":
        against("W12-decode@" + tag, "decodeString of a %s value" % label, ("W12-decode@" + tag, "library"),
                ("W12@" + tag, "library"), 0.2, "vs library get of it")

# The durable rows: percentiles of single sets, pooled over the repetitions.
def percentiles(wid, sides):
    parts = []
    for side in sides:
        p = latency.get((wid, side))
        if p:
            parts.append("%s %.0f/%.0f/%.0f us" % (side, p[0], p[1], p[2]))
    if parts:
        n = max(latency[(wid, side)][3] for side in sides if (wid, side) in latency)
        notes[wid] = "  p50/p99/p99.9 of %d sets: %s" % (n, ", ".join(parts))
percentiles("W1d", ("library", "baseline", "leveldb"))
percentiles("W1d-wal", ("library", "baseline"))
empty_rss = peak_rss_kib("empty", os.path.join(memory, "lib-1m"), 0)
stream_rss = peak_rss_kib("stream", os.path.join(memory, "lib-1m"))
rows.append(("W5-stream peak RSS, 1M (B/entry over empty)", "%.1f MiB" % (stream_rss / 1024),
             "%.1f MiB" % (empty_rss / 1024), (stream_rss - empty_rss) * 1024.0 / 1e6, 60.0,
             "ratio column: bytes per entry"))

ok = over = 0
head = "%-44s %12s %12s %7s %7s  %-5s %s" % ("workload", "library", "baseline", "ratio", "target",
                                            "", "leveldb (reference)")
print(head)
print("-" * len(head))
for name, lib, base, ratio, target, ref in rows:
    verdict = "ok" if ratio is not None and ratio <= target else "over"
    ok += verdict == "ok"
    over += verdict == "over"
    print("%-44s %12s %12s %7s %7.2f  %-5s %s" % (name, lib, base,
          "%.3f" % ratio if ratio is not None else "-", target, verdict, ref))
    if name.split(" ")[0] in notes:
        print(notes[name.split(" ")[0]])
print("benchmarks: %d ok, %d over" % (ok, over))
# The notice delay of a watch over 1,000 commits of another process: from the
# end of the writer's flush (and, in brackets, from its start) to the notice.
for b in delays:
    print("%s notice delay: median %.2f ms (%.2f), p99 %.2f ms (%.2f), %d commits, %d missing" %
          (b["run_name"].split("|")[0], b["after_median_ms"], b["before_median_ms"], b["after_p99_ms"],
           b["before_p99_ms"], b["commits"], b["missing"]))
PY
