#!/bin/sh
# Builds the wrapper's consumer with Clang on libc++ against the built shared
# library (which is on libstdc++) and runs it.
#   libcxx_consumer.sh CLANG++ SOURCE INCLUDE_DIR LIBRARY OUT [FLAGS]
# FLAGS: the build's own compiler flags (a sanitizer build's, say), split at
# blanks.
set -eu
cxx=$1 source=$2 include=$3 library=$4 out=$5 flags=${6:-}
# shellcheck disable=SC2086
"$cxx" -std=c++17 -stdlib=libc++ -Wall -Wextra -Wpedantic -Werror $flags -I"$include" "$source" \
  "$library" -Wl,-rpath,"$(dirname "$library")" -o "$out"
if ! ldd "$out" | grep -q 'libc++\.so'; then
  echo "libcxx_consumer.sh: $out is not linked with libc++" >&2
  exit 1
fi
exec "$out"
