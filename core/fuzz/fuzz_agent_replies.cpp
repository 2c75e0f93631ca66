// Arbitrary bytes as what an agent sends back: a stream of framed messages read the way the
// client reads them, each message tried as an identity list, a signing response and an extension
// reply, and fed to the filtering proxy as a request. No input may crash, and whatever is
// accepted must survive being encoded again.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "agent/protocol/bytes.hpp"
#include "agent/protocol/messages.hpp"
#include "agent/protocol/proxy_rules.hpp"

namespace {

using namespace talvik::agent;

constexpr std::array<const char*, 5> algorithms{"ssh-ed25519", "rsa-sha2-256", "rsa-sha2-512",
                                                "ecdsa-sha2-nistp256",
                                                "sk-ssh-ed25519@openssh.com"};

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// A list the proxy would hand the stack must read back as the same plain keys.
void check_identities(const std::vector<Identity>& identities) {
    require(identities.size() <= max_identities);
    const auto again = parse_identities_answer(encode_identities_answer(identities));
    require(again.has_value() && again->size() == identities.size());
    for (std::size_t i = 0; i < identities.size(); ++i) {
        require((*again)[i].key_blob == identities[i].key_blob);
        require(!(*again)[i].is_certificate());
        require((*again)[i].algorithm == identities[i].algorithm);
    }
}

void check_proxy(ByteView body, const std::optional<Identity>& offered) {
    const auto step = proxy_step(body, offered);
    if (const auto* answer = std::get_if<ProxyAnswer>(&step)) {
        const bool failure = answer->body == encode_failure();
        const auto listed = parse_identities_answer(answer->body);
        require(failure || (listed && listed->size() <= 1));
        return;
    }
    // Only the offered key is ever signed for, and never with SHA-1.
    const auto& forward = std::get<ProxyForward>(step);
    require(offered.has_value());
    require(forward.expected_algorithm != "ssh-rsa");
    const auto request = parse_sign_request(forward.body);
    require(request && request->key_blob == offered->agent_blob);
    const Bytes relayed = proxy_relay_sign_reply(body, forward.expected_algorithm);
    require(relayed == encode_failure() ||
            parse_sign_response(relayed, forward.expected_algorithm).has_value());
}

void check_message(ByteView body, const std::string& algorithm, std::optional<Identity>& offered) {
    if (auto identities = parse_identities_answer(body)) {
        check_identities(*identities);
        if (!identities->empty()) {
            offered = identities->front();
        }
    }
    if (auto signature = parse_sign_response(body, algorithm)) {
        require(signature->algorithm == algorithm);
        require(encode_sign_response(*signature) == Bytes(body.begin(), body.end()));
    }
    (void)parse_extension_reply(body);
    (void)parse_sign_request(body);
    check_proxy(body, offered);
    check_proxy(body, std::nullopt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string algorithm = algorithms[data[0] % algorithms.size()];
    ByteView rest(data + 1, size - 1);
    std::optional<Identity> offered;
    while (rest.size() >= frame_header_size) {
        const auto length = frame_body_length(rest.first<frame_header_size>());
        if (!length) {
            break;
        }
        require(*length >= 1 && *length <= max_message_length);
        rest = rest.subspan(frame_header_size);
        if (rest.size() < *length) {
            // A connection that ends inside a message.
            check_message(rest, algorithm, offered);
            break;
        }
        check_message(rest.first(*length), algorithm, offered);
        rest = rest.subspan(*length);
    }
    return 0;
}
