#!/usr/bin/env bash
# Fails, naming what is missing, unless an ELF executable carries the
# hardening the build promises.
#   usage: check-hardening.sh READELF EXECUTABLE [static]
set -euo pipefail
readelf=$1 executable=$2 static=${3:-}

header=$("$readelf" -hW "$executable")
segments=$("$readelf" -lW "$executable")
dynamic=$("$readelf" -dW "$executable")

missing=()
grep -Eq 'Type:[[:space:]]+DYN' <<<"$header" || missing+=("PIE: the ELF type is not DYN")
grep -Eq '^[[:space:]]*GNU_RELRO[[:space:]]' <<<"$segments" || missing+=("RELRO: no GNU_RELRO segment")
grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*[[:space:]]NOW' <<<"$dynamic" ||
  missing+=("immediate binding: no BIND_NOW flag")
if ! stack=$(grep -E '^[[:space:]]*GNU_STACK[[:space:]]' <<<"$segments"); then
  missing+=("non-executable stack: no GNU_STACK segment, so the stack is executable")
elif grep -Eq '[[:space:]]RWE[[:space:]]' <<<"$stack"; then
  missing+=("non-executable stack: GNU_STACK is RWE")
fi
if [[ $static == static ]]; then
  if libraries=$(grep -E '\(NEEDED\)' <<<"$dynamic"); then
    missing+=("static link: it needs shared libraries:"$'\n'"$libraries")
  fi
  grep -Eq '^[[:space:]]*INTERP[[:space:]]' <<<"$segments" && missing+=("static link: it asks for a dynamic loader")
fi

if ((${#missing[@]})); then
  printf '%s lacks:\n' "$executable"
  printf '  %s\n' "${missing[@]}"
  exit 1
fi
echo "$executable: PIE, full RELRO, non-executable stack${static:+, no shared libraries}"
