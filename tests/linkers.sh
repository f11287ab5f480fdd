#!/usr/bin/env bash
# The static build with a linker other than GNU ld: lld links it, leaving out
# the start-up layout (a GNU ld script) and saying so; gold cannot link a
# static PIE, and the configure must name the linker as the cause.
#   usage: linkers.sh lld|gold CMAKE SOURCE_DIR WORK_DIR CXX [CMAKE_CXX_FLAGS]
set -uo pipefail
linker=$1 cmake=$2 source=$3 work=$4 cxx=$5 flags=${6:-}
rm -rf "$work" && mkdir -p "$work"
# (Its output's lines joined, as CMake wraps its messages.)
out=$("$cmake" -S "$source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHELLO_STATIC=ON \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fuse-ld=$linker" 2>&1 | tr -s '\n ' ' ')
status=${PIPESTATUS[0]}
if [[ $linker == gold ]]; then
  ((status != 0)) || { echo "gold: the configure passed, but gold cannot link a static PIE" && exit 1; }
  grep -q 'the linker, GNU gold.*cannot link a static PIE' <<<"$out" ||
    { echo "gold: the configure failed without naming the linker: $out" && exit 1; }
  echo "gold is named as the reason the static build cannot link" && exit 0
fi
((status == 0)) || { echo "lld: the configure failed: $out" && exit 1; }
grep -q 'HELLO_LAYOUT: none, because .*LLD' <<<"$out" ||
  { echo "lld: the configure did not say that the layout is left out: $out" && exit 1; }
built=$("$cmake" --build "$work/build" 2>&1) || { echo "lld: the static build does not link: $built" && exit 1; }
line=$("$work/build/hello") && [[ $line == "Hello, World!" ]] || { echo "lld: hello printed '$line'" && exit 1; }
echo "lld links the static build without the layout"
