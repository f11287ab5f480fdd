#!/usr/bin/env bash
# Fails, naming what is missing, unless an ELF executable carries the
# hardening that the linker gives it, and the object file of main the marks
# that the compiler's hardening leaves. With --control-flow FLAG, main.o must
# carry the mark of that flag and the executable must not: Debian 12's C
# library start-up files lack it, and the linker keeps only what every input
# has, so the docs say that no executable carries it, and this holds it to
# that. --fortified
# without --object reads the calls from a dynamically linked executable's
# imports instead (a packaged program, whose object files are gone).
#   usage: hardening.sh --readelf READELF --link static|dynamic [--object MAIN.o]
#            [--control-flow FLAG] [--fortified] EXECUTABLE
set -euo pipefail
readelf=readelf link='' object='' control_flow='' fortified=''
while (($# > 1)); do
  case $1 in
  --readelf) readelf=$2 && shift 2 ;;
  --object) object=$2 && shift 2 ;;
  --control-flow) control_flow=$2 && shift 2 ;;
  --link) link=$2 && shift 2 ;;
  --fortified) fortified=yes && shift ;;
  '') shift ;; # what a generator expression left empty
  *) echo "hardening.sh: unknown option $1" >&2 && exit 2 ;;
  esac
done
executable=${1:?usage: hardening.sh [options] EXECUTABLE}
[[ $link == static || $link == dynamic ]] || { echo "hardening.sh: --link static or dynamic" >&2 && exit 2; }

# Each listing is read whole before it is searched: grep -q stops at its
# match, and a readelf still writing into the pipe would die of SIGPIPE,
# which pipefail takes for a failed check.
header=$("$readelf" -hW "$executable")
segments=$("$readelf" -lW "$executable")
dynamic=$("$readelf" -dW "$executable")
executable_notes=$("$readelf" -nW "$executable")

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
interpreter=$(grep -E '^[[:space:]]*INTERP[[:space:]]' <<<"$segments" || true)
if [[ $link == static ]]; then
  if libraries=$(grep -E '\(NEEDED\)' <<<"$dynamic"); then
    missing+=("static link: it needs shared libraries:"$'\n'"$libraries")
  fi
  [[ -z $interpreter ]] || missing+=("static link: it asks for a dynamic loader")
else
  [[ $interpreter ]] || missing+=("dynamic link: it asks for no dynamic loader, so it is linked statically")
fi

# The compiler's marks: a property note for control-flow protection, and
# calls to the checking variants of the C library's functions.
case $control_flow in
-fcf-protection) mark='x86 feature: IBT, SHSTK' ;;
-mbranch-protection=standard) mark='AArch64 feature: BTI, PAC' ;;
'') mark='' ;;
*) echo "hardening.sh: no mark known for $control_flow" >&2 && exit 2 ;;
esac
if [[ $object ]]; then
  notes=$("$readelf" -nW "$object")
  symbols=$("$readelf" -sW "$object")
  if [[ $mark ]] && ! grep -q "$mark" <<<"$notes"; then
    missing+=("control-flow protection: $object has no '$mark' property ($control_flow)")
  fi
  if [[ $fortified ]] && ! grep -Eq '[[:space:]]UND[[:space:]]+__fprintf_chk$' <<<"$symbols"; then
    missing+=("fortified calls: $object calls fprintf, not __fprintf_chk (_FORTIFY_SOURCE)")
  fi
elif [[ $fortified ]]; then
  [[ $link == dynamic ]] || { echo "hardening.sh: --fortified needs --object in a static link" >&2 && exit 2; }
  imports=$("$readelf" --dyn-syms -W "$executable")
  grep -Eq '[[:space:]]UND[[:space:]]+__fprintf_chk(@|$)' <<<"$imports" ||
    missing+=("fortified calls: it imports fprintf, not __fprintf_chk (_FORTIFY_SOURCE)")
fi
if [[ $mark ]] && grep -q "$mark" <<<"$executable_notes"; then
  missing+=("control-flow protection: the executable now carries '$mark', which" \
    "doc/building.md and cmake/hardening.cmake say the link drops: bring both up to date")
fi

if ((${#missing[@]})); then
  printf '%s fails the hardening check:\n' "$executable"
  printf '  %s\n' "${missing[@]}"
  exit 1
fi
echo "$executable: $link PIE, full RELRO, non-executable stack\
${control_flow:+, the control-flow marks of $control_flow in main.o (the link drops them, as expected)}\
${fortified:+, fortified calls}"
