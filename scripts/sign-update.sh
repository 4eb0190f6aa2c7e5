#!/usr/bin/env bash
# For publishing a release. Prints the release record members of an update package:
#   package_size, sha256 (lower-case hex) and signature (base64url of r || s, ECDSA P-256 with
#   SHA-256 over the hex digest text), signed with a P-256 private key in PEM form.
# With --public-jwk it prints the key's public coordinates x and y (base64url) instead, the
# values of the build options TAVRINE_UPDATE_KEY_X and TAVRINE_UPDATE_KEY_Y.
#
#   scripts/sign-update.sh PACKAGE.zip PRIVATE-KEY.pem
#   scripts/sign-update.sh --public-jwk PRIVATE-KEY.pem
#
# A key is made once with: openssl ecparam -name prime256v1 -genkey -noout -out update-key.pem
set -euo pipefail

usage() {
  sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

b64url() { openssl base64 -A | tr '+/' '-_' | tr -d '='; }

# Hex text to bytes, without tools beyond the shell.
unhex() { printf '%b' "$(sed 's/../\\x&/g')"; }

# A DER INTEGER's hex value as exactly 32 bytes of hex (sign byte dropped, left-padded).
pad32() {
  local h=${1#"${1%%[!0]*}"}
  [ $(( ${#h} % 2 )) -eq 1 ] && h="0$h"
  while [ ${#h} -lt 64 ]; do h="00$h"; done
  printf '%s' "$h"
}

if [ $# -eq 2 ] && [ "$1" = "--public-jwk" ]; then
  key=$2
  # The last 64 bytes of the public key's DER form are x || y of the uncompressed point.
  point=$(openssl pkey -in "$key" -pubout -outform DER | tail -c 64 | od -An -v -tx1 | tr -d ' \n')
  printf '{\n  "kty": "EC",\n  "crv": "P-256",\n  "x": "%s",\n  "y": "%s"\n}\n' \
    "$(printf '%s' "${point:0:64}" | unhex | b64url)" "$(printf '%s' "${point:64:64}" | unhex | b64url)"
  exit 0
fi

[ $# -eq 2 ] || usage
package=$1
key=$2
[ -f "$package" ] || { echo "no such package: $package" >&2; exit 1; }

size=$(wc -c < "$package" | tr -d ' ')
digest=$(openssl dgst -sha256 -r "$package" | cut -d' ' -f1 | tr 'A-F' 'a-f')
der=$(mktemp)
trap 'rm -f "$der"' EXIT
printf '%s' "$digest" | openssl dgst -sha256 -sign "$key" -out "$der"
mapfile -t ints < <(openssl asn1parse -inform DER -in "$der" | sed -n 's/.*INTEGER *:\([0-9A-Fa-f]*\).*/\1/p')
[ ${#ints[@]} -eq 2 ] || { echo "unexpected signature encoding" >&2; exit 1; }
signature=$(printf '%s%s' "$(pad32 "${ints[0]}")" "$(pad32 "${ints[1]}")" | unhex | b64url)

printf '{\n  "package_size": %s,\n  "sha256": "%s",\n  "signature": "%s"\n}\n' "$size" "$digest" "$signature"
