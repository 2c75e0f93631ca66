#pragma once

// One HTTPS GET with libcurl, into memory, under the updater's transport rules: HTTPS only, for
// the address and every redirect; the peer's certificate and host name verified; a connect
// time-out; a stall time-out (no byte moved for config.stall_timeout); a size limit; a 2xx answer.

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "updater/update_error.hpp"
#include "updater/updater.hpp"

namespace talvik::updater {

struct FetchRequest {
    std::string_view url;
    // Names the body in a too-large error ("the update package").
    std::string_view what;
    std::uint64_t max_bytes = 0;
    // When set, receives Started, one Chunk per block and Finished.
    const ProgressCallback* progress = nullptr;
};

Result<std::string, UpdateError> fetch_https(const UpdaterConfig& config,
                                             const FetchRequest& request, std::stop_token stop);

// True for an address whose scheme is https (in any letter case).
bool is_https_address(std::string_view url);

}  // namespace talvik::updater
