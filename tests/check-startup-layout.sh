#!/usr/bin/env bash
# Fails when the start-up layout no longer takes effect. The linker passes
# over, without a word, every section that the layout names and the link no
# longer has (as after a C library update), and start-up spreads out again.
#   usage: check-startup-layout.sh LAYOUT.ld LINK.map
set -euo pipefail
layout=${1:?usage: check-startup-layout.sh LAYOUT.ld LINK.map}
map=${2:?usage: check-startup-layout.sh LAYOUT.ld LINK.map}

named=$(grep -cE '^[[:space:]]+\*' "$layout")
# In the map, each of the layout's patterns is followed by the input sections
# it matched: one followed straight by the next pattern, or by the end of its
# output section, matched nothing.
# Prints the count of patterns found, then each one that matched nothing.
found=$(awk '
  function close_pattern() { if (pattern != "" && !matched) print pattern }
  /^\.[^ ]*\.hello_startup/ { inside = 1; next }
  /^[^ ]/ { if (inside) close_pattern(); inside = 0; pattern = ""; next }
  !inside || /^ \*fill\*/ { next }
  /^ \*/ { close_pattern(); pattern = $1; matched = 0; placed++; next }
  /^ [.A-Za-z_]/ { matched = 1 }
  END { if (inside) close_pattern(); print "placed", placed + 0 }
' "$map")
placed=$(sed -n 's/^placed //p' <<<"$found")
stale=$(grep -v '^placed ' <<<"$found" || true)
text=$(awk '/^\.text\.hello_startup/ { getline; print $2; exit }' "$map")

if ((placed != named)) || [[ $stale ]]; then
  echo "the start-up layout is stale: of the $named sections that $layout names," \
    "$((named - placed)) are not in the link at all and $(grep -c . <<<"$stale") matched nothing:"
  head -n 10 <<<"$stale"
  echo "Regenerate it with: bench/order-startup"
  exit 1
fi
echo "the start-up layout places all $named sections it names (start-up code: $((${text:-0})) bytes)"
