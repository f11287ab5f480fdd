# shellcheck shell=bash
# jobs_end_with_script FOLDER: every job ends with the script, however it ends,
# then the key's agent and FOLDER (sourced). `run` acts on a signal at once.
jobs_end_with_script() {
  jobs_folder=$1
  set -m
  trap _jobs_end EXIT
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
}
_jobs_end() {
  local status=$? pid
  for pid in $(jobs -p); do kill -TERM -- "-$pid" 2>/dev/null || :; done
  wait 2>/dev/null || :
  ! declare -F openpgp_end >/dev/null || openpgp_end
  rm -rf --one-file-system "$jobs_folder"
  exit "$status"
}
run() { "$@" & wait "$!"; }
