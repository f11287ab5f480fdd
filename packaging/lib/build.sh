# shellcheck shell=bash
# shellcheck disable=SC2034 # variables for the scripts that source it
# What the parts of packaging/build share (sourced): where the artefacts go,
# the versions and dates they carry, and how one is published and archived.
# packaging/build sets the environment that this reads.

fail() { echo "packaging/build: $*" >&2 && exit 1; }
# Fails, naming the package, unless every program is there (as the checks'
# needs does).
needs() { # program:package...
  local tool
  for tool; do
    command -v "${tool%:*}" >/dev/null || fail "needs ${tool%:*}: apt-get install ${tool#*:}"
  done
}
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

# The libraries that a program of an architecture may load, as the
# Debian release that its row names has them: the C and C++ libraries, and
# libgcc_s, which the ARM programs need for the unwinder. They come from the
# machine's own release, or another (riscv64 is released from Debian 13
# on), read through an apt of its own beside the machine's: its own
# sources, package lists and cache, and no installed packages, from the
# archive that the machine's apt uses.
libraries=(libc6 libstdc++6 libgcc-s1)

# Downloads the libraries of the architectures given, and unpacks each
# package (dpkg-deb -R) into $work/libs/ARCH/NAME, once. A package whose
# documentation folder is a link to another package's of its source
# (libstdc++6's to gcc-12-base's) gets that folder in the link's place, for
# its copyright file. One apt run for each release and round: opening
# apt's lists of every architecture is what costs.
fetch_libraries() { # arch...
  local arch suite package doc round shared
  declare -A wanted=() suite_of=()
  while IFS=$'\t' read -r arch suite; do suite_of[$arch]=$suite; done < <("$tree/tools/targets" arch suite)
  for arch; do
    [[ ${suite_of[$arch]:-} ]] || fail "no row of linux/targets.txt is for $arch"
    for package in "${libraries[@]}"; do wanted[$arch/$package]=1; done
  done
  for round in libraries documentation; do
    download "${!wanted[@]}"
    wanted=()
    [[ $round == libraries ]] || break
    for doc in "$work"/libs/*/*/usr/share/doc/*; do
      [[ -L $doc ]] || continue
      arch=${doc#"$work"/libs/} arch=${arch%%/*}
      [[ -d $work/libs/$arch/$(basename "$(readlink "$doc")") ]] || wanted[$arch/$(basename "$(readlink "$doc")")]=1
    done
  done
  for doc in "$work"/libs/*/*/usr/share/doc/*; do
    [[ -L $doc ]] || continue
    arch=${doc#"$work"/libs/} arch=${arch%%/*}
    shared=$(basename "$(readlink "$doc")")
    rm "$doc" && cp -R "$work/libs/$arch/$shared/usr/share/doc/$shared" "$doc"
  done
}
download() { # arch/package...
  local item arch package suite log options
  declare -A by_suite=()
  for item; do
    arch=${item%%/*} package=${item#*/}
    [[ ! -d $work/libs/$arch/$package ]] || continue
    by_suite[${suite_of[$arch]}]+="$package:$arch "
  done
  rm -rf "$work/libs/download" && mkdir -p "$work/libs/download"
  for suite in "${!by_suite[@]}"; do
    options=()
    if [[ $suite != "$release" ]]; then
      other_apt "$suite"
      options=(-c "$work/apt-$suite/apt.conf")
    fi
    # shellcheck disable=SC2086 # a word each
    log=$(cd "$work/libs/download" && apt-get "${options[@]}" download -q ${by_suite[$suite]} 2>&1) ||
      fail "could not download ${by_suite[$suite]}from Debian $suite: $log" \
        "(apt knows a foreign architecture of the machine's release once dpkg does: dpkg --add-architecture ARCH && apt-get update)"
  done
  for item; do
    arch=${item%%/*} package=${item#*/}
    [[ ! -d $work/libs/$arch/$package ]] || continue
    mkdir -p "$work/libs/$arch"
    dpkg-deb -R "$work/libs/download/${package}_"*"_$arch.deb" "$work/libs/$arch/$package"
  done
}
# The apt of another Debian release (above), made once, its configuration
# in $work/apt-SUITE/apt.conf.
other_apt() { # suite
  local root=$work/apt-$1
  if [[ ! -f $root/apt.conf ]]; then
    rm -rf "$root" && mkdir -p "$root/lists/partial" "$root/cache/archives/partial"
    : >"$root/status"
    echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $("$tree/tools/debian-mirror") $1 main" \
      >"$root/sources.list"
    {
      echo "Dir::Etc::SourceList \"$root/sources.list\"; Dir::Etc::SourceParts \"/nonexistent\";"
      echo "Dir::State::Lists \"$root/lists\"; Dir::Cache \"$root/cache\"; Dir::State::status \"$root/status\";"
      echo "Acquire::Languages \"none\";"
      echo "#clear APT::Architectures;"
      "$tree/tools/targets" "suite=$1" arch | sed 's/.*/APT::Architectures:: "&";/'
    } >"$root/apt.conf.new"
    apt-get -q --error-on=any -c "$root/apt.conf.new" update >"$root.log" 2>&1 ||
      { cat "$root.log" >&2 && fail "could not read Debian $1's package lists"; }
    mv "$root/apt.conf.new" "$root/apt.conf"
  fi
}
