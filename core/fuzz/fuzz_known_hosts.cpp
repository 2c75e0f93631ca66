// Arbitrary bytes as a known_hosts file: the parser must never crash, and whatever it accepts
// must look up and fingerprint without crashing either. Base64 must stay strict: a text that
// decodes is the only spelling of its bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/base64.hpp"
#include "known_hosts/known_hosts.hpp"

namespace {

using namespace talvik::known_hosts;

void check_base64(std::string_view text) {
    const auto decoded = talvik::base64_decode(text);
    if (decoded && talvik::base64_encode(*decoded) != text) {
        std::abort();
    }
}

void look_up_everything(const std::vector<KnownHostEntry>& entries) {
    for (const auto& entry : entries) {
        const auto fingerprint = key_fingerprint(entry);
        // Every accepted key is valid base64, so it always has a fingerprint.
        if (!fingerprint || fingerprint->size() != 50) {
            std::abort();
        }
        const ServerKey key{entry.algorithm, entry.key};
        for (const auto& name : entry.host_names) {
            const auto status = lookup_known_host(entries, name, 22, key);
            // A plain name listing this very key is a decision, never "unknown".
            if (!entry.marker && std::holds_alternative<Unknown>(status)) {
                std::abort();
            }
            (void)lookup_known_host(entries, name, 2222, key);
        }
        (void)lookup_known_host(entries, "srv1", 22, key);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_base64(text);
    const auto entries = parse_known_hosts(text);
    if (entries) {
        look_up_everything(*entries);
    } else if (entries.error().line_number == 0) {
        std::abort();
    }
    return 0;
}
