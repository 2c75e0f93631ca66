#pragma once

// The hand-over of a key text to libssh's reader.

#include <string_view>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "session/private_keys/private_key.hpp"
#include "session/private_keys/private_key_bytes.hpp"

namespace talvik::session::key_format {

// The key types read: "ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
// "ecdsa-sha2-nistp521" and "ssh-rsa".
bool is_read_algorithm(std::string_view name);

// Reads `text` (NUL-terminated) with libssh, never letting it ask for a passphrase. Any failure
// of libssh's reader gives `failure`, the caller knowing best what a failure means.
Result<PrivateKey, PrivateKeyError> import_key_text(const SecretBytes& text,
                                                    const SecretString* passphrase,
                                                    PrivateKeyErrorKind failure);

}  // namespace talvik::session::key_format
