#!/usr/bin/env bash
# Cross-builds the library, persist.exe and the test suite for Windows with
# MinGW-w64, for 32-bit (i686) and 64-bit (x86_64) hosts, installs each
# Windows package and runs the tests under Wine.
#
#   ./scripts/windows.sh [--arch i686|x86_64] [BUILD_DIR]   (default build-windows)
#
# Without --arch both architectures are built, one after the other, each in
# BUILD_DIR/<arch>; the run fails when either fails.
#
# The Windows builds of SQLite, libsodium, Boost (headers and Thread),
# GoogleTest and Qt (Core and Xml, static) are made from Debian's own source
# packages into a prefix per architecture kept outside the clone, in
# PERSISTENCE_WINDOWS_CACHE (default ~/.cache/persistence-windows) by
# scripts/windows-deps.sh. The prefix is named after the architecture, the
# content of that script and of the toolchain files and the source versions,
# so a change of any of them builds it again; otherwise it is reused.
#
# Results in BUILD_DIR/<arch>:
#   prefix/           the installed package: bin/libpersistence.dll with the
#                     MinGW runtime DLLs beside it, bin/persist.exe,
#                     lib/libpersistence.dll.a, include/, lib/cmake/persistence
#   toolchain.cmake   the toolchain file for consumers of that package
# JOBS sets the parallel jobs (default: all cores).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
say() { echo "windows.sh: $*" >&2; }
usage() { echo "usage: windows.sh [--arch i686|x86_64] [BUILD_DIR]" >&2; exit 2; }
arches=(i686 x86_64)
build_root=build-windows
while (($# > 0)); do
  case "$1" in
    --arch)
      [[ $# -ge 2 && ( "$2" == i686 || "$2" == x86_64 ) ]] || usage
      arches=("$2")
      shift 2
      ;;
    --arch=i686 | --arch=x86_64) arches=("${1#--arch=}"); shift ;;
    -*) usage ;;
    *) build_root=$1; shift ;;
  esac
done
[[ "$build_root" = /* ]] || build_root="$root/$build_root"

# Wine turns Windows file names into Unix ones through the character set of
# the locale it runs in: under the C locale of a fresh system a name outside
# ASCII cannot be made, and the messages of the system would follow the
# caller's language. The builds, Wine and the tests therefore always run in
# C.UTF-8, which every Debian system has, whatever the caller's locale.
export LC_ALL=C.UTF-8
unset LANGUAGE

if ((${#arches[@]} > 1)); then
  status=0
  for arch in "${arches[@]}"; do
    say "--- $arch ---"
    "${BASH_SOURCE[0]}" --arch "$arch" "$build_root" || { status=$?; say "$arch failed (exit $status)"; }
  done
  exit "$status"
fi

arch=${arches[0]}
build_dir="$build_root/$arch"
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
triple=$arch-w64-mingw32
toolchain="$root/cmake/toolchains/mingw-w64-$arch.cmake"
toolchain_common="$root/cmake/toolchains/mingw-w64.cmake"
case "$arch" in
  i686)
    wine_arch=win32
    dll_type='^PE32 executable (DLL).*Intel 80386'
    runtime_dlls=(libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
    ;;
  x86_64)
    wine_arch=win64
    dll_type='^PE32+ executable (DLL).*x86-64'
    runtime_dlls=(libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    ;;
esac
say() { echo "windows.sh ($arch): $*" >&2; }

# --- Debian packages -------------------------------------------------------
# The cross compiler, Wine and the tools of the source builds come with the
# windows profile of install-deps.sh; the source packages need deb-src
# entries beside the deb ones.
source_packages=(sqlite3 libsodium boost1.81 googletest qt6-base)
need_update=0
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  [[ $(id -u) -eq 0 ]] || { say "deb-src entries are needed for apt-get source: run as root"; exit 1; }
  say "adding deb-src entries to the apt sources"
  for f in /etc/apt/sources.list.d/*.sources; do
    if [[ -f "$f" ]]; then sed -i 's/^Types: deb$/Types: deb deb-src/' "$f"; fi
  done
  if [[ -f /etc/apt/sources.list ]]; then
    sed -i -n 'p; s/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list
  fi
  need_update=1
fi
"$root/scripts/install-deps.sh" windows
if ((need_update)); then
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
fi

# --- The Windows dependencies, cached ---------------------------------------
versions=""
for p in "${source_packages[@]}"; do
  v=$(apt-cache showsrc --only-source "$p" | sed -n 's/^Version: //p' | sort -V | tail -n 1)
  [[ -n "$v" ]] || { say "no source package $p"; exit 1; }
  versions+="$p=$v "
done
key=$( {
  cat "$root/scripts/windows-deps.sh" "$toolchain_common" "$toolchain"
  echo "$versions"
} | sha256sum | cut -c1-16)
cache_root=${PERSISTENCE_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/persistence-windows}
deps="$cache_root/$arch-$key"

# Runs on one machine share the cache: a run that finds the prefix being
# built waits for it instead of building it again over the other's work.
mkdir -p "$cache_root"
exec 8>"$deps.lock"
if ! flock -n 8; then
  say "waiting for another run that builds $deps"
  flock 8
fi
if [[ -f "$deps/.complete" ]]; then
  say "reusing the Windows dependencies in $deps"
else
  say "building the Windows dependencies ($versions)"
  "$root/scripts/windows-deps.sh" "$arch" "$deps"
  touch "$deps/.complete"
fi
flock -u 8
exec 8>&-

# --- Wine: one session of our own for the whole build -----------------------
# Test discovery runs the test programs during the build, so the session is
# started first. Wine's background processes would otherwise inherit the
# output pipe of the first test and keep CTest waiting for it until its time-out.
mkdir -p "$build_dir"
export WINEPREFIX="$build_dir/wine"
export WINEDEBUG=-all
export WINEARCH=$wine_arch
export WINEDLLOVERRIDES="mscoree,mshtml="
winpath() { printf 'Z:%s' "${1//\//\\}"; }
runtime_dirs=()
for dll in "${runtime_dlls[@]}"; do
  f=$("$triple-g++-posix" -print-file-name="$dll")
  [[ -f "$f" ]] || { say "the MinGW runtime $dll is missing"; exit 1; }
  runtime_dirs+=("$(dirname "$(realpath "$f")")")
done
# The built DLL lies in the top of the build folder; the runtime DLLs where
# the compiler keeps them.
wine_path=$(winpath "$build_dir")
for d in $(printf '%s\n' "${runtime_dirs[@]}" | sort -u); do wine_path+=";$(winpath "$d")"; done
# A fresh prefix each run: one left half-made by an interrupted run would not
# start again. The path is set only once the prefix exists: a 64-bit prefix
# created with WINEPATH set cannot load kernel32.dll.
wineserver -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
wineboot -i </dev/null >/dev/null 2>&1 || { say "wine does not start"; exit 1; }
export WINEPATH="$wine_path"
wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || { say "wine does not run programs"; exit 1; }

# --- The library, persist.exe and the tests ---------------------------------
# The tool's header-only libraries are Debian's (architecture "all"), copied
# into a prefix of their own so that the host's /usr/include stays out of
# the Windows build.
header_only="$build_dir/header-only"
rm -rf "$header_only"
mkdir -p "$header_only/include" "$header_only/share/cmake"
cp -rL /usr/include/CLI /usr/include/nlohmann "$header_only/include/"
cp -rL /usr/share/cmake/CLI11 /usr/share/cmake/nlohmann_json "$header_only/share/cmake/"
say "configuring $build_dir"
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DPERSISTENCE_WINDOWS_PREFIX="$deps" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$build_dir/prefix" -DPERSISTENCE_BUILD_TESTS=ON \
  -DPERSISTENCE_BUILD_POSTGRES=OFF -DPERSISTENCE_WINE="$root/scripts/wine-run.sh" \
  -DCLI11_DIR="$header_only/share/cmake/CLI11" \
  -Dnlohmann_json_DIR="$header_only/share/cmake/nlohmann_json"
say "building with $jobs jobs"
cmake --build "$build_dir" --parallel "$jobs"

rm -rf "$build_dir/prefix"
cmake --install "$build_dir" >/dev/null
dll="$build_dir/prefix/bin/libpersistence.dll"
file -b "$dll" | tee "$build_dir/dll-type.txt"
grep -q "$dll_type" "$build_dir/dll-type.txt" ||
  { say "$dll is no $arch Windows DLL"; exit 1; }

# The zip file of the package: what was installed above, under one folder
# named after the version and the architecture.
rm -rf "$build_dir/package"
(cd "$build_dir" && cpack -G ZIP -B "$build_dir/package" >/dev/null)
zip_file=$(find "$build_dir/package" -maxdepth 1 -name "persistence-*-windows-$arch.zip")
[[ -n "$zip_file" ]] || { say "cpack made no persistence-*-windows-$arch.zip"; exit 1; }
zip_top=$(basename "$zip_file" .zip)
zip_list=$(cmake -E tar tf "$zip_file")
package_files=(bin/libpersistence.dll "${runtime_dlls[@]/#/bin/}" bin/persist.exe
  lib/libpersistence.dll.a include/persistence/persistence.h lib/cmake/persistence/persistenceConfig.cmake)
# With the C interface: its header and the MSVC-style import library.
c_header="$root/include/persistence/capi/persistence_c.h"
if [[ -f "$c_header" ]]; then
  package_files+=(include/persistence/capi/persistence_c.h lib/persistence.lib lib/persistence.def)
fi
if [[ -f "$root/include/persistence/capi/persistence_c.hpp" ]]; then
  package_files+=(include/persistence/capi/persistence_c.hpp)
fi
for f in "${package_files[@]}"; do
  grep -qx "$zip_top/$f" <<<"$zip_list" || { say "$zip_file lacks $f"; exit 1; }
done
say "package: $zip_file"

# The toolchain file for consumers of the installed package: the project's
# own, with the package's prefix as the place to look for it, and the part
# that it includes beside it.
{
  echo "# Toolchain file for programs that use the persistence DLL in"
  echo "# $build_dir/prefix (written by scripts/windows.sh)."
  echo "set(PERSISTENCE_WINDOWS_PREFIX \"$build_dir/prefix\")"
  cat "$toolchain"
} >"$build_dir/toolchain.cmake"
cp "$toolchain_common" "$build_dir/"

# --- A consumer of the installed package ------------------------------------
consumer="$build_dir/consumer"
rm -rf "$consumer"
cmake -S "$root/examples/windows-consumer" -B "$consumer" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$build_dir/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$consumer" >/dev/null
# Run from a folder of its own with only the package's bin folder on the
# path, so the DLL that it loads can only be the installed one.
run_dir=$(mktemp -d)
cp "$consumer/windows-consumer.exe" "$run_dir/"
expected=$(winpath "$dll")
# Through wine-run.sh, which starts it again when Wine could not start it.
(cd "$run_dir" && WINEPATH="$(winpath "$build_dir/prefix/bin")" \
  "$root/scripts/wine-run.sh" windows-consumer.exe "$expected") ||
  { rm -rf "$run_dir"; say "the consumer failed"; exit 1; }
rm -rf "$run_dir"

# --- A plug-in built for Microsoft's C runtime ------------------------------
# Only the C interface crosses compilers: a C program built with Clang for
# the MSVC target and linked by lld-link against persistence.lib.
if [[ -f "$c_header" ]]; then
  say "building and running the MSVC-ABI consumer"
  "$root/scripts/msvc-consumer.sh" "$arch" "$build_dir/prefix" "$build_dir/msvc-consumer"
fi

# --- The tests under Wine ---------------------------------------------------
say "running the tests under Wine"
cd "$build_dir"
# CTest's summary line is held back and printed last, once. A test that hangs
# under Wine fails after 15 minutes instead of holding the run until CI's own
# limit (the longest test takes a few minutes under Wine on two busy cores).
status=0
ctest --output-on-failure --parallel "$jobs" --no-tests=error --timeout 900 2>&1 |
  awk '/^[0-9]+% tests passed/ { summary = $0; next } { print; fflush() } END { if (summary != "") print summary }' ||
  status=$?
exit "$status"
