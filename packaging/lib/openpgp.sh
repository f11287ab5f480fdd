# shellcheck shell=bash
# Signing with the releaser's OpenPGP key (sourced). The key is never the
# tree's: a file holds it (the signing subkey alone will do), and where it
# has a passphrase, another file holds that, never a command line. The key
# that signs is the one named, HELLO_SIGNING_FINGERPRINT, never merely the
# first one in the file.

# Imports the secret key of FILE into a keyring of its own in DIR/gnupg (a
# 0700 folder that the caller removes on every exit path), and sets signer
# to the fingerprint that signs. FILE must hold the secret of that key or
# subkey and of no other (a subkey's primary key may be there as the stub
# that gpg --export-secret-subkeys leaves). The fingerprint is
# HELLO_SIGNING_FINGERPRINT and the passphrase file
# HELLO_SIGNING_PASSPHRASE_FILE unless they are given.
openpgp_use() { # file dir [fingerprint [passphrase-file]]
  local log secrets
  signer=${3:-${HELLO_SIGNING_FINGERPRINT:-}}
  signer=${signer^^}
  [[ $signer =~ ^[0-9A-F]{40}$ ]] ||
    { echo "name the key that signs: HELLO_SIGNING_FINGERPRINT, its 40 hex digits (gpg --list-secret-keys --with-subkey-fingerprints)" >&2 && return 1; }
  openpgp_home=$2/gnupg
  export GNUPGHOME=$openpgp_home
  mkdir -m 700 "$GNUPGHOME"
  echo 'trust-model always' >"$GNUPGHOME/gpg.conf" # signing only: no trust database to keep
  openpgp_passphrase=(--pinentry-mode loopback)
  [[ ! ${4:-${HELLO_SIGNING_PASSPHRASE_FILE:-}} ]] ||
    openpgp_passphrase+=(--passphrase-file "${4:-$HELLO_SIGNING_PASSPHRASE_FILE}")
  log=$(gpg --batch --quiet "${openpgp_passphrase[@]}" --import "$1" 2>&1) ||
    { echo "could not read the signing key $1: $log" >&2 && return 1; }
  # The keys and subkeys whose secret is here: a sec or ssb record whose
  # token field is not #, a stub's, and the fingerprint after it.
  secrets=$(gpg --batch --with-colons --with-subkey-fingerprints --list-secret-keys |
    awk -F: '$1 == "sec" || $1 == "ssb" { secret = $15 != "#"; next } $1 == "fpr" && secret { print $10; secret = 0 }' | sort -u)
  [[ $secrets == "$signer" ]] ||
    { echo "$1 must hold the secret of $signer alone; it holds those of:" $secrets >&2 && return 1; }
}
# gpg, signing with that key and no other (the ! keeps gpg from choosing
# another subkey of it) and its passphrase (openpgp_use first).
openpgp_sign() { gpg --batch --quiet "${openpgp_passphrase[@]}" --local-user "$signer!" "$@"; }
# Ends the keyring's agent, which would outlive its folder (the caller's
# exit trap, before it removes the folder).
openpgp_end() { [[ ! ${openpgp_home:-} ]] || GNUPGHOME=$openpgp_home gpgconf --kill gpg-agent 2>/dev/null || :; }
