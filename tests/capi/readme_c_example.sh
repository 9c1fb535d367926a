#!/bin/sh
# Builds the README's C example ("The C interface") as strict C99 against the
# built library and runs it in an empty folder: it must print 7.
#   readme_c_example.sh CC README INCLUDE_DIR LIBRARY WORK_DIR [FLAGS]
set -eu
cc=$1 readme=$2 include=$3 library=$4 work=$5 flags=${6:-}
rm -rf "$work"
mkdir -p "$work/run"
awk '/^## The C interface/ {s=1} s && /^```c$/ {c=1; next} c && /^```$/ {exit} c' "$readme" >"$work/app.c"
[ -s "$work/app.c" ] || { echo "readme_c_example.sh: no C example in $readme" >&2; exit 1; }
# shellcheck disable=SC2086
"$cc" -std=c99 -Wall -Wextra -pedantic -Werror -I"$include" "$work/app.c" "$library" \
  -Wl,-rpath,"$(dirname "$library")" $flags -o "$work/app"
printed=$(cd "$work/run" && "$work/app")
[ "$printed" = "7" ] || { echo "readme_c_example.sh: printed '$printed', not 7" >&2; exit 1; }
[ -f "$work/run/data.bin" ] || { echo "readme_c_example.sh: no data.bin left" >&2; exit 1; }
echo "readme_c_example.sh: the README's C example printed 7"
