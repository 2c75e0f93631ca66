// Arbitrary bytes as an OpenSSH client configuration, through the whole import (strict syntax
// check, UTF-8 check, line reader) and through the line reader alone. Nothing may crash; what is
// proposed must be valid hosts; every text that can reach the user must be valid UTF-8, since it
// goes out as JSON.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/utf8.hpp"
#include "ssh_config_import/ssh_config_import.hpp"

namespace {

using talvik::ssh_config_import::fmt_ssh_config_import_error;
using talvik::ssh_config_import::ImportResult;

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool is_host_id(std::string_view id) {
    constexpr std::string_view prefix = "ssh-config-";
    if (id.size() != prefix.size() + 8 || !id.starts_with(prefix)) {
        return false;
    }
    for (const char c : id.substr(prefix.size())) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

void check_proposal(const ImportResult<talvik::model::ImportPreview>& preview, bool utf8_input) {
    if (!preview) {
        require(talvik::utf8::is_valid(fmt_ssh_config_import_error(preview.error())) ||
                !utf8_input);
        return;
    }
    for (const auto& profile : preview->profiles) {
        require(profile.validate().has_value());
        require(is_host_id(profile.id));
        require(profile.protocol == talvik::model::HostProtocol::ssh && !profile.rdp);
        if (utf8_input) {
            require(talvik::utf8::is_valid(profile.name) && talvik::utf8::is_valid(profile.host) &&
                    talvik::utf8::is_valid(profile.username));
        }
    }
    if (utf8_input) {
        for (const auto& note : preview->skipped) {
            require(talvik::utf8::is_valid(note));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto imported = talvik::ssh_config_import::import_ssh_config_bytes(bytes, 30);
    // Whatever passes the checks is valid UTF-8, so everything it yields is as well.
    check_proposal(imported, true);
    const bool utf8_input = talvik::utf8::is_valid(bytes);
    check_proposal(talvik::ssh_config_import::ssh_config_to_profiles(bytes, 30), utf8_input);
    return 0;
}
