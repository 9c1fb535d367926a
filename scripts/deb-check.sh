#!/usr/bin/env bash
# Installs the Debian packages that scripts/deb.sh made with apt, uses them
# as a user would, then purges them and checks that nothing of them is left:
#
#   ./scripts/deb-check.sh DEB_DIR
#   ./scripts/deb-check.sh --prepare   only install the compiler, CMake and
#                                      pkg-config that the check builds with
#
# With the packages installed: the README's C++ example ("Using the library")
# is built with the README's CMake lines and with pkg-config, without any
# path flag, and run from an empty folder (it must print 7); a C99 program
# and a C++ one build against the C interface and its C++ wrapper with
# pkg-config and run; persist runs
# (--help, --version, a set and a get), and its manual page and bash
# completion are where man and bash look. After apt-get purge --autoremove,
# the installed packages must be exactly those from before the install, and
# no file of the packages may be left.
#
# It changes the machine's packages (it first installs a compiler, CMake and
# pkg-config): meant for a fresh root (scripts/fresh-root.sh deb) or a
# machine that is thrown away after. Run as root.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
say() { echo "deb-check: $*"; }
fail() {
  echo "deb-check: $*" >&2
  exit 1
}
[[ $# -eq 1 && ( -d "$1" || "$1" == --prepare ) ]] ||
  { echo "usage: scripts/deb-check.sh DEB_DIR|--prepare" >&2; exit 2; }
[[ $(id -u) -eq 0 ]] || fail "run as root (it installs and removes packages)"
work=$(mktemp -d "${TMPDIR:-/tmp}/persistence-deb-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
export DEBIAN_FRONTEND=noninteractive
apt_quiet() { "$@" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "failed: $*"; }; }

say "installing what a user builds with: build-essential cmake pkg-config"
apt_quiet apt-get update -qq
apt_quiet apt-get install -y -qq --no-install-recommends build-essential cmake pkg-config
[[ "$1" != --prepare ]] || exit 0

debs=$(cd "$1" && pwd)
packages=(libpersistence1 libpersistence-postgres1 libpersistence-dev persist)
files=()
for p in "${packages[@]}"; do
  f=$(find "$debs" -maxdepth 1 -name "${p}_*.deb" | head -n 1)
  [[ -n "$f" ]] || fail "no package $p in $debs"
  files+=("$f")
done

dpkg-query -W -f='${Package}:${Architecture} ${Version} ${Status}\n' | sort >"$work/before"

say "installing ${packages[*]} with apt"
apt_quiet apt-get install -y -qq --no-install-recommends "${files[@]}"
for p in "${packages[@]}"; do dpkg -L "$p"; done | sort -u >"$work/files"

# The README's example, and its CMake lines in a project around it.
readme="$root/README.md"
mkdir -p "$work/app/cmake" "$work/app/run-cmake" "$work/app/run-pkg-config"
awk '/^## Using the library/ {s=1} s && /^```cpp$/ {c=1; next} c && /^```$/ {exit} c' "$readme" \
  >"$work/app/app.cpp"
{
  echo 'cmake_minimum_required(VERSION 3.16)'
  echo 'project(my_app CXX)'
  echo 'add_executable(my_app app.cpp)'
  awk '/^## Installing and consuming/ {s=1} s && /^```cmake$/ {c=1; next} c && /^```$/ {exit} c' "$readme"
} >"$work/app/CMakeLists.txt"
grep -q find_package "$work/app/CMakeLists.txt" || fail "the README's CMake lines were not found"
[[ -s "$work/app/app.cpp" ]] || fail "the README's C++ example was not found"

cmake -S "$work/app" -B "$work/app/cmake" -DCMAKE_BUILD_TYPE=Release >"$work/cmake.log" 2>&1 &&
  cmake --build "$work/app/cmake" >>"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log" >&2; fail "the README's example did not build with CMake"; }
printed=$(cd "$work/app/run-cmake" && "$work/app/cmake/my_app")
[[ "$printed" == 7 ]] || fail "the example built with CMake printed '$printed', not 7"
say "README example built with find_package(persistence) and run: OK"

(cd "$work/app" && c++ -std=c++17 app.cpp $(pkg-config --cflags --libs persistence) -o app-pkg-config) ||
  fail "the README's example did not build with pkg-config"
printed=$(cd "$work/app/run-pkg-config" && ../app-pkg-config)
[[ "$printed" == 7 ]] || fail "the example built with pkg-config printed '$printed', not 7"
say "README example built with pkg-config, without a path flag, and run: OK"

# The C interface, from a C99 program.
c_header=/usr/include/persistence/capi/persistence_c.h
if [[ -f "$c_header" ]]; then
  cat >"$work/app/version.c" <<'C'
#include <persistence/capi/persistence_c.h>
#include <stdio.h>
int main(void) {
    if (pst_version_number() < PST_VERSION_NUMBER) return 1;
    printf("%s\n", pst_version_string());
    return 0;
}
C
  (cd "$work/app" && cc -std=c99 -Wall -Werror version.c $(pkg-config --cflags --libs persistence) -o version) ||
    fail "a C program did not build against the C interface with pkg-config"
  say "C interface from C99 with pkg-config: version $("$work/app/version"): OK"
fi
cpp_wrapper=/usr/include/persistence/capi/persistence_c.hpp
if [[ -f "$cpp_wrapper" ]]; then
  cat >"$work/app/wrapper.cpp" <<'CPP'
#include <persistence/capi/persistence_c.hpp>
#include <iostream>
int main() { std::cout << pst::versionString() << "\n"; return pst::versionNumber() < PST_VERSION_NUMBER; }
CPP
  (cd "$work/app" && c++ -std=c++17 -Wall -Werror wrapper.cpp $(pkg-config --cflags --libs persistence) -o wrapper) ||
    fail "a C++ program did not build against the C interface's C++ wrapper with pkg-config"
  say "C interface's C++ wrapper with pkg-config: version $("$work/app/wrapper"): OK"
fi

persist --help >/dev/null || fail "persist --help failed"
say "persist --version: $(persist --version)"
mkdir -p "$work/store"
persist --var-path "$work/store" set app k 1 --type int
[[ "$(persist --var-path "$work/store" get app k)" == 1 ]] || fail "persist get did not give back 1"
[[ -f /usr/share/man/man1/persist.1.gz ]] || fail "no manual page /usr/share/man/man1/persist.1.gz"
gzip -dc /usr/share/man/man1/persist.1.gz | grep -q '^\.SH EXIT STATUS' || fail "the manual page is not persist's"
completion=/usr/share/bash-completion/completions/persist
[[ -f "$completion" ]] || fail "no bash completion $completion"
reply=$(bash --norc -c 'source "$1"; COMP_WORDS=(persist ke); COMP_CWORD=1; _persist; echo "${COMPREPLY[*]}"' _ "$completion")
[[ "$reply" == "keys keygen" ]] || fail "bash completion of 'persist ke' gave '$reply'"
say "persist runs; its manual page and bash completion are installed: OK"

say "purging ${packages[*]} and what apt installed for them"
apt_quiet apt-get purge -y -qq --autoremove "${packages[@]}"
dpkg-query -W -f='${Package}:${Architecture} ${Version} ${Status}\n' | sort >"$work/after"
if ! diff -u "$work/before" "$work/after" >"$work/packages.diff"; then
  cat "$work/packages.diff" >&2
  fail "the installed packages differ from those before the install"
fi
left=0
while IFS= read -r path; do
  [[ "$path" != /. ]] && [[ -e "$path" || -L "$path" ]] || continue
  # A folder that another package also uses stays.
  [[ -d "$path" && ! -L "$path" ]] && dpkg-query -S "$path" >/dev/null 2>&1 && continue
  echo "deb-check: left behind: $path" >&2
  left=1
done <"$work/files"
((left == 0)) || fail "files of the packages are left after the purge"
say "purged: no package and no file of them is left: OK"
