#!/usr/bin/env bash
# Tries the README's commands as a new user would: each check gets a fresh
# Debian root of its own (made with mmdebstrap from the Debian mirror that
# this machine's apt uses), a clean clone of this repository (its committed
# HEAD) and only the packages of its own profile of install-deps.sh, which the
# command installs itself. Run as root:
#
#   ./scripts/fresh-root.sh [--build] [CHECK...]     (default: every check)
#
#   run      ./scripts/run.sh: built and run
#   test     ./scripts/test.sh configured (--build: built and run)
#   ci       ./scripts/test.sh with Clang, as .ci/run does, configured in a
#            root with the ci profile (--build: built and run)
#   bench    ./scripts/bench.sh configured (--build: bench.sh --quick)
#   windows  the windows profile: a C++ program cross-built with MinGW-w64 and
#            run under Wine (--build: ./scripts/windows.sh)
#   install  the commands of "Installing and consuming", with the run
#            profile: configured (--build: built and installed, then
#            .ci/steps/30-consumer.sh on that build: the CMake consumer, the
#            README's example with pkg-config, the installed persist)
#   deb      ./scripts/deb.sh builds the Debian packages and runs lintian (deb
#            profile); a second fresh root installs them with apt, builds the
#            README's example with CMake and with pkg-config without any path
#            flag, runs it and persist, purges the packages and checks that
#            nothing of them is left (scripts/deb-check.sh)
#
# One line per check, "PASS  NAME (time)" or "FAIL  NAME (time, log FILE)",
# where the time is the wall-clock time and the processor time (user and
# system) of everything the check ran, and last "N passed, M failed". The base root is made once, as a tarball,
# and unpacked for each check; the checks run side by side.
#
#   FRESH_ROOT_DIR       work folder (default: a new one under /var/tmp)
#   FRESH_ROOT_KEEP=1    keep the roots, the base tarball and the logs
#                        (default: only the logs of failed checks are kept)
#   FRESH_ROOT_REUSE_BASE=1  use the base tarball of an earlier kept run in
#                        FRESH_ROOT_DIR instead of making one
#   FRESH_ROOT_PARALLEL  checks at once (default: all)
#   FRESH_ROOT_SOURCES   apt sources (deb822) of the roots (default: this
#                        machine's Debian entries)
#   JOBS                 parallel jobs of each build (default: all cores)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
say() { echo "fresh-root: $*" >&2; }

build=0
checks=()
for arg in "$@"; do
  case "$arg" in
    --build) build=1 ;;
    run | test | ci | bench | windows | install | deb) checks+=("$arg") ;;
    *)
      echo "usage: scripts/fresh-root.sh [--build] [run|test|ci|bench|windows|install|deb]..." >&2
      exit 2
      ;;
  esac
done
((${#checks[@]})) || checks=(run test ci bench windows install deb)

[[ $(id -u) -eq 0 ]] || { say "run as root (it makes chroots)"; exit 1; }
for tool in mmdebstrap unshare chroot git; do
  command -v "$tool" >/dev/null || { say "$tool is missing (apt-get install mmdebstrap util-linux git)"; exit 1; }
done

jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
parallel=${FRESH_ROOT_PARALLEL:-${#checks[@]}}
work=${FRESH_ROOT_DIR:-$(mktemp -d /var/tmp/persistence-fresh-root.XXXXXX)}
mkdir -p "$work"
started=$SECONDS
removing=()  # the background removals of finished roots

cleanup() {
  local status=$?
  if [[ "${FRESH_ROOT_KEEP:-0}" != 1 ]]; then
    wait "${removing[@]}" 2>/dev/null || true
    local dir
    for dir in "$work"/root-*; do [[ -d "$dir" ]] && rm -rf --one-file-system "$dir"; done
    rm -f "$work/base.tar"
    rm -rf "$work/debs" "$work/repo.git"
    rm -f "$work/debian.sources" "$work/base.log"
    find "$work" -name '*.log' -size 0 -delete 2>/dev/null || true
    rmdir "$work" 2>/dev/null || true
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- The base root ------------------------------------------------------------
# Debian's entries of this machine's apt sources, binary packages only.
sources="$work/debian.sources"
if [[ -n "${FRESH_ROOT_SOURCES:-}" ]]; then
  cp "$FRESH_ROOT_SOURCES" "$sources"
else
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  : >"$sources"
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$file" ]] || continue
    # Paragraphs whose URIs end in /debian or /debian-security.
    awk -v RS= -v ORS='\n\n' '/URIs:[^\n]*\/debian(-security)?\/?(\n|$| )/' "$file" |
      sed 's/^Types:.*/Types: deb/' >>"$sources"
  done
  if [[ -f /etc/apt/sources.list ]]; then
    sed -n "s#^deb \\(\\[[^]]*\\] \\)\\{0,1\\}\\([^ ]*/debian\\(-security\\)\\{0,1\\}/\\{0,1\\}\\) \\([^ ]*\\) \\(.*\\)#Types: deb\\nURIs: \\2\\nSuites: \\4\\nComponents: \\5\\n#p" \
      /etc/apt/sources.list >>"$sources"
  fi
  grep -q '^URIs:' "$sources" || { say "no Debian entry in the apt sources; set FRESH_ROOT_SOURCES"; exit 1; }
  grep -q "^Suites:.*$codename" "$sources" || say "warning: no suite $codename in $sources"
fi
suite=$(sed -n 's/^Suites: *\([^ ]*\).*/\1/p' "$sources" | head -n 1)

base_start=$SECONDS
if [[ "${FRESH_ROOT_REUSE_BASE:-0}" == 1 && -f "$work/base.tar" ]]; then
  say "reusing the base root $work/base.tar"
else
  say "making the base root ($suite, minbase) in $work/base.tar"
  # dpkg in the roots does not sync each file it unpacks: a root is thrown
  # away, and the syncs made installing the profiles slow.
  # The roots keep these sources (mmdebstrap writes them into the root).
  if ! mmdebstrap --quiet --variant=minbase --include=ca-certificates --dpkgopt=force-unsafe-io \
      "$suite" "$work/base.tar" "$sources" >"$work/base.log" 2>&1; then
    cat "$work/base.log" >&2
    say "mmdebstrap failed"
    exit 1
  fi
  say "base root made in $((SECONDS - base_start)) s"
fi

# The clone every root gets: the committed HEAD, as a new user clones it.
rm -rf "$work/repo.git"
git clone --quiet --bare --no-local "$root" "$work/repo.git"

# unpack NAME: a fresh root from the tarball with the clone in /root/persistence.
unpack() {
  local dir="$work/root-$1"
  rm -rf --one-file-system "$dir"
  mkdir -p "$dir"
  tar -C "$dir" -xf "$work/base.tar"
  cp /etc/resolv.conf "$dir/etc/resolv.conf"
  git clone --quiet "$work/repo.git" "$dir/root/persistence"
}

# in_root NAME COMMAND: runs the shell command in that root, in the clone, as
# root, with a clean environment; /proc, /sys and /dev are mounted for it in
# a mount namespace of its own, so they go away with it.
in_root() {
  local dir="$work/root-$1"
  unshare --mount --propagation private -- bash -euc '
    dir=$1
    shift
    mount -t proc proc "$dir/proc"
    mount -t sysfs -o ro sysfs "$dir/sys"
    mount --rbind /dev "$dir/dev"
    exec chroot "$dir" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      JOBS="$JOBS" DEBIAN_FRONTEND=noninteractive "$@"' _ "$dir" \
    bash -euo pipefail -c "cd /root/persistence && $2"
}
export JOBS=$jobs

# The README's "Installing and consuming" commands, from the README itself.
install_commands() {
  awk '/^## Installing and consuming/ {s=1} s && /^```sh$/ {c=1; next} c && /^```$/ {exit} c' \
    "$root/README.md"
}

check_run() {
  unpack run
  in_root run './scripts/run.sh'
}

check_test() {
  unpack test
  if ((build)); then
    in_root test './scripts/test.sh'
  else
    in_root test 'PERSISTENCE_CONFIGURE_ONLY=1 ./scripts/test.sh'
  fi
}

check_ci() {
  unpack ci
  local clang='CMAKE_ARGS="-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++" SANITIZE=address,undefined BUILD_DIR=build-asan'
  if ((build)); then
    in_root ci "./scripts/install-deps.sh ci && $clang ./scripts/test.sh"
  else
    in_root ci "./scripts/install-deps.sh ci && $clang PERSISTENCE_CONFIGURE_ONLY=1 ./scripts/test.sh"
  fi
}

check_bench() {
  unpack bench
  if ((build)); then
    in_root bench './scripts/bench.sh --quick'
  else
    in_root bench 'PERSISTENCE_CONFIGURE_ONLY=1 ./scripts/bench.sh'
  fi
}

check_windows() {
  unpack windows
  if ((build)); then
    in_root windows './scripts/windows.sh'
    return
  fi
  # The cross compiler and Wine of the profile, on a program that uses the C++
  # runtime DLLs as the library does.
  in_root windows './scripts/install-deps.sh windows
    dir=$(mktemp -d)
    printf "#include <iostream>\nint main() { std::cout << \"hello from windows\" << std::endl; }\n" >"$dir/hello.cpp"
    i686-w64-mingw32-g++-posix -std=c++17 -o "$dir/hello.exe" "$dir/hello.cpp" -static
    export WINEPREFIX="$dir/wine" WINEDEBUG=-all WINEARCH=win32
    out=$(wine "$dir/hello.exe" | tr -d "\r")
    wineserver -k || true
    [[ "$out" == "hello from windows" ]] || { echo "wine printed: $out"; exit 1; }
    echo "cross-built hello.exe ran under Wine"'
}

check_install() {
  unpack install
  local commands
  commands=$(install_commands)
  [[ -n "$commands" ]] || { echo "no sh block under Installing and consuming in the README"; return 1; }
  if ((build)); then
    in_root install "./scripts/install-deps.sh run && $commands
      CONSUMER_BUILD_DIR=build-release .ci/steps/30-consumer.sh"
  else
    in_root install "./scripts/install-deps.sh run && $(head -n 1 <<<"$commands")"
  fi
}

check_deb() {
  # The root that installs the packages gets its compiler while the other
  # builds them.
  (unpack deb-install && in_root deb-install './scripts/deb-check.sh --prepare') &
  local prepare=$!
  local status=0
  unpack deb
  in_root deb './scripts/deb.sh /root/debs' || status=$?
  wait "$prepare" || status=$?
  ((status == 0)) || return "$status"
  rm -rf "$work/debs"
  cp -r "$work/root-deb/root/debs" "$work/debs"
  rm -rf --one-file-system "$work/root-deb"
  mkdir -p "$work/root-deb-install/root/debs"
  cp "$work/debs"/*.deb "$work/root-deb-install/root/debs/"
  in_root deb-install './scripts/deb-check.sh /root/debs'
}

# --- The checks, side by side ----------------------------------------------
declare -A pid_of=()
passed=0
failed=0
report() {
  local name=$1 status=$2 took=$3 cpu=$4
  local times
  times=$(printf '%dm %02ds, processor %dm %02ds' $((took / 60)) $((took % 60)) $((cpu / 60)) $((cpu % 60)))
  if ((status == 0)); then
    passed=$((passed + 1))
    printf 'PASS  %-8s (%s)\n' "$name" "$times"
  else
    failed=$((failed + 1))
    printf 'FAIL  %-8s (%s, exit %d, log %s)\n' "$name" "$times" "$status" "$work/$name.log"
  fi
}

# Each check in the background writes its log, and its exit status and time
# to NAME.result when it ends.
start_check() {
  local name=$1
  (
    s=$SECONDS
    status=0
    "check_$name" >"$work/$name.log" 2>&1 </dev/null || status=$?
    # The processor time of everything the check ran (user and system).
    # (times itself in this shell: a pipe or $(...) would run it in a fork.)
    times >"$work/$name.times"
    cpu=$(awk 'NR == 2 { split($1 " " $2, t, /[ms ]+/); print int(t[1] * 60 + t[2] + t[3] * 60 + t[4]) }' \
      "$work/$name.times")
    rm -f "$work/$name.times"
    echo "$status $((SECONDS - s)) $cpu" >"$work/$name.result"
  ) &
  pid_of[$name]=$!
  say "started $name (log $work/$name.log)"
}

finish_one() {
  wait -n "${pid_of[@]}" 2>/dev/null || true
  local name status took cpu
  for name in "${!pid_of[@]}"; do
    [[ -f "$work/$name.result" ]] || continue
    read -r status took cpu <"$work/$name.result"
    rm -f "$work/$name.result"
    unset "pid_of[$name]"
    report "$name" "$status" "$took" "$cpu"
    if ((status == 0)) && [[ "${FRESH_ROOT_KEEP:-0}" != 1 ]]; then
      rm -f "$work/$name.log"
      # Removing a root's many files takes a while: beside the other checks.
      rm -rf --one-file-system "$work/root-$name" "$work/root-$name-install" &
      removing+=($!)
    fi
  done
}

for name in "${checks[@]}"; do
  while ((${#pid_of[@]} >= parallel)); do finish_one; done
  start_check "$name"
done
while ((${#pid_of[@]} > 0)); do finish_one; done

say "$((SECONDS - started)) s in all, on $(nproc) cores"
((failed == 0)) || say "the logs of the failed checks are in $work"
echo "$passed passed, $failed failed"
((failed == 0))
