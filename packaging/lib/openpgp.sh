# shellcheck shell=bash
# The release's keys (sourced): files the environment names, never the tree's,
# in HELLO_SIGNING_* and HELLO_AUTHENTICODE_* (doc/releasing.md lists them).

# keys_resolve: absolute paths, before the caller changes folder.
keys_resolve() {
  local variable path
  for variable in "${!HELLO_SIGNING_@}" "${!HELLO_AUTHENTICODE_@}"; do
    [[ ${!variable:-} && $variable != HELLO_SIGNING_FINGERPRINT ]] || continue
    path=$(realpath -e -- "${!variable}") || { echo "${0#./}: $variable names no file: ${!variable}" >&2 && exit 1; }
    export "$variable=$path"
  done
}

# openpgp_use: the key in a keyring on the tmpfs that ends with the script
# (HELLO_KEYS, private_namespaces'), and signer; the file holds its secret alone
# (a primary key may be a stub, as --export-secret-subkeys leaves it).
openpgp_use() {
  local log secrets
  signer=${HELLO_SIGNING_FINGERPRINT:-}
  signer=${signer^^}
  [[ $signer =~ ^[0-9A-F]{40}$ ]] ||
    { echo "name the key that signs: HELLO_SIGNING_FINGERPRINT, its 40 hex digits" >&2 && return 1; }
  secrets=$(gpg --batch --list-packets "$HELLO_SIGNING_KEY" 2>/dev/null | awk '
    /^:secret (sub )?key packet:/ { secret = 1; stub = 0; next }
    /^:/ { secret = 0 }
    secret && /gnu-dummy S2K/ { stub = 1 }
    secret && $1 == "keyid:" { if (!stub) print $2; secret = 0 }' | xargs)
  [[ $secrets == "${signer: -16}" ]] ||
    { echo "$HELLO_SIGNING_KEY must hold the secret of $signer alone; it holds those of: ${secrets:-none}" >&2 && return 1; }
  [[ ${HELLO_KEYS:-} ]] || { echo "sign only in private_namespaces, whose keys end with it" >&2 && return 1; }
  openpgp_home=$(mktemp -d "$HELLO_KEYS/gnupg.XXXXXX")
  export GNUPGHOME=$openpgp_home
  echo 'trust-model always' >"$GNUPGHOME/gpg.conf" # it signs only: no trust database to keep
  openpgp_options=(--batch --quiet --pinentry-mode loopback)
  [[ ! ${HELLO_SIGNING_PASSPHRASE_FILE:-} ]] || openpgp_options+=(--passphrase-file "$HELLO_SIGNING_PASSPHRASE_FILE")
  log=$(gpg "${openpgp_options[@]}" --import "$HELLO_SIGNING_KEY" 2>&1) ||
    { echo "could not read the signing key $HELLO_SIGNING_KEY: $log" >&2 && return 1; }
}
# (The ! keeps gpg from another subkey.)
openpgp_sign() { gpg "${openpgp_options[@]}" --local-user "$signer!" "$@"; }
openpgp_primary() { gpg --batch --show-keys --with-colons "$1" 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }'; }
# The keyring's agent would outlive its folder.
openpgp_end() { [[ ! ${openpgp_home:-} ]] || GNUPGHOME=$openpgp_home gpgconf --kill gpg-agent 2>/dev/null || :; }
