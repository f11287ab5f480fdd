# shellcheck shell=bash
# How a script's processes, keys and folders end with it (sourced).

# private_namespaces "$@", first: the script again, in PID and mount namespaces
# of its own, whose processes, and the tmpfs HELLO_KEYS where its keys are kept
# (where it has any), end with it however it ends, kill -9 too; INT, TERM and
# HUP end it at once.
private_namespaces() {
  [[ ! ${HELLO_KEYS:-} ]] || return 0
  local namespaces=(--mount --propagation private --pid --fork --kill-child --mount-proc) status=0
  ((EUID == 0)) || namespaces=(--user --map-root-user "${namespaces[@]}")
  HELLO_KEYS=$(mktemp -d /tmp/hello-keys.XXXXXX) # (short: gpg-agent's socket is there)
  export HELLO_KEYS
  # (unshare waits out INT and TERM: its child, the namespace's first process, is killed instead, and all with it.)
  trap 'kill -KILL "$inner" 2>/dev/null; rmdir "$HELLO_KEYS"; exit 129' HUP
  trap 'kill -KILL "$inner" 2>/dev/null; rmdir "$HELLO_KEYS"; exit 130' INT
  trap 'kill -KILL "$inner" 2>/dev/null; rmdir "$HELLO_KEYS"; exit 143' TERM
  setpriv --pdeathsig KILL unshare "${namespaces[@]}" sh -c '
    [ -z "${HELLO_SIGNING_KEY:-}" ] || mount -t tmpfs -o mode=0700,size=16m tmpfs "$HELLO_KEYS" && exec "$@"' sh "$0" "$@" &
  inner=$!
  wait "$inner" || status=$?
  rmdir "$HELLO_KEYS"
  exit "$status"
}

# on_exit_remove FOLDER: at the script's end, however it ends, every job it
# started is stopped, then the key's agent, then FOLDER goes.
on_exit_remove() {
  jobs_folder=$1
  set -m
  trap _on_exit EXIT
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
}
_on_exit() {
  local status=$? pid
  for pid in $(jobs -p); do kill -TERM -- "-$pid" 2>/dev/null || :; done
  wait 2>/dev/null || :
  ! declare -F openpgp_end >/dev/null || openpgp_end
  rm -rf --one-file-system "$jobs_folder"
  exit "$status"
}

# fail WHY: says why, as the script, and ends it.
fail() {
  local me=${0#./}
  echo "${me#"${HELLO_TREE:-}"/}: $*" >&2 && exit 1
}

# as_job COMMAND...: the command as a job of its own, so that a signal acts at once.
as_job() { "$@" & wait "$!"; }
