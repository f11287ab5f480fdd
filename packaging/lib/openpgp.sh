# shellcheck shell=bash
# Signing with the releaser's OpenPGP key (sourced). The key is never the
# tree's: a file holds it (the signing subkey alone will do), and where it
# has a passphrase, another file holds that, never a command line.

# Imports the secret key of FILE into a keyring of its own in DIR/gnupg (a
# 0700 folder that the caller removes on every exit path), and sets signer
# to its fingerprint. The passphrase file is HELLO_SIGNING_PASSPHRASE_FILE
# unless one is given.
openpgp_use() { # file dir [passphrase-file]
  local log
  openpgp_home=$2/gnupg
  export GNUPGHOME=$openpgp_home
  mkdir -m 700 "$GNUPGHOME"
  echo 'trust-model always' >"$GNUPGHOME/gpg.conf" # signing only: no trust database to keep
  openpgp_passphrase=(--pinentry-mode loopback)
  [[ ! ${3:-${HELLO_SIGNING_PASSPHRASE_FILE:-}} ]] ||
    openpgp_passphrase+=(--passphrase-file "${3:-$HELLO_SIGNING_PASSPHRASE_FILE}")
  log=$(gpg --batch --quiet "${openpgp_passphrase[@]}" --import "$1" 2>&1) ||
    { echo "could not read the signing key $1: $log" >&2 && return 1; }
  signer=$(gpg --batch --with-colons --list-secret-keys | awk -F: '$1 == "fpr" { print $10; exit }')
  [[ $signer ]] || { echo "$1 holds no secret key" >&2 && return 1; }
}
# gpg, signing as signer with the passphrase (openpgp_use first).
openpgp_sign() { gpg --batch --quiet "${openpgp_passphrase[@]}" --local-user "$signer" "$@"; }
# Ends the keyring's agent, which would outlive its folder (the caller's
# exit trap, before it removes the folder).
openpgp_end() { [[ ! ${openpgp_home:-} ]] || GNUPGHOME=$openpgp_home gpgconf --kill gpg-agent 2>/dev/null || :; }
