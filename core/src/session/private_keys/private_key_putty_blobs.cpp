#include <array>

#include "session/private_keys/private_key_openssh.hpp"
#include "session/private_keys/private_key_putty.hpp"

namespace talvik::session::key_format {
namespace {

// RSA keys of up to 16384 bits, with the sign byte an mpint may need.
constexpr std::size_t max_rsa_mpint_size = 16384 / 8 + 1;

struct Curve {
    std::string_view algorithm;
    std::string_view name;
    // An uncompressed point: 0x04, then both coordinates.
    std::size_t point_size;
    std::size_t max_scalar_size;
};

constexpr std::array<Curve, 3> curves{{
    {"ecdsa-sha2-nistp256", "nistp256", 65, 33},
    {"ecdsa-sha2-nistp384", "nistp384", 97, 49},
    {"ecdsa-sha2-nistp521", "nistp521", 133, 67},
}};

PrivateKeyError corrupt() {
    return PrivateKeyError{PrivateKeyErrorKind::Corrupt};
}

// After the key's fields only cipher padding may follow, and only in an encrypted file.
bool only_padding_left(const WireReader& reader, bool padded) {
    return padded ? reader.remaining() < 16 : reader.at_end();
}

// Public: string "ssh-ed25519", string key (32). Private: string seed (32).
Result<SecretBytes, PrivateKeyError> ed25519(Bytes public_blob, Bytes private_blob, bool padded,
                                             std::string_view comment) {
    WireReader public_reader(public_blob);
    WireReader private_reader(private_blob);
    const bool named = public_reader.string_equal("ssh-ed25519");
    const auto public_key = public_reader.string();
    const auto seed = private_reader.string();
    if (!named || !public_key || public_key->size() != 32 || !public_reader.at_end() || !seed ||
        seed->size() != 32 || !only_padding_left(private_reader, padded)) {
        return fail(corrupt());
    }
    return ed25519_key_text(*seed, *public_key, comment);
}

// Public: string algorithm, string curve, string point. Private: mpint scalar.
Result<SecretBytes, PrivateKeyError> ecdsa(const Curve& curve, Bytes public_blob,
                                           Bytes private_blob, bool padded,
                                           std::string_view comment) {
    WireReader public_reader(public_blob);
    WireReader private_reader(private_blob);
    const bool named =
        public_reader.string_equal(curve.algorithm) && public_reader.string_equal(curve.name);
    const auto point = public_reader.string();
    const auto scalar = private_reader.positive_mpint(curve.max_scalar_size);
    if (!named || !point || point->size() != curve.point_size || (*point)[0] != 0x04 ||
        !public_reader.at_end() || !scalar || !only_padding_left(private_reader, padded)) {
        return fail(corrupt());
    }
    SecretBytes fields;
    put_string(fields, curve.algorithm);
    put_string(fields, curve.name);
    put_string(fields, *point);
    put_string(fields, *scalar);
    return openssh_key_text(public_blob, fields, comment);
}

// Public: string "ssh-rsa", mpint e, mpint n. Private: mpint d, p, q, iqmp (q^-1 mod p, as in
// OpenSSH). OpenSSH orders them n, e, d, iqmp, p, q.
Result<SecretBytes, PrivateKeyError> rsa(Bytes public_blob, Bytes private_blob, bool padded,
                                         std::string_view comment) {
    WireReader public_reader(public_blob);
    WireReader private_reader(private_blob);
    const bool named = public_reader.string_equal("ssh-rsa");
    const auto e = public_reader.positive_mpint(max_rsa_mpint_size);
    const auto n = public_reader.positive_mpint(max_rsa_mpint_size);
    const auto d = private_reader.positive_mpint(max_rsa_mpint_size);
    const auto p = private_reader.positive_mpint(max_rsa_mpint_size);
    const auto q = private_reader.positive_mpint(max_rsa_mpint_size);
    const auto iqmp = private_reader.positive_mpint(max_rsa_mpint_size);
    if (!named || !e || !n || !public_reader.at_end() || !d || !p || !q || !iqmp ||
        !only_padding_left(private_reader, padded)) {
        return fail(corrupt());
    }
    SecretBytes fields;
    put_string(fields, "ssh-rsa");
    for (const Bytes value : {*n, *e, *d, *iqmp, *p, *q}) {
        put_string(fields, value);
    }
    return openssh_key_text(public_blob, fields, comment);
}

}  // namespace

Result<SecretBytes, PrivateKeyError> putty_blobs_to_openssh(std::string_view algorithm,
                                                            Bytes public_blob, Bytes private_blob,
                                                            bool padded, std::string_view comment) {
    if (algorithm == "ssh-ed25519") {
        return ed25519(public_blob, private_blob, padded, comment);
    }
    if (algorithm == "ssh-rsa") {
        return rsa(public_blob, private_blob, padded, comment);
    }
    for (const Curve& curve : curves) {
        if (algorithm == curve.algorithm) {
            return ecdsa(curve, public_blob, private_blob, padded, comment);
        }
    }
    return fail(PrivateKeyError{PrivateKeyErrorKind::Unsupported});
}

Result<SecretBytes, PrivateKeyError> convert_putty_key(std::string_view text,
                                                       const SecretString* passphrase) {
    auto file = parse_putty_key_file(text);
    if (!file) {
        return fail(file.error());
    }
    auto plain = unlock_putty_key(*file, passphrase);
    if (!plain) {
        return fail(plain.error());
    }
    return putty_blobs_to_openssh(file->algorithm, file->public_blob, *plain, file->encrypted(),
                                  file->comment);
}

}  // namespace talvik::session::key_format
