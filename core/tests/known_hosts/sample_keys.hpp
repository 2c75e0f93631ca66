#pragma once

// Public host keys made by ssh-keygen, for tests that need well-formed keys but no server.

#include <string_view>

#include "known_hosts/known_hosts.hpp"

namespace talvik::known_hosts::samples {

inline constexpr std::string_view ed25519_a =
    "AAAAC3NzaC1lZDI1NTE5AAAAINXJyMUFGUCpu4rVZGYYg8Za3oNYu2c3Jiq1A1cviq6R";
// What `ssh-keygen -lf` prints for ed25519_a.
inline constexpr std::string_view ed25519_a_fingerprint =
    "SHA256:uOog03LAp++hBnRR4K5nyMirTJpCzgdbopXjkf3vrH8";
inline constexpr std::string_view ed25519_b =
    "AAAAC3NzaC1lZDI1NTE5AAAAIMZ7xn3FTlGtIkDra0smBgI4cyG2UFzyiZpjkE4c96GE";
inline constexpr std::string_view ed25519_c =
    "AAAAC3NzaC1lZDI1NTE5AAAAICp9R5a7TuCv/kzoGN8NEWoWYe5M/jvNNx6WpzGwQye3";
inline constexpr std::string_view ecdsa_a =
    "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBHdw07acb2LcEd0bEAcShXGdBlaDueBnehrPjtEhz"
    "OX9FazM9o+aPblHwfSC1iI6/MN5hg0q3OmCyT8A4OMTVmc=";

inline ServerKey ed25519(std::string_view key) {
    return {"ssh-ed25519", std::string(key)};
}
inline ServerKey ecdsa(std::string_view key) {
    return {"ecdsa-sha2-nistp256", std::string(key)};
}

}  // namespace talvik::known_hosts::samples
