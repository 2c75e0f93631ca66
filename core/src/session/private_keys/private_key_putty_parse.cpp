/*
 * Reads the text of a PuTTY private key file into a PuttyKeyFile, without deriving keys,
 * decrypting or comparing the MAC; unlock_putty_key does that with the result. One Lines cursor is
 * passed down by reference and each read uses up a line, so the order of the calls is the order of
 * the file's lines. A missing line travels as an empty optional through header_value and
 * parse_number, which lets several reads share one check. Broken structure ends as Corrupt, while
 * a well-formed value outside what is handled ends as Unsupported.
 */
#include <charconv>

#include "session/private_keys/private_key_import.hpp"
#include "session/private_keys/private_key_putty.hpp"

namespace talvik::session::key_format {
namespace {

PrivateKeyError error(PrivateKeyErrorKind kind) {
    return PrivateKeyError{kind};
}

// The file's lines one by one, each without its "\n" or "\r\n".
class Lines {
  public:
    explicit Lines(std::string_view text) : text_(text) {}

    // The returned view points into the caller's text, which must outlive it. "a\n" gives "a" and
    // then nothing: a final newline makes no extra empty line.
    std::optional<std::string_view> next() {
        if (text_.empty()) {
            return std::nullopt;
        }
        const auto end = text_.find('\n');
        std::string_view line = text_.substr(0, end);
        // Without the npos case, npos + 1 would wrap to 0, nothing would be removed and the last
        // line would come back forever.
        text_.remove_prefix(end == std::string_view::npos ? text_.size() : end + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        return line;
    }

    // Only empty lines are left.
    bool rest_blank() {
        while (const auto line = next()) {
            if (!line->empty()) {
                return false;
            }
        }
        return true;
    }

  private:
    std::string_view text_;
};

// The value of a "Key: value" line with this key; the space after the colon may be missing
// when the value is empty.
std::optional<std::string_view> header_value(std::optional<std::string_view> line,
                                             std::string_view key) {
    // starts_with comes first, so substr cannot throw; a line that is just the key gives "" there
    // and is refused. Asking for the colon right after the key keeps a longer key with the same
    // beginning from matching.
    if (!line || !line->starts_with(key) || line->substr(key.size(), 1) != ":") {
        return std::nullopt;
    }
    std::string_view value = line->substr(key.size() + 1);
    // Only one space is dropped. Further spaces belong to the value, which matters for the comment
    // because the MAC covers it.
    if (value.starts_with(' ')) {
        value.remove_prefix(1);
    } else if (!value.empty()) {
        return std::nullopt;
    }
    return value;
}

// Decimal digits only, no sign and no leading zero, within 32 bits.
std::optional<std::uint32_t> parse_number(std::optional<std::string_view> text) {
    // Ten digits are enough for the largest value, 4294967295. A lone "0" is allowed.
    if (!text || text->empty() || text->size() > 10 || (text->size() > 1 && text->front() == '0')) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    const auto [end, result] = std::from_chars(text->data(), text->data() + text->size(), value);
    // from_chars reports 4294967296 as out of range, but stops without an error at the "x" of
    // "12x", hence the check that it reached the end.
    if (result != std::errc{} || end != text->data() + text->size()) {
        return std::nullopt;
    }
    return value;
}

// "<key>: n" and the n lines of base64 after it.
std::optional<SecretBytes> read_blob(Lines& lines, std::string_view key) {
    const auto count = parse_number(header_value(lines.next(), key));
    if (!count) {
        return std::nullopt;
    }
    SecretBytes base64;
    // The count is never used to reserve memory, so a huge one just runs out of lines and fails.
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto line = lines.next();
        if (!line) {
            return std::nullopt;
        }
        put_raw(base64, as_bytes(*line));
    }
    // Decoded once after joining, so a base64 group may be split between two lines. A count of 0
    // leaves nothing to decode and fails below.
    auto blob = decode_base64(as_text(base64));
    if (!blob || blob->empty()) {
        return std::nullopt;
    }
    return blob;
}

std::optional<Argon2Flavour> parse_flavour(std::string_view name) {
    if (name == "Argon2id") {
        return Argon2Flavour::Argon2id;
    }
    if (name == "Argon2i") {
        return Argon2Flavour::Argon2i;
    }
    if (name == "Argon2d") {
        return Argon2Flavour::Argon2d;
    }
    return std::nullopt;
}

// Uses up five lines, in this fixed order. Malformed values are reported as Corrupt before the
// limits are looked at, so Unsupported means readable settings that are not accepted.
Result<Argon2Parameters, PrivateKeyError> read_argon2(Lines& lines) {
    const auto kdf = header_value(lines.next(), "Key-Derivation");
    if (!kdf) {
        return fail(error(PrivateKeyErrorKind::Corrupt));
    }
    const auto flavour = parse_flavour(*kdf);
    if (!flavour) {
        return fail(error(PrivateKeyErrorKind::Unsupported));
    }
    const auto memory = parse_number(header_value(lines.next(), "Argon2-Memory"));
    const auto passes = parse_number(header_value(lines.next(), "Argon2-Passes"));
    const auto parallelism = parse_number(header_value(lines.next(), "Argon2-Parallelism"));
    const auto salt_hex = header_value(lines.next(), "Argon2-Salt");
    // The salt is still hex here, two digits a byte, so its length is bounded before anything is
    // decoded.
    if (!memory || !passes || !parallelism || !salt_hex || *passes == 0 || *parallelism == 0 ||
        salt_hex->size() > 2 * max_argon2_salt_size) {
        return fail(error(PrivateKeyErrorKind::Corrupt));
    }
    auto salt = decode_hex(*salt_hex);
    if (!salt || salt->empty()) {
        return fail(error(PrivateKeyErrorKind::Corrupt));
    }
    // The product is taken in 64 bits: in 32 bits, 65536 KiB times 65536 passes would wrap to 0
    // and slip under the limit.
    if (*memory > max_argon2_memory_kib || *parallelism > max_argon2_parallelism ||
        std::uint64_t{*memory} * *passes > max_argon2_cost) {
        return fail(error(PrivateKeyErrorKind::Unsupported));
    }
    return Argon2Parameters{.flavour = *flavour,
                            .memory_kib = *memory,
                            .passes = *passes,
                            .parallelism = *parallelism,
                            .salt = std::move(*salt)};
}

// "PuTTY-User-Key-File-<version>: <algorithm>".
Result<PuttyKeyFile, PrivateKeyError> read_first_line(std::optional<std::string_view> line) {
    if (!line || !line->starts_with(putty_key_prefix)) {
        return fail(error(PrivateKeyErrorKind::Corrupt));
    }
    const std::string_view rest = line->substr(putty_key_prefix.size());
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) {
        return fail(error(PrivateKeyErrorKind::Corrupt));
    }
    const std::string_view version = rest.substr(0, colon);
    // Version 1 and any later version have other layouts.
    if (version != "2" && version != "3") {
        return fail(error(PrivateKeyErrorKind::Unsupported));
    }
    // Reads the same line again, now with the version as part of the key, so the rules for the
    // colon and space apply here too. The temporary string may go afterwards, as the result points
    // into the line.
    const auto algorithm = header_value(line, std::string(putty_key_prefix) + std::string(version));
    if (!algorithm || algorithm->empty()) {
        return fail(error(PrivateKeyErrorKind::Corrupt));
    }
    if (!is_read_algorithm(*algorithm)) {
        return fail(error(PrivateKeyErrorKind::Unsupported));
    }
    PuttyKeyFile file;
    file.version = version == "2" ? 2 : 3;
    file.algorithm = *algorithm;
    return file;
}

}  // namespace

Result<PuttyKeyFile, PrivateKeyError> parse_putty_key_file(std::string_view text) {
    Lines lines(text);
    auto parsed = read_first_line(lines.next());
    if (!parsed) {
        return fail(parsed.error());
    }
    PuttyKeyFile file = std::move(*parsed);

    const auto encryption = header_value(lines.next(), "Encryption");
    if (!encryption) {
        return fail(error(PrivateKeyErrorKind::Corrupt));
    }
    if (*encryption != "none" && *encryption != "aes256-cbc") {
        return fail(error(PrivateKeyErrorKind::Unsupported));
    }
    file.encryption = *encryption;

    const auto comment = header_value(lines.next(), "Comment");
    // An empty comment is still present and passes; only a missing or misnamed line stops the
    // parse.
    auto public_blob = comment ? read_blob(lines, "Public-Lines") : std::nullopt;
    if (!public_blob) {
        return fail(error(PrivateKeyErrorKind::Corrupt));
    }
    file.comment = *comment;
    file.public_blob.assign(public_blob->begin(), public_blob->end());

    // Only encrypted version 3 files carry the derivation lines. version3_keys fails for such a
    // file without these parameters, and version2_keys does not use them.
    if (file.version == 3 && file.encrypted()) {
        auto argon2 = read_argon2(lines);
        if (!argon2) {
            return fail(argon2.error());
        }
        file.argon2 = std::move(*argon2);
    }

    auto private_blob = read_blob(lines, "Private-Lines");
    const auto mac = header_value(lines.next(), "Private-MAC");
    // The sizes of SHA-1 and SHA-256, the digests mac_matches uses for the two versions; in hex
    // the line holds 40 or 64 digits.
    const std::size_t mac_size = file.version == 2 ? 20 : 32;
    auto mac_bytes = mac && mac->size() == 2 * mac_size ? decode_hex(*mac) : std::nullopt;
    // Blank lines may follow the MAC, but any other text is refused. decrypt runs AES-CBC with
    // padding off, so an encrypted blob must be whole 16-byte blocks.
    if (!private_blob || !mac_bytes || !lines.rest_blank() ||
        (file.encrypted() && private_blob->size() % 16 != 0)) {
        return fail(error(PrivateKeyErrorKind::Corrupt));
    }
    file.private_blob = std::move(*private_blob);
    file.mac = std::move(*mac_bytes);
    return file;
}

}  // namespace talvik::session::key_format
