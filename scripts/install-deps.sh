#!/usr/bin/env bash
# Installs the Debian packages that one kind of work needs, and only those:
#
#   ./scripts/install-deps.sh run       build the library and the tool persist (scripts/run.sh)
#   ./scripts/install-deps.sh test      also the test suite and the PostgreSQL backend (scripts/test.sh)
#   ./scripts/install-deps.sh ci        also Clang's sanitizers and fuzzer and a PostgreSQL server (.ci/run)
#   ./scripts/install-deps.sh bench     the benchmarks (scripts/bench.sh)
#   ./scripts/install-deps.sh windows   the MinGW-w64 cross compiler and Wine (scripts/windows.sh)
#   ./scripts/install-deps.sh deb       build the Debian packages and check them (scripts/deb.sh)
#   ./scripts/install-deps.sh fresh-root  make fresh Debian roots (scripts/fresh-root.sh)
#   ./scripts/install-deps.sh           everything: ci and bench
#
# Packages already present are left alone; apt-get runs only when one is
# missing, and each group it installs is one line on standard error.
# PERSISTENCE_SKIP_PACKAGES="postgresql libleveldb-dev" leaves those out.
set -euo pipefail

profile=${1:-all}

# Groups: name, what they are for, and their packages.
declare -A about packages_of
about[build]="compiler and build tools"
packages_of[build]="build-essential cmake ninja-build pkg-config"
about[library]="the library's own dependencies (SQLite, Qt Core and Xml, Boost, libsodium)"
packages_of[library]="libsqlite3-dev qt6-base-dev libboost-dev libboost-thread-dev libsodium-dev"
about[tool]="the command-line tool's parser and JSON"
packages_of[tool]="libcli11-dev nlohmann-json3-dev"
about[tests]="the test framework, and Python for the C interface's signature check"
packages_of[tests]="googletest libgtest-dev libgmock-dev python3"
about[python]="Debian's Python with venv, pip, setuptools, wheel and pytest, for the Python package"
packages_of[python]="python3 python3-venv python3-pip python3-setuptools python3-wheel python3-pytest"
about[pgclient]="the PostgreSQL backend's client library"
packages_of[pgclient]="libpq-dev"
about[pgserver]="a PostgreSQL server for the backend's tests, and openssl for their certificates"
packages_of[pgserver]="postgresql openssl"
about[clang]="Clang with its sanitizer and fuzzer runtimes, and libc++"
packages_of[clang]="clang libclang-rt-dev libc++-dev libc++abi-dev"
about[bench]="the benchmark framework, the reference store and Python for the table"
packages_of[bench]="libbenchmark-dev libleveldb-dev libsnappy-dev python3"
about[debian]="Debian's packaging tools and lintian"
packages_of[debian]="debhelper dpkg-dev lintian"
about[roots]="mmdebstrap and git, to make fresh Debian roots with a clone"
packages_of[roots]="mmdebstrap git ca-certificates"
about[windows]="the MinGW-w64 cross compiler, Wine and what the Windows build compiles from source"
packages_of[windows]="cmake ninja-build pkg-config file dpkg-dev g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64 qt6-base-dev qt6-base-dev-tools autoconf automake libtool bison tcl libcli11-dev nlohmann-json3-dev python3"

case "$profile" in
  run) groups=(build library tool) ;;
  test) groups=(build library tool tests python pgclient) ;;
  ci) groups=(build library tool tests python pgclient pgserver clang) ;;
  bench) groups=(build library bench) ;;
  windows) groups=(windows) ;;
  deb) groups=(build library tool pgclient debian) ;;
  fresh-root) groups=(roots) ;;
  all) groups=(build library tool tests python pgclient pgserver clang bench) ;;
  *)
    echo "install-deps: unknown profile '$profile'; the profiles are run, test, ci, bench, windows, deb, fresh-root (none: all)" >&2
    exit 2
    ;;
esac

read -r -a skip <<<"${PERSISTENCE_SKIP_PACKAGES:-}"
skipped() {
  local s
  for s in "${skip[@]}"; do [[ "$1" == "$s" ]] && return 0; done
  return 1
}
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# The missing packages of each group, in the profile's order.
declare -A missing_of
all_missing=()
for group in "${groups[@]}"; do
  missing=()
  for p in ${packages_of[$group]}; do
    skipped "$p" || installed "$p" || missing+=("$p")
  done
  missing_of[$group]="${missing[*]}"
  all_missing+=("${missing[@]}")
done
((${#all_missing[@]} == 0)) && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "install-deps: profile $profile needs these Debian packages: ${all_missing[*]}" >&2
  echo "install-deps: run this script as root (or: sudo apt-get install ${all_missing[*]})" >&2
  exit 1
fi

log=$(mktemp "${TMPDIR:-/tmp}/install-deps.XXXXXX")
trap 'rm -f "$log"' EXIT
run_apt() {
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "install-deps: failed: $*" >&2
    exit 1
  fi
}

export DEBIAN_FRONTEND=noninteractive
if [[ " ${all_missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "install-deps: adding the i386 architecture (Wine's 32-bit part)" >&2
  dpkg --add-architecture i386
fi
echo "install-deps: profile $profile: ${#all_missing[@]} packages to install; updating the package lists" >&2
run_apt apt-get update -qq
for group in "${groups[@]}"; do
  [[ -n "${missing_of[$group]}" ]] || continue
  read -r -a missing <<<"${missing_of[$group]}"
  echo "install-deps: installing ${about[$group]}: ${missing[*]}" >&2
  run_apt apt-get install -y -qq --no-install-recommends "${missing[@]}"
done
