#!/usr/bin/env bash
# Builds every release artefact twice with dist/build, from two copies of the
# source in folders of different names and depths, and fails unless both
# builds give byte-identical files: executables, archives and packages.
#   usage: tests/check-reproducible.sh
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The copies have no .git, so the time stamp comes from here.
SOURCE_DATE_EPOCH=$(git -C "$source" log -1 --format=%ct)
export SOURCE_DATE_EPOCH

copies=("$work/a" "$work/elsewhere/b-longer-name")
for copy in "${copies[@]}"; do
  mkdir -p "$copy"
  tar -C "$source" --exclude=./build --exclude=./.git -cf - . | tar -C "$copy" -xf -
  (cd "$copy" && dist/build >/dev/null)
done

if diff -r "${copies[0]}/build/dist" "${copies[1]}/build/dist"; then
  echo "reproducible: the two builds are identical"
  cat "${copies[0]}/build/dist/SHA256SUMS"
else
  echo "not reproducible: the two builds differ (checksums of each below)"
  diff "${copies[0]}/build/dist/SHA256SUMS" "${copies[1]}/build/dist/SHA256SUMS" || true
  exit 1
fi
