# Sourced by the scripts whose builds take minutes: progress_lines NAME reads a
# build's output (CMake with Ninja or Make, dpkg-buildpackage) on standard
# input and prints one short line per build step, "NAME: [N/M] compiling
# src/x.cpp", "NAME: [N/M] linking ...", "NAME: dh_auto_build", so that the
# terminal shows the work going on while the whole output goes to a log.
progress_lines() {
  local name=$1
  sed -Eun \
    -e "s#^(\\[ *[0-9]+(/[0-9]+|%)\\]) Building (C|CXX) object .*\\.dir/(.*)\\.o\$#$name: \\1 compiling \\4#p" \
    -e "s#^(\\[ *[0-9]+(/[0-9]+|%)\\]) .* -o [^ ]*\\.dir/([^ ]*)\\.o -c .*#$name: \\1 compiling \\3#p" \
    -e "s#^(\\[ *[0-9]+(/[0-9]+|%)\\]) Linking [A-Z+]* [a-z ]* ([^ ]+)\$#$name: \\1 linking \\3#p" \
    -e "s#^(\\[ *[0-9]+(/[0-9]+|%)\\]) : && .* -o ([^ ]+) .*#$name: \\1 linking \\3#p" \
    -e "s#^   (dh_[a-z_]+) .*#$name: \\1#p"
}
