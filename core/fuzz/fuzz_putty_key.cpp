// Arbitrary bytes as a PuTTY key file, read without and with a passphrase: the reader must
// never crash, and a key it accepts must be one libssh can use. The MAC stands in front of the
// key blobs, so their reader is also fed the same bytes directly.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/secret.hpp"
#include "session/private_keys/private_key.hpp"
#include "session/private_keys/private_key_import.hpp"
#include "session/private_keys/private_key_putty.hpp"

namespace {

using namespace talvik;
using namespace talvik::session;

// The passphrase of the encrypted seeds.
constexpr std::string_view seed_passphrase = "fuzz";

constexpr std::array<std::string_view, 6> algorithms{
    "ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521", "ssh-rsa",
    "ssh-dss"};

void check_usable(const Result<PrivateKey, PrivateKeyError>& key) {
    if (key && (key->get() == nullptr || key->public_key_base64().empty() ||
                key->algorithm_name().empty())) {
        std::abort();
    }
}

void read_file(std::string_view text, const SecretString* passphrase) {
    const auto converted = key_format::convert_putty_key(text, passphrase);
    if (!converted) {
        // Only an encrypted file read without a passphrase asks for one.
        if (is_encrypted_key_error(converted.error()) && passphrase != nullptr) {
            std::abort();
        }
        return;
    }
    check_usable(key_format::import_key_text(*converted, nullptr, PrivateKeyErrorKind::Corrupt));
}

// The first byte picks the key type and whether cipher padding may follow; then comes the
// public blob as an SSH string, and the rest is the private blob.
void read_blobs(key_format::Bytes bytes) {
    if (bytes.empty()) {
        return;
    }
    const std::uint8_t selector = bytes[0];
    key_format::WireReader reader(bytes.subspan(1));
    const auto public_blob = reader.string();
    if (!public_blob) {
        return;
    }
    const auto private_blob = reader.raw(reader.remaining());
    const auto converted =
        key_format::putty_blobs_to_openssh(algorithms[selector % algorithms.size()], *public_blob,
                                           *private_blob, (selector & 0x80) != 0, "fuzz");
    if (converted) {
        check_usable(
            key_format::import_key_text(*converted, nullptr, PrivateKeyErrorKind::Corrupt));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const SecretString passphrase(seed_passphrase);
    read_file(text, nullptr);
    read_file(text, &passphrase);
    read_blobs({data, size});
    return 0;
}
