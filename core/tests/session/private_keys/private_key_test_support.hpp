#pragma once

// Shared pieces of the private-key tests: the fixtures of data/keys (written by make_keys.sh)
// and small file helpers.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "common/secret.hpp"
#include "session/private_keys/private_key.hpp"

namespace talvik::session::key_test {

// The passphrase of every encrypted fixture.
inline constexpr std::string_view fixture_passphrase = "Talvik pass ü口";

inline std::filesystem::path fixture(std::string_view name) {
    return std::filesystem::path(TALVIK_TEST_DATA) / "keys" / name;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

struct PublicLine {
    std::string algorithm;
    std::string base64;
};

// "<algorithm> <base64>" of the fixture's .pub file, as ssh-keygen -y reported it.
inline PublicLine expected_public(std::string_view name) {
    std::istringstream words(read_text(fixture(std::string(name) + ".pub")));
    PublicLine line;
    words >> line.algorithm >> line.base64;
    return line;
}

inline std::string kind_name(const Result<PrivateKey, PrivateKeyError>& result) {
    return result ? "a key" : std::string(private_key_error_text(result.error().kind));
}

// The result failed with this kind.
inline ::testing::AssertionResult failed_with(const Result<PrivateKey, PrivateKeyError>& result,
                                              PrivateKeyErrorKind kind) {
    if (!result && result.error().kind == kind) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "got " << kind_name(result) << ", expected " << private_key_error_text(kind);
}

}  // namespace talvik::session::key_test
