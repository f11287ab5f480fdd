# shellcheck shell=bash
# checkout_safe: refuses a checkout whose path the tools cannot be given, or
# whose build/ someone else could change (sourced, at the top of the tree):
# each folder is looked at before anything is made in it.
checkout_safe() {
  local here dir
  here=$(pwd -P)
  [[ $here =~ ^[A-Za-z0-9\ ._+/@~,-]+$ ]] ||
    { echo "${0#./}: the checkout's path, $here, holds a character the tools cannot be given: clone it elsewhere" >&2 && exit 1; }
  for dir in . build build/dist; do
    [[ $dir == . || -e $dir || -L $dir ]] || mkdir -m 755 "$dir" 2>/dev/null || :
    [[ ! -L $dir && -O $dir && $(find "$dir" -maxdepth 0 -perm /022) == "" ]] ||
      { echo "${0#./}: someone else could change what is built here: $dir must be no link, your own, and not" \
        "writable by group or others" >&2 && exit 1; }
  done
  [[ -z $(find build build/dist -mindepth 1 -maxdepth 1 \( -type l -o ! -user "$EUID" -o -perm /022 \) -print -quit) ]] ||
    { echo "${0#./}: someone else could change what is built here: what build/ and build/dist hold must each be" \
      "no link, your own, and not writable by group or others" >&2 && exit 1; }
}
