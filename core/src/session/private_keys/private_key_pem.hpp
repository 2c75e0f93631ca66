#pragma once

// PEM private keys read through OpenSSL: PKCS#8 ("PRIVATE KEY", "ENCRYPTED PRIVATE KEY"),
// PKCS#1 RSA and SEC1 EC (each possibly with "Proc-Type: 4,ENCRYPTED").

#include "common/result.hpp"
#include "common/secret.hpp"
#include "session/private_keys/private_key.hpp"
#include "session/private_keys/private_key_bytes.hpp"

namespace talvik::session::key_format {

// `text` is NUL-terminated. Whether the key is encrypted comes from the file's own labels and
// headers; OpenSSL then decrypts it once, which tells its kind and curve, and libssh gets it
// unencrypted: RSA and EC keys as PKCS#8, an Ed25519 key in OpenSSH's format, since libssh
// 0.10 cannot use the one it reads from PKCS#8.
Result<PrivateKey, PrivateKeyError> read_pem_key(const SecretBytes& text,
                                                 const SecretString* passphrase);

}  // namespace talvik::session::key_format
