# shellcheck shell=bash
# jobs_end_with_script FOLDER: from here on, every job that the script
# starts is in a process group of its own, which ends with the script
# however it ends (INT, TERM and HUP end it); then FOLDER, the script's
# temporary folder, goes (sourced).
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
  rm -rf --one-file-system "$jobs_folder"
  exit "$status"
}
