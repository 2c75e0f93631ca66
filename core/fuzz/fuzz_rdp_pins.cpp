// Arbitrary bytes as rdp_known_certs.json: the reader must never crash, and whatever it accepts
// must write back in the pretty form and read again as the very same pins (the file is
// rewritten whole on every new pin, so a pin that did not survive a round trip would be lost).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rdp/session/certificates/rdp_known_certs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace talvik::rdp;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto file = parse_known_cert_file(text);
    if (!file) {
        if (file.error().message.empty()) std::abort();
        return 0;
    }
    // Everything read is valid UTF-8, so writing it cannot fail.
    const auto written = serialise_known_cert_file(*file);
    if (!written) std::abort();
    const auto again = parse_known_cert_file(*written);
    if (!again || !(*again == *file)) std::abort();
    const auto rewritten = serialise_known_cert_file(*again);
    if (!rewritten || *rewritten != *written) std::abort();
    return 0;
}
