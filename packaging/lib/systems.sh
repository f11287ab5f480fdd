# shellcheck shell=bash
# shellcheck disable=SC2154 # top, the sourcing script's
# The Debian systems that packaging/checks/systems installs the packages
# into (sourced; $top is the top of the tree): which they are, each made
# once with mmdebstrap into build/systems/ before it is needed, and how a
# command runs in one.

systems_dir=$top/build/systems
# The systems, from the systems column of the table: suite, architecture,
# how the package arrives.
systems=()
while IFS=$'\t' read -r arch list; do
  [[ $list == - ]] || for system in $list; do systems+=("${system%%:*} $arch ${system#*:}"); done
done < <("$top/tools/targets" arch systems)

# mmdebstrap's options for a system: man-db in the machine's own (only
# there is the manual page looked for: it is the same file everywhere),
# and for a foreign one /usr merged directly rather than by usrmerge,
# whose perl takes a fifth of its time under qemu; the system is the same.
# apt's lists are kept, for apt to install from the archive later.
system_options() { # suite arch how
  local options=(--variant=apt --skip=cleanup/apt/lists --architectures="$2")
  if [[ $2 == $(dpkg --print-architecture) ]]; then
    [[ $3 == refused ]] || options+=(--include=man-db)
  else
    options+=(--hook-dir=/usr/share/mmdebstrap/hooks/merged-usr)
  fi
  printf '%s\n' "${options[@]}"
}

# Makes every system that is not made yet, side by side, into
# build/systems/SUITE-ARCH, holding the lock on build/systems meanwhile;
# the logs in build/systems/SUITE-ARCH.log. A system that could not be made
# is tried once more (a download that failed midway fails the whole
# mmdebstrap), and it fails if that could not either. (What a check that
# was stopped left, SUITE-ARCH.used, goes.)
prepare_systems() {
  local row suite arch how mirror pids=() failed=0 pid attempt
  mkdir -p "$systems_dir"
  exec 9>"$systems_dir/.lock"
  flock 9
  rm -rf "$systems_dir"/*.used "$systems_dir"/*.part
  mirror=$("$top/tools/debian-mirror")
  for row in "${systems[@]}"; do
    read -r suite arch how <<<"$row"
    [[ ! -d $systems_dir/$suite-$arch ]] || continue
    (
      SECONDS=0
      mapfile -t options < <(system_options "$suite" "$arch" "$how")
      for attempt in 1 2; do
        rm -rf "$systems_dir/$suite-$arch.part"
        if mmdebstrap --quiet "${options[@]}" "$suite" "$systems_dir/$suite-$arch.part" "deb $mirror $suite main"; then
          mv "$systems_dir/$suite-$arch.part" "$systems_dir/$suite-$arch"
          echo "took: $suite-$arch made in $SECONDS s"
          exit 0
        fi
        echo "mmdebstrap failed for $suite-$arch (attempt $attempt of 2)"
      done
      exit 1
    ) >"$systems_dir/$suite-$arch.log" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  flock -u 9
  return "$failed"
}

# Runs a command in a system as its users' commands run: with /proc and
# /sys, in a mount namespace of its own, so that nothing mounted for it
# outlives it.
in_system() { # dir command...
  unshare --mount --propagation private sh -c 'root=$1 && shift &&
    mount -t proc proc "$root/proc" && mount --rbind /sys "$root/sys" && exec chroot "$root" "$@"' sh "$@"
}
