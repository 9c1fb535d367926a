#!/usr/bin/env bash
# Runs one Windows program under Wine; scripts/windows.sh makes it CTest's
# cross-compiling emulator.
#
# Wine 8 itself now and then dies of SIGSEGV while it runs a 32-bit program
# under load (seen about once in 25 runs of a test program, 12 at a time): the
# wine process is killed by the signal and no Windows exception is raised, so
# neither the program nor its test saw anything. Only such a run is started
# again, at most twice, with a line on standard error. Every other outcome,
# a failed test or a Windows exception in the program included, is returned
# as it is.
set -uo pipefail

# Wine maps Windows file names to Unix ones through the locale's character
# set: the program runs in C.UTF-8 whatever the caller's locale, so that names
# outside ASCII can be made (scripts/windows.sh does the same).
export LC_ALL=C.UTF-8
unset LANGUAGE

status=0
for attempt in 1 2 3; do
  status=0
  wine "$@" || status=$?
  ((status == 128 + 11)) || exit "$status"
  echo "wine-run: wine died of SIGSEGV (attempt $attempt of 3): $*" >&2
done
exit "$status"
