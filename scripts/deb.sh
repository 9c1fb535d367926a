#!/usr/bin/env bash
# Builds the Debian packages of the library with Debian's own tools
# (dpkg-buildpackage and debhelper, from debian/) and checks them with
# lintian:
#
#   ./scripts/deb.sh [OUT_DIR]     (default build-deb)
#
# OUT_DIR receives libpersistence1, libpersistence-postgres1,
# libpersistence-dev and persist (with their -dbgsym packages), the .changes
# and .buildinfo files, build.log and lintian.txt. The packages are built
# from a copy of the working tree (without .git and build folders), without
# the test suite (DEB_BUILD_OPTIONS=nocheck) unless DEB_BUILD_OPTIONS says
# otherwise, with JOBS parallel jobs (default: all cores). Installs the deb
# profile of install-deps.sh first, and the test profile when the tests are
# built (run as root). Fails when the build fails
# or when lintian reports an error; its warnings are printed.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/progress.sh"
out=${1:-build-deb}
[[ "$out" = /* ]] || out="$root/$out"
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

"$root/scripts/install-deps.sh" deb
export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-nocheck} parallel=$jobs"
if [[ " $DEB_BUILD_OPTIONS " == *" nocheck "* ]]; then
  # Without the tests, their packages are not needed either.
  export DEB_BUILD_PROFILES=nocheck
else
  "$root/scripts/install-deps.sh" test
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/persistence-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
# dpkg-buildpackage writes the packages beside the source folder.
mkdir -p "$work/persistence" "$out"
tar -C "$root" --exclude=./.git --exclude='./build*' -cf - . | tar -C "$work/persistence" -xf -
rm -f "$out"/*.deb "$out"/*.ddeb "$out"/*.changes "$out"/*.buildinfo

log="$out/build.log"
echo "deb.sh: building the packages with $jobs jobs (output in $log)"
status=0
(cd "$work/persistence" && dpkg-buildpackage -b -us -uc) >"$log" 2>&1 </dev/null &
build=$!
tail -n +1 -f --pid="$build" "$log" | progress_lines deb.sh
wait "$build" || status=$?
if ((status != 0)); then
  tail -n 40 "$log" >&2
  echo "deb.sh: dpkg-buildpackage failed; the whole output is in $log" >&2
  exit 1
fi
mv "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$out"/
find "$work" -maxdepth 1 -name '*.ddeb' -exec mv {} "$out"/ \;

echo "deb.sh: lintian"
status=0
lintian --fail-on error --tag-display-limit 0 "$out"/*.changes >"$out/lintian.txt" 2>&1 || status=$?
sed 's/^/deb.sh: lintian: /' "$out/lintian.txt"
if ((status != 0)); then
  echo "deb.sh: lintian reported errors (above; also in $out/lintian.txt)" >&2
  exit 1
fi
echo "deb.sh: packages in $out:"
(cd "$out" && ls -1 ./*.deb | sed 's#^\./#  #')
