# shellcheck shell=bash
# shellcheck disable=SC2034 # variables for the scripts that source it
# What the parts of packaging/check share (sourced): the release folder and
# what it should hold, a work folder, and the helpers that report, compare
# and change files. A part prints "ok: ..." or "FAIL: ..." for each check,
# and ends with status 1 if any failed.

check=${0##*/} # the part, for its messages
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
dist=$top/build/dist
failed=0
fail() { echo "FAIL: $*" && failed=1; }
pass() { echo "ok: $*"; }
# Stops the part at once, for what leaves nothing to check.
stop() { echo "packaging/checks/$check: $*" >&2 && exit 1; }
# Ends the part, saying whether everything held.
finish() {
  ((failed == 0)) && echo "packaging/checks/$check: all as it should be"
  exit "$failed"
}
needs() { # program:package...
  local tool
  for tool; do
    command -v "${tool%:*}" >/dev/null || stop "needs ${tool%:*}: apt-get install ${tool#*:}"
  done
}
[[ -d $dist ]] || stop "no build/dist: run packaging/build first"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs a program and compares its standard output, byte for byte.
expect_output() { # what, the output (printf %b), command...
  local what=$1 want=$2 got
  shift 2
  got=$("$@" | od -An -c | tr -s ' ')
  want=$(printf '%b' "$want" | od -An -c | tr -s ' ')
  if [[ $got == "$want" ]]; then pass "$what prints${want}"; else fail "$what printed${got}, not${want}"; fi
}
# A copy of a file with its middle byte changed, for a check to refuse.
changed() { # file, copy
  local middle byte
  cp "$1" "$2"
  middle=$(($(stat -c %s "$2") / 2))
  byte=$(od -An -tu1 -j "$middle" -N 1 "$2" | tr -d ' ')
  # shellcheck disable=SC2059 # the format is the byte, in octal
  printf "\\$(printf %o $(((byte + 1) % 256)))" | dd of="$2" bs=1 seek="$middle" conv=notrunc status=none
}
# The rows of a notices folder's README: package, source package, version.
notices_rows() { awk 'found { print $1, $2, $3 } /^package / { found = 1 }' "$1/README" 2>/dev/null; }

# What there should be: the version, the commit that was built, and for
# each row of the table of targets its package, and its archive where its
# C library makes a static PIE.
version=$(sed -n 's/^ *VERSION \([0-9][0-9.]*\)$/\1/p' "$top/CMakeLists.txt")
revision=$(cat "$top/build/buildinfo/commit" 2>/dev/null || git -C "$top" rev-parse HEAD)
debian_version=$(dpkg-parsechangelog -l "$top/packaging/debian/changelog" -S Version)
native=$(dpkg --print-architecture)
# (And what readelf calls its machine, and its platform in an image index.)
declare -A debs statics machines platforms
while IFS=$'\t' read -r arch static archive machine oci; do
  debs[$arch]=hello-greeting_${debian_version}_$arch.deb
  [[ $static == no ]] || statics[$arch]=hello-$version-$archive
  machines[$arch]=$machine platforms[$oci]=$arch
done < <("$top/tools/targets" arch static archive machine oci)
windows=hello-$version-windows-x64
sources=hello-$version
image=hello-$version-oci
dsc=hello-greeting_$debian_version.dsc orig=hello-greeting_$version.orig.tar.gz
debian=hello-greeting_$debian_version.debian.tar.xz
# Signed when the releaser gives packaging/build a key, as CI does.
signed=${HELLO_SIGNING_KEY:+yes}
# The machine's own Debian archive, for every Debian system made here.
mirror=$("$top/tools/debian-mirror")

# lintian --pedantic on the files given: it must report nothing, and
# override nothing but the tags that ALLOWED (an extended regular
# expression matching "PACKAGE[ source]: TAG") lets through; each override
# says why in packaging/debian. One run for all, as most of lintian's time
# goes in starting up; where it reports something, one run for each, as its
# tags name the package but not its architecture. (A tag it reports has its
# level first, E: to X:; an overridden one O:.)
lint() { # allowed file...
  local allowed=$1 report file tags overridden unexpected
  shift
  report=$(lintian_report "$@")
  if [[ -z $(grep -E '^[EWIPX]: ' <<<"$report") ]]; then
    pass "lintian --pedantic: nothing in ${*##*/}"
  else
    for file; do
      tags=$(lintian_report "$file" | grep -E '^[EWIPX]: ' || :)
      [[ -z $tags ]] || fail "lintian: ${file##*/}:"$'\n'"$tags"
    done
  fi
  overridden=$(sed -n 's/^O: //p' <<<"$report" | sort -u)
  unexpected=$(grep -vE "^($allowed)( |\$)" <<<"$overridden" || :)
  [[ -z $unexpected ]] && pass "lintian overrides, for the reasons they give:"$'\n'"$overridden" ||
    fail "lintian overrides tags it should not:"$'\n'"$unexpected"
}
lintian_report() {
  lintian --pedantic --display-info --display-experimental --show-overrides --fail-on none "$@" 2>/dev/null ||
    echo "E: lintian could not check $*"
}

# A notices folder (packaging/archives/notices) names packages in its README
# and holds each one's copyright file and every licence text that the file
# refers to.
notices_complete() { # notices folder, what holds it
  local dir=$1 listed package licence
  listed=$(notices_rows "$dir" | cut -d' ' -f1)
  [[ $listed ]] || { fail "$2 has no notices of what is linked in" && return; }
  for package in $listed; do
    [[ -s $dir/$package/copyright ]] || fail "$2 lacks the copyright file of $package"
    for licence in $(grep -o '/usr/share/common-licenses/[A-Za-z0-9._+-]*[A-Za-z0-9]' "$dir/$package/copyright" | sort -u); do
      [[ -s $dir/common-licenses/${licence##*/} ]] || fail "$2 lacks ${licence##*/}, which $package's notice refers to"
    done
  done
  pass "$2 carries the notices of $(tr '\n' ',' <<<"$listed" | sed 's/,$//')"
}

# Makes a minimal Debian system from the machine's archive with mmdebstrap.
debian_system() { mmdebstrap --quiet "$@"; }
# For a foreign one: its /usr merged directly rather than by usrmerge,
# whose perl takes a fifth of its time under qemu; the system is the same.
merged_usr=--hook-dir=/usr/share/mmdebstrap/hooks/merged-usr
