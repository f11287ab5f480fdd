# shellcheck shell=bash
# shellcheck disable=SC2034 # variables for the parts that source it
# What the parts of packaging/build share (sourced).
fail() { echo "packaging/build: $*" >&2 && exit 1; }
out=${HELLO_OUT:?run the parts through packaging/build} work=$HELLO_WORK tree=$HELLO_TREE
libraries=$HELLO_LIBRARIES records=$HELLO_RECORDS
name=hello-$HELLO_VERSION version=$HELLO_VERSION debian_version=$HELLO_DEBIAN_VERSION debian_date=$HELLO_DEBIAN_DATE
native=$(dpkg --print-architecture)
release=$(. /etc/os-release && echo "$VERSION_CODENAME")
export SOURCE_DATE_EPOCH LC_ALL=C.UTF-8 TZ=UTC
umask 022
needs() { "$tree/tools/needs" "$@" || exit 1; }
targets() { "$tree/tools/table" "$tree/linux/targets.txt" "$@"; }

publish() {
  local file
  for file; do
    [[ ! -e $out/${file##*/} ]] || fail "two artefacts are called ${file##*/}"
    mv "$file" "$out/"
  done
}

# Archives hold nothing of who built them, nor when.
normalise() { # directory
  chmod -R u+rwX,go=rX "$1"
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}
tarball() { # normalised top directory
  tar -C "${1%/*}" --sort=name --format=gnu --owner=0 --group=0 --numeric-owner -cf - "${1##*/}" | gzip -9n >"$1.tar.gz"
}
zipfile() { # normalised top directory
  (cd "${1%/*}" && find "${1##*/}" | sort | zip -X -9 -q -@ "${1##*/}.zip")
}
