# shellcheck shell=bash
# shellcheck disable=SC2034 # variables for the parts that source it
# What the parts of packaging/build share (sourced).
# shellcheck source=packaging/lib/jobs.sh
source "${BASH_SOURCE[0]%/*}/jobs.sh"
out=${HELLO_OUT:?run the parts through packaging/build} work=$HELLO_WORK tree=$HELLO_TREE
libraries=$HELLO_LIBRARIES records=$HELLO_RECORDS
name=hello-$HELLO_VERSION version=$HELLO_VERSION debian_version=$HELLO_DEBIAN_VERSION debian_date=$HELLO_DEBIAN_DATE
native=$(dpkg --print-architecture)
release=$(. /etc/os-release && echo "$VERSION_CODENAME")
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
tar_of() { # directory [entry...]: the entries (all, where none are named) to standard output
  local dir=$1 && shift
  (cd "$dir" && { (($#)) && printf '%s\0' "$@" || find . -mindepth 1 -maxdepth 1 -printf '%P\0'; } | sort -z |
    tar --null -T - --sort=name --format=gnu --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" -cf -)
}
tarball() { # normalised top directory
  tar_of "${1%/*}" "${1##*/}" | gzip -9n >"$1.tar.gz"
}
zipfile() { # normalised top directory
  (cd "${1%/*}" && find "${1##*/}" | sort | zip -X -9 -q -@ "${1##*/}.zip")
}
