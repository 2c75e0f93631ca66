/*
 * Decides whether a server's key is known, changed, revoked or unknown for a host, given entries
 * parsed from known_hosts. A lookup first scans the entries for a revocation of the key itself,
 * then writes host and port the way the file does and walks the entries that list that text. Names
 * match as plain text or, when hashed, by recomputing the HMAC. Keys are compared as base64 text,
 * so a ServerKey must be encoded the way make_server_key does it.
 */
#include <string>

#include "common/base64.hpp"
#include "known_hosts/digest.hpp"
#include "known_hosts/known_hosts.hpp"

namespace talvik::known_hosts {

namespace {

constexpr std::string_view hashed_prefix = "|1|";
constexpr std::string_view revoked_marker = "@revoked";
constexpr std::string_view cert_authority_marker = "@cert-authority";

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// |1|<base64 salt>|<base64 HMAC-SHA1 of the pattern keyed with the salt>[|...]
bool hashed_name_matches(std::string_view name, std::string_view pattern) {
    // Needs a name that starts with the prefix, which name_matches has checked. For
    // "|1|c2FsdA==|aGFzaA==" rest is "c2FsdA==|aGFzaA==" and bar is 8.
    const std::string_view rest = name.substr(hashed_prefix.size());
    const std::size_t bar = rest.find('|');
    if (bar == std::string_view::npos) {
        return false;
    }
    const std::string_view salt_text = rest.substr(0, bar);
    std::string_view hash_text = rest.substr(bar + 1);
    // With no further bar, find gives npos and substr keeps the whole text.
    hash_text = hash_text.substr(0, hash_text.find('|'));
    const auto salt = base64_decode(salt_text);
    const auto hash = base64_decode(hash_text);
    // A name that does not decode, or whose hash is not 20 bytes long, matches nothing; it is not
    // an error.
    if (!salt || !hash || hash->size() != Sha1Digest{}.size()) {
        return false;
    }
    const auto expected = hmac_sha1(*salt, as_bytes(pattern));
    return expected && digests_equal(*expected, *hash);
}

bool name_matches(std::string_view name, std::string_view pattern) {
    if (name == pattern) {
        return true;
    }
    return name.starts_with(hashed_prefix) && hashed_name_matches(name, pattern);
}

bool lists_host(const KnownHostEntry& entry, std::string_view pattern) {
    for (const auto& name : entry.host_names) {
        if (name_matches(name, pattern)) {
            return true;
        }
    }
    return false;
}

// A revoked key stays revoked under every name: a revocation line written for one host must
// not leave the same key trusted through another host's line.
std::optional<std::uint64_t> revocation_of_key(std::span<const KnownHostEntry> entries,
                                               const ServerKey& server_key) {
    for (const auto& entry : entries) {
        // An entry without a marker holds an empty optional, which never equals the marker's text.
        if (entry.marker == revoked_marker && entry.key == server_key.key) {
            return entry.line_number;
        }
    }
    return std::nullopt;
}

std::optional<std::string> fingerprint_of(std::string_view key_text) {
    const auto blob = base64_decode(key_text);
    if (!blob) {
        return std::nullopt;
    }
    const auto digest = sha256(*blob);
    if (!digest) {
        return std::nullopt;
    }
    std::string encoded = base64_encode(*digest);
    // The 32 digest bytes encode to 44 characters, the last a '='; the 43 that remain are the form
    // OpenSSH prints.
    while (encoded.ends_with('=')) {
        encoded.pop_back();
    }
    return "SHA256:" + encoded;
}

}  // namespace

std::string host_field(std::string_view host, std::uint16_t port) {
    // Port 22 leaves "example.org" as it is; port 2222 gives "[example.org]:2222".
    if (port == 22) {
        return std::string(host);
    }
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

KnownHostStatus lookup_known_host(std::span<const KnownHostEntry> entries, std::string_view host,
                                  std::uint16_t port, const ServerKey& server_key) {
    if (const auto line = revocation_of_key(entries, server_key)) {
        return Revoked{*line};
    }
    const std::string pattern = host_field(host, port);
    std::optional<Changed> change;
    for (const auto& entry : entries) {
        if (!lists_host(entry, pattern)) {
            continue;
        }
        // An authority's key signs host certificates and is not the host's own key, so a
        // difference here is no change.
        if (entry.marker == cert_authority_marker) {
            continue;
        }
        if (entry.marker == revoked_marker) {
            return Revoked{entry.line_number};
        }
        // A host may have one key per algorithm. If it is listed only with other algorithms, the
        // result is Unknown, not Changed.
        if (entry.algorithm != server_key.algorithm) {
            continue;
        }
        if (entry.key == server_key.key) {
            return Known{};
        }
        change = Changed{entry.line_number, entry.algorithm, entry.key, server_key.algorithm,
                         server_key.key};
    }
    if (change) {
        return *std::move(change);
    }
    return Unknown{};
}

ServerKey make_server_key(std::string algorithm, std::span<const std::uint8_t> blob) {
    return ServerKey{std::move(algorithm), base64_encode(blob)};
}

std::optional<std::string> key_fingerprint(const ServerKey& key) {
    return fingerprint_of(key.key);
}

std::optional<std::string> key_fingerprint(const KnownHostEntry& entry) {
    return fingerprint_of(entry.key);
}

}  // namespace talvik::known_hosts
