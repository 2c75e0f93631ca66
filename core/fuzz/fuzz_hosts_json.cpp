// Feeds arbitrary bytes to the hosts.json reader. Whatever parses must survive a write in
// either layout and read back as the same list.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/records/json_forms.hpp"

namespace {

void expect_same_after(const std::vector<talvik::model::HostProfile>& hosts,
                       const std::string& text) {
    const auto again = talvik::model::parse_host_list_json(text);
    if (!again.has_value() || *again != hosts) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto hosts = talvik::model::parse_host_list_json(bytes);
    if (!hosts.has_value()) {
        return 0;
    }
    expect_same_after(*hosts, talvik::model::serialize_host_list_json(*hosts));
    std::string pretty;
    talvik::model::write_host_list_pretty_json(*hosts, pretty);
    expect_same_after(*hosts, pretty);
    return 0;
}
