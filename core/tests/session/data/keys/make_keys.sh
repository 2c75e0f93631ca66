#!/usr/bin/env bash
# Writes the key-file fixtures of the private-key tests into this folder: keys from ssh-keygen
# in each format it writes, from openssl, and the same keys converted by puttygen to PuTTY's
# formats. Beside each key, <name>.pub holds "<algorithm> <base64>" as ssh-keygen -y reports it.
# Needs openssh-client, openssl and putty-tools. The results are committed; run again only to
# renew them.
set -euo pipefail
cd "$(dirname "$0")"

# The passphrase of every encrypted fixture; the tests know it too.
PASS='Talvik pass ü口'
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%s' "$PASS" >"$work/pass"
: >"$work/empty"

rm -f -- *.pub *_openssh* *_pem* *_pkcs8* *_pkcs1* *_sec1* *_rfc4716* *.ppk unsupported_*

# The public line ssh-keygen reports, without the comment.
public_of() { # key [passphrase]
    ssh-keygen -y -P "${2:-}" -f "$1" | cut -d' ' -f1,2
}

keygen() { # name type bits format passphrase [extra ssh-keygen options...]
    local name=$1 type=$2 bits=$3 format=$4 pass=$5
    shift 5
    ssh-keygen -q -t "$type" ${bits:+-b "$bits"} ${format:+-m "$format"} -N "$pass" \
        -C "$name" -f "$work/$name" "$@"
    mv "$work/$name" "$name"
    public_of "$name" "$pass" >"$name.pub"
}

# OpenSSH's own format (also what -m RFC4716 writes for a private key).
keygen ed25519_openssh ed25519 "" "" ""
keygen ed25519_openssh_enc ed25519 "" "" "$PASS"
keygen ecdsa256_openssh ecdsa 256 "" ""
keygen ecdsa384_openssh ecdsa 384 "" ""
keygen ecdsa384_openssh_enc ecdsa 384 "" "$PASS"
keygen ecdsa521_openssh ecdsa 521 "" ""
keygen rsa_openssh rsa 2048 "" ""
keygen rsa_openssh_enc rsa 2048 "" "$PASS"
keygen rsa_rfc4716 rsa 2048 RFC4716 ""
keygen ed25519_openssh_aes128cbc ed25519 "" "" "$PASS" -Z aes128-cbc
# Ciphers libssh 0.10 cannot decrypt key files with (it crashes on them).
keygen ed25519_openssh_chacha ed25519 "" "" "$PASS" -Z chacha20-poly1305@openssh.com
keygen ed25519_openssh_gcm ed25519 "" "" "$PASS" -Z aes256-gcm@openssh.com
# PKCS#8, and PEM: PKCS#1 for RSA, SEC1 for EC.
keygen rsa_pkcs8 rsa 2048 PKCS8 ""
keygen rsa_pkcs8_enc rsa 2048 PKCS8 "$PASS"
keygen ecdsa256_pkcs8 ecdsa 256 PKCS8 ""
keygen ecdsa256_pkcs8_enc ecdsa 256 PKCS8 "$PASS"
keygen rsa_pem rsa 2048 PEM ""
keygen rsa_pem_enc rsa 2048 PEM "$PASS"
keygen ecdsa521_pem ecdsa 521 PEM ""
keygen ecdsa521_pem_enc ecdsa 521 PEM "$PASS"

# openssl: PKCS#8 plain and encrypted, PKCS#1, SEC1.
openssl genpkey -quiet -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out openssl_rsa_pkcs8
openssl pkey -in openssl_rsa_pkcs8 -traditional -out openssl_rsa_pkcs1
openssl pkey -in openssl_rsa_pkcs8 -traditional -aes256 -passout "file:$work/pass" \
    -out openssl_rsa_pkcs1_enc
openssl genpkey -quiet -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/ec"
openssl ec -in "$work/ec" -out openssl_ecdsa256_sec1 2>/dev/null
openssl ec -in "$work/ec" -aes128 -passout "file:$work/pass" -out openssl_ecdsa256_sec1_enc \
    2>/dev/null
openssl genpkey -quiet -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out "$work/ec384"
openssl pkey -in "$work/ec384" -aes256 -passout "file:$work/pass" -out openssl_ecdsa384_pkcs8_enc
# PKCS#8 with scrypt, and with PKCS#12's older scheme.
openssl pkcs8 -topk8 -in openssl_ecdsa256_sec1 -scrypt -passout "file:$work/pass" \
    -out openssl_ecdsa256_scrypt_pkcs8_enc
openssl pkcs8 -topk8 -in openssl_ecdsa256_sec1 -v1 PBE-SHA1-3DES -passout "file:$work/pass" \
    -out openssl_ecdsa256_pbes1_pkcs8_enc
for name in openssl_ecdsa256_scrypt_pkcs8_enc openssl_ecdsa256_pbes1_pkcs8_enc; do
    public_of "$name" "$PASS" >"$name.pub"
done
for name in openssl_rsa_pkcs8 openssl_rsa_pkcs1 openssl_ecdsa256_sec1; do
    public_of "$name" >"$name.pub"
done
public_of openssl_rsa_pkcs1_enc "$PASS" >openssl_rsa_pkcs1_enc.pub
public_of openssl_ecdsa256_sec1_enc "$PASS" >openssl_ecdsa256_sec1_enc.pub
public_of openssl_ecdsa384_pkcs8_enc "$PASS" >openssl_ecdsa384_pkcs8_enc.pub

# Ed25519 in PKCS#8, which ssh-keygen cannot read: the public line is built from the raw
# public key at the end of the key's SubjectPublicKeyInfo.
openssl genpkey -quiet -algorithm ed25519 -out openssl_ed25519_pkcs8
openssl pkey -in openssl_ed25519_pkcs8 -aes256 -passout "file:$work/pass" \
    -out openssl_ed25519_pkcs8_enc
ed25519_public_of() { # key [passphrase file]
    local blob
    blob=$({
        printf '\000\000\000\013ssh-ed25519\000\000\000\040'
        openssl pkey -in "$1" ${2:+-passin "file:$2"} -pubout -outform DER | tail -c 32
    } | base64 -w0)
    echo "ssh-ed25519 $blob"
}
ed25519_public_of openssl_ed25519_pkcs8 >openssl_ed25519_pkcs8.pub
ed25519_public_of openssl_ed25519_pkcs8_enc "$work/pass" >openssl_ed25519_pkcs8_enc.pub

# Keys this reader does not take.
openssl genpkey -quiet -algorithm EC -pkeyopt ec_paramgen_curve:secp256k1 -out "$work/k1"
openssl ec -in "$work/k1" -out unsupported_secp256k1_sec1 2>/dev/null
openssl genpkey -quiet -algorithm ed448 -out unsupported_ed448_pkcs8
openssl genpkey -quiet -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out "$work/dsa_params"
openssl genpkey -quiet -paramfile "$work/dsa_params" -out "$work/dsa"
openssl pkey -in "$work/dsa" -traditional -out unsupported_dsa_pem
# Key derivations just beyond the reader's limits (these take openssl a few seconds).
openssl pkcs8 -topk8 -in openssl_rsa_pkcs8 -v2 aes-256-cbc -iter 10000001 \
    -passout "file:$work/pass" -out unsupported_pbkdf2_iterations_pkcs8
openssl pkcs8 -topk8 -in openssl_ecdsa256_sec1 -scrypt -scrypt_N 1024 -scrypt_r 8 \
    -scrypt_p 513 -passout "file:$work/pass" -out unsupported_scrypt_cost_pkcs8

# PuTTY's formats, versions 2 and 3, plain and encrypted, of the OpenSSH keys above.
for source in ed25519_openssh ecdsa256_openssh ecdsa384_openssh ecdsa521_openssh rsa_openssh; do
    base=${source%_openssh}
    for version in 2 3; do
        puttygen "$source" -O private -o "${base}_v${version}.ppk" --ppk-param "version=$version"
        puttygen "$source" -O private -o "${base}_v${version}_enc.ppk" \
            --ppk-param "version=$version" --new-passphrase "$work/pass"
        cp "$source.pub" "${base}_v${version}.ppk.pub"
        cp "$source.pub" "${base}_v${version}_enc.ppk.pub"
    done
done
# The other Argon2 flavours, one with two lanes.
puttygen ed25519_openssh -O private -o ed25519_v3_argon2i.ppk --new-passphrase "$work/pass" \
    --ppk-param kdf=argon2i,passes=4
puttygen ed25519_openssh -O private -o ed25519_v3_argon2d.ppk --new-passphrase "$work/pass" \
    --ppk-param kdf=argon2d,passes=4,parallelism=2
puttygen ed25519_openssh -C "" -O private -o ed25519_v3_no_comment.ppk
cp ed25519_openssh.pub ed25519_v3_argon2i.ppk.pub
cp ed25519_openssh.pub ed25519_v3_no_comment.ppk.pub
cp ed25519_openssh.pub ed25519_v3_argon2d.ppk.pub
puttygen -q -t dsa -b 2048 -O private -o unsupported_dsa_v3.ppk --new-passphrase "$work/empty"
