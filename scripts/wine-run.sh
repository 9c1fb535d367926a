#!/usr/bin/env bash
# Runs one Windows program under Wine; scripts/windows.sh makes it CTest's
# cross-compiling emulator.
#
# Wine 8 itself now and then dies of SIGSEGV while it runs a 32-bit program
# under load (seen about once in 25 runs of a test program, 12 at a time): the
# wine process is killed by the signal and no Windows exception is raised, so
# neither the program nor its test saw anything. And now and then, among the
# first programs started at once, Wine cannot start the program at all
# ("ShellExecuteEx failed: Internal error", seen once in a whole run of both
# architectures): the program never ran. Only such runs are started again, at
# most twice, with a line on standard error. Every other outcome, a failed
# test or a Windows exception in the program included, is returned as it is.
# The program's output (standard output and error together, as CTest keeps
# it) is passed on when the run ends.
set -uo pipefail

# Wine maps Windows file names to Unix ones through the locale's character
# set: the program runs in C.UTF-8 whatever the caller's locale, so that names
# outside ASCII can be made (scripts/windows.sh does the same).
export LC_ALL=C.UTF-8
unset LANGUAGE

output=$(mktemp)
trap 'rm -f "$output"' EXIT
status=0
for attempt in 1 2 3; do
  status=0
  wine "$@" >"$output" 2>&1 || status=$?
  cat "$output"
  if ((status == 128 + 11)); then
    echo "wine-run: wine died of SIGSEGV (attempt $attempt of 3): $*" >&2
  elif ((status != 0)) && grep -q "ShellExecuteEx failed" "$output" && ! grep -q "Running main()" "$output"; then
    echo "wine-run: wine could not start the program (attempt $attempt of 3): $*" >&2
  else
    exit "$status"
  fi
done
exit "$status"
