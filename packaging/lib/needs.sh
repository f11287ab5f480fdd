# shellcheck shell=bash
# needs PROGRAM:PACKAGE...: fails the script that sources this, naming the
# package to install for each program that is missing, so that no part goes
# on without a tool, nor passes for want of one (sourced).
needs() {
  local tool missing='' script=${0%/*}
  for tool; do
    command -v "${tool%:*}" >/dev/null || missing+="${missing:+, }${tool%:*} (apt-get install ${tool#*:})"
  done
  [[ -z $missing ]] || { echo "${script##*/}/${0##*/}: needs $missing" >&2 && exit 1; }
}
