# Sourced by the scripts whose builds take minutes: progress_lines NAME [EVERY]
# reads a build's output (CMake with Ninja or Make, dpkg-buildpackage) on
# standard input and prints short lines of its steps, "NAME: [N/M] compiling
# src/x.cpp", "NAME: [N/M] linking ...", "NAME: dh_auto_build", so that the
# terminal shows the work going on while the whole output goes to a log. With
# EVERY, only every EVERY-th step of the build is shown, and its last.
progress_lines() {
  awk -v name="$1" -v every="${2:-1}" '
    function show(text) { print name ": " text; fflush() }
    /^   dh_[a-z_]+ / { show($1); next }
    match($0, /^\[ *[0-9]+(\/[0-9]+|%)\] /) {
      step = substr($0, 1, RLENGTH - 1)
      rest = substr($0, RLENGTH + 1)
      split(substr(step, 2), count, "/")
      n = count[1] + 0
      last = (count[2] != "" && n == count[2] + 0)
      if (n % every != 0 && !last) next
      if (match(rest, /^Building (C|CXX) object /) ||
          match(rest, / -o [^ ]*\.dir\/[^ ]*\.o -c /)) {
        object = rest
        sub(/^Building (C|CXX) object /, "", object)
        if (object == rest) { sub(/ -c .*/, "", object); sub(/.* -o /, "", object) }
        sub(/.*\.dir\//, "", object)
        sub(/\.o(bj)?$/, "", object)
        show(step " compiling " object)
      } else if (match(rest, /^Linking /)) {
        n = split(rest, words, " ")
        show(step " linking " words[n])
      } else if (match(rest, /^: && .* -o [^ ]+ /)) {
        target = rest
        sub(/^: && .* -o /, "", target)
        sub(/ .*/, "", target)
        show(step " linking " target)
      } else {
        show(step " " rest)
      }
    }'
}
