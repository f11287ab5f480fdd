#!/usr/bin/env bash
# Builds hello twice with each preset named (default: release), from two
# copies of the source in folders of different names and depths, and fails
# unless both builds give byte-identical executables.
#   usage: tests/check-reproducible.sh [PRESET...]
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(($#)) || set -- release

copies=("$work/a" "$work/elsewhere/b-longer-name")
status=0
for preset in "$@"; do
  built=()
  for copy in "${copies[@]}"; do
    mkdir -p "$copy"
    tar -C "$source" --exclude=./build --exclude=./.git -cf - . | tar -C "$copy" -xf -
    # Only the program: the tests would need more than this check does.
    (cd "$copy" &&
      cmake --preset "$preset" -DHELLO_BUILD_TESTS=OFF >/dev/null &&
      cmake --build --preset "$preset" --target hello >/dev/null)
    for name in hello hello.exe; do
      if [[ -f $copy/build/$preset/$name ]]; then
        built+=("$copy/build/$preset/$name")
      fi
    done
  done
  sha256sum "${built[@]}"
  if cmp "${built[@]}"; then
    echo "$preset: identical"
  else
    echo "$preset: the two builds differ"
    status=1
  fi
done
exit "$status"
