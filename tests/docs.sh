#!/bin/sh
# The docs say what the tables say: the greeting and the diagnostics of the
# behaviour table's rows below, in README.md and in the manual page as
# mandoc renders it, and the architectures of each artefact of the targets'
# table in the README. Names each doc to bring up to date.
#   usage: docs.sh MANDOC
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
mandoc=${1:?usage: docs.sh MANDOC}
# (Lines joined, as either may wrap a text.)
joined() { tr -s ' \n' '  '; }
page=$("$mandoc" -T utf8 "$top/doc/hello.1" | sed 's/.\x08//g' | joined)
failed=0
for situation in file full reader-gone-sigpipe-ignored; do
  row=$("$top/tools/table" "$top/tests/behaviour.txt" "situation=$situation" stdout stderr line) || exit 1
  IFS=$(printf '\t') read -r out err line <<EOT
$row
EOT
  [ "$err" = - ] && shown=${out%\\n} || shown=${err%\\n}
  shown=${shown%\\r}
  for doc in README.md doc/hello.1; do
    text=$(joined <"$top/$doc")
    [ "$doc" = README.md ] || text=$page
    case $text in
    *"$shown"*) ;;
    *) echo "$doc does not show '$shown', which tests/behaviour.txt:$line ($situation) says: bring it up to date" && failed=1 ;;
    esac
  done
done
# The README's table of artefacts names the architectures of linux/targets.txt.
for kind in "Debian package:arch!=-" "static archive:static=yes" "container image:image!=-"; do
  want=$("$top/tools/table" "$top/linux/targets.txt" "${kind#*:}" arch | xargs)
  shown=$(grep "^| ${kind%%:*}" "$top/README.md" | cut -d'|' -f3 | xargs)
  [ "$shown" = "$want" ] ||
    { echo "README.md's ${kind%%:*} row names '$shown', where linux/targets.txt has '$want'" && failed=1; }
done
[ "$failed" = 0 ] && echo "README.md and doc/hello.1 say what tests/behaviour.txt and linux/targets.txt say"
exit "$failed"
