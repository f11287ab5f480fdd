# shellcheck shell=bash
# shellcheck disable=SC2034 # variables for the scripts that source it
# What the parts of packaging/build share (sourced): where the artefacts go,
# the versions and dates they carry, and how one is published and archived.
# packaging/build sets the environment that this reads.

fail() { echo "packaging/build: $*" >&2 && exit 1; }
# shellcheck source=packaging/lib/needs.sh
source "$(dirname "${BASH_SOURCE[0]}")/needs.sh"
out=${HELLO_OUT:?run the parts through packaging/build}
work=$HELLO_WORK  # kept between parts, for what they share
tree=$HELLO_TREE  # the commit's sources, unpacked
records=$HELLO_RECORDS # how it was built: the commit, each package's .buildinfo
name=hello-$HELLO_VERSION
version=$HELLO_VERSION debian_version=$HELLO_DEBIAN_VERSION debian_date=$HELLO_DEBIAN_DATE
export SOURCE_DATE_EPOCH LC_ALL=C.UTF-8 TZ=UTC
umask 022

# Moves finished artefacts into the release folder, never over another one.
publish() {
  local file
  for file; do
    [[ ! -e $out/${file##*/} ]] || fail "two artefacts are called ${file##*/}"
    mv "$file" "$out/"
  done
}

# Archives: members sorted by name, owned by root, stamped with the commit's
# time, and no modes or zip extra fields from whoever builds them.
stage() { # directory to normalise
  chmod -R u+rwX,go=rX "$1"
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}
tarball() { # staged top directory
  tar -C "${1%/*}" --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
    -cf - "${1##*/}" | gzip -9n >"$1.tar.gz"
}
zipfile() { # staged top directory
  (cd "${1%/*}" && find "${1##*/}" | sort | zip -X -9 -q -@ "${1##*/}.zip")
}

# The machine's architecture, and the release whose libraries its Debian
# packages depend on (a row of the table may name another).
native=$(dpkg --print-architecture)
release=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release)

# The libraries that a program of each architecture loads, downloaded
# from its row's Debian release and unpacked into $libraries/ARCH/PACKAGE
# (packaging/lib/libraries).
libraries=$HELLO_LIBRARIES
fetch_libraries() { "$tree/packaging/lib/libraries" "$libraries" "$@"; }
