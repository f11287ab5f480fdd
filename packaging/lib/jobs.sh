# shellcheck shell=bash
# jobs_end_with_script FOLDER: from here on every job of the script is a
# process group of its own, which ends with the script however it ends (INT,
# TERM and HUP end it); then the release key's agent and FOLDER, the
# script's temporary folder, go (sourced). Long commands run as jobs (`run`),
# so that a signal is acted on at once.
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
