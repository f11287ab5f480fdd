#!/usr/bin/env bash
# The static build with the linkers other than GNU ld: lld links it, leaving
# out the start-up layout (a GNU ld script) and saying so; gold cannot link a
# static PIE, and the configure must say that the linker is the cause.
#   usage: linkers.sh CMAKE SOURCE_DIR WORK_DIR CXX [CMAKE_CXX_FLAGS]
set -uo pipefail
cmake=$1 source=$2 work=$3 cxx=$4 flags=${5:-}
failed=0
configure() { # linker; prints the configure's output, its lines joined, as CMake wraps them
  local status
  "$cmake" -S "$source" -B "$work/$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHELLO_STATIC=ON \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fuse-ld=$1" \
    >"$work.log" 2>&1
  status=$?
  tr -s '\n ' ' ' <"$work.log"
  return "$status"
}
rm -rf "$work" && mkdir -p "$work"

out=$(configure lld) || { echo "lld: the configure failed:" && echo "$out" && exit 1; }
grep -q 'HELLO_STARTUP_ORDER: left out, as .*LLD' <<<"$out" ||
  { echo "lld: the configure did not say that the layout is left out" && failed=1; }
if ! built=$("$cmake" --build "$work/lld" 2>&1); then
  echo "lld: the static build does not link:" && echo "$built" && exit 1
fi
line=$("$work/lld/hello") && [[ $line == "Hello, World!" ]] ||
  { echo "lld: hello printed '$line'" && failed=1; }

if out=$(configure gold); then
  echo "gold: the configure passed, but gold cannot link a static PIE" && failed=1
elif ! grep -q 'the linker, GNU gold.*cannot link a static PIE' <<<"$out"; then
  echo "gold: the configure failed without naming the linker:" && echo "$out" && failed=1
fi

((failed == 0)) && echo "lld links the static build without the layout; gold is named as the cause"
exit "$failed"
