#!/usr/bin/env bash
# A layout goes with the toolchain it was traced with alone: where linux/ has
# only another C library's, configuring says none and why, and the static
# build links without it.
#   usage: layout-match.sh CMAKE SOURCE_DIR WORK_DIR CXX [CMAKE_CXX_FLAGS]
set -uo pipefail
cmake=$1 source=$2 work=$3 cxx=$4 flags=${5:-}
rm -rf "$work" && mkdir -p "$work/source" || exit 1
cp -R "$source"/{CMakeLists.txt,VERSION,cmake,src,linux,doc,tools} "$work/source/" || exit 1
for layout in "$work"/source/linux/layout-*.ld; do mv "$layout" "${layout%-glibc*}-glibc1.0.ld" || exit 1; done
out=$("$cmake" -S "$work/source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHELLO_STATIC=ON \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" 2>&1 | tr -s '\n ' ' ')
grep -q 'HELLO_LAYOUT: none, because no layout was traced with g++ [0-9]* and glibc [0-9]*\.[0-9]* ' <<<"$out" ||
  { echo "configuring did not say why no layout is used: $out" && exit 1; }
built=$("$cmake" --build "$work/build" 2>&1) || { echo "the static build does not link: $built" && exit 1; }
! grep -q 'hello_startup' "$work/build/hello.map" || { echo "another C library's layout was linked in" && exit 1; }
echo "only another C library's layout at hand, the build links with none and says why"
