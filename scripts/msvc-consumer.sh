#!/usr/bin/env bash
# Builds the C program of examples/msvc-consumer the way a plug-in built with
# Microsoft's compiler is built, against an installed Windows package, and
# runs it under Wine:
#
#   scripts/msvc-consumer.sh i686|x86_64 PREFIX WORK_DIR
#
# The program is compiled by Clang for the MSVC target (i686-pc-windows-msvc,
# x86_64-pc-windows-msvc) and linked by lld-link against the package's
# MSVC-style import library PREFIX/lib/persistence.lib and Windows' own
# ucrtbase.dll and kernel32.dll, with neither MinGW's C runtime nor
# Microsoft's (/nodefaultlib; /safeseh on 32-bit). It is built twice: with
# the compiler's defaults, and in cl mode with other defaults (/Gz: stdcall
# on 32-bit, /Gv: vectorcall on 64-bit, /Zp1: packed structs, /J: unsigned
# char), which only work when the header pins the calling convention and
# keeps layouts out of the interface.
#
# Each build runs in a folder of its own with only PREFIX/bin on Wine's path,
# under WINEDEBUG=warn+heap: a "mismatching heap" line (memory of one C
# runtime freed by another) fails the run, as does a missing store folder
# with the name outside ASCII that the program makes. Runs inside the Wine
# session of scripts/windows.sh (WINEPREFIX set).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage="usage: msvc-consumer.sh i686|x86_64 PREFIX WORK_DIR"
arch=${1:?$usage}
prefix=${2:?$usage}
work=${3:?$usage}
source_dir="$root/examples/msvc-consumer"
case "$arch" in
  i686) target=i686-pc-windows-msvc machine=i386 link_flags=(/safeseh) convention=/Gz ;;
  x86_64) target=x86_64-pc-windows-msvc machine=i386:x86-64 link_flags=() convention=/Gv ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
say() { echo "msvc-consumer ($arch): $*" >&2; }
# The folder that the program makes for its store (see main.c).
store_folder="Zoë-Données"

import_library="$prefix/lib/persistence.lib"
[[ -f "$import_library" ]] || { say "no $import_library"; exit 1; }
rm -rf "$work"
mkdir -p "$work"
llvm-dlltool -m "$machine" -d "$source_dir/ucrtbase.def" -l "$work/ucrtbase.lib"
# kernel32's functions are stdcall: on 32-bit their symbols carry @N, which
# the DLL's own names do not (-k); 64-bit has no such names.
if [[ "$arch" == i686 ]]; then
  llvm-dlltool -m "$machine" -k -d "$source_dir/kernel32.def" -l "$work/kernel32.lib"
else
  sed 's/@[0-9]*$//' "$source_dir/kernel32.def" >"$work/kernel32.def"
  llvm-dlltool -m "$machine" -d "$work/kernel32.def" -l "$work/kernel32.lib"
fi

# build NAME COMPILE...: compiles main.c with the given command and links it.
# The source comes after "--": in cl mode a path such as /work/... would
# otherwise be read as options.
build() {
  local name=$1
  shift
  mkdir -p "$work/$name"
  "$@" -- "$source_dir/main.c"
  lld-link /nologo /subsystem:console /entry:consumer_start /nodefaultlib "${link_flags[@]}" \
    /out:"$work/$name/msvc-consumer.exe" "$work/$name/main.obj" "$import_library" \
    "$work/ucrtbase.lib" "$work/kernel32.lib"
}
common=(-I "$prefix/include")
build default clang --target="$target" -ffreestanding -std=c99 -pedantic -Wall -Wextra -Werror \
  -O2 -fno-stack-protector "${common[@]}" -c -o "$work/default/main.obj"
build other-defaults clang --driver-mode=cl --target="$target" /nologo "$convention" /Zp1 /J /GS- /O2 /W3 /WX \
  /clang:-ffreestanding /clang:-std=c99 "${common[@]}" /c /Fo"$work/other-defaults/main.obj"

status=0
for name in default other-defaults; do
  run="$work/$name/run"
  mkdir -p "$run"
  exe="$work/$name/msvc-consumer.exe"
  file -b "$exe" | sed "s/^/msvc-consumer ($arch, $name): /" >&2
  result=0
  # wine-run.sh starts it again when Wine could not start it; the program's
  # output and Wine's heap warnings come out together.
  (cd "$run" && WINEPATH="Z:${prefix//\//\\}\\bin" WINEDEBUG=warn+heap \
    "$root/scripts/wine-run.sh" "$exe" >"$work/$name/out.txt") || result=$?
  grep -v "^[0-9a-f]*:warn:" "$work/$name/out.txt" || true
  if ((result != 0)); then
    say "$name: the program failed (exit $result)"
    tail -n 20 "$work/$name/out.txt" >&2
    status=1
  elif grep -q "mismatching heap" "$work/$name/out.txt"; then
    say "$name: memory freed by the wrong heap: $(grep -c 'mismatching heap' "$work/$name/out.txt") times"
    grep -m 5 "mismatching heap" "$work/$name/out.txt" >&2
    status=1
  elif [[ ! -f "$run/$store_folder/data.bin" ]]; then
    say "$name: no store in $run/$store_folder"
    status=1
  else
    say "$name: passed, no heap warning"
  fi
done
exit "$status"
