# shellcheck shell=bash
# checkout_safe: refuses to work in a checkout that others could change the
# work of (sourced, run from the top of the tree). Its path reaches the
# tools' own files and command lines (make, apt's sources, mmdebstrap's
# hooks), so it may hold only letters, digits, spaces and . _ + - / @ ~ ,
# and its build/ (made here if need be) and what is directly in it must not
# be writable by group or others, who could change what is built or signed
# there.
checkout_safe() {
  local here script=${0%/*}
  script=${script##*/}/${0##*/}
  here=$(pwd -P)
  [[ $here =~ ^[A-Za-z0-9\ ._+/@~,-]+$ ]] || {
    echo "$script: the checkout's path, $here, holds a character that cannot be passed to the tools" \
      "safely (only letters, digits, spaces and . _ + - / @ ~ , can): clone it elsewhere" >&2 && exit 1
  }
  mkdir -p build
  local writable
  writable=$(find build -maxdepth 1 -perm /022 ! -type l -printf "%p ")
  writable=${writable% }
  [[ -z $writable ]] || {
    echo "$script: group or others may write $writable, and so change what is built there: chmod -R go-w build" >&2 &&
      exit 1
  }
}
