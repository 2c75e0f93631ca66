#pragma once

// Loopback ports for the programs a test starts: one the kernel just handed out, and whether
// something listens on one.

#include <cstdint>
#include <string>

#include "common/result.hpp"

namespace talvik::testing {

// Another process may take the port before the program binds it; callers try again then.
Result<std::uint16_t, std::string> free_loopback_port();

// Whether a TCP socket listens on 127.0.0.1 (or every address) at `port`, as /proc/net/tcp
// tells. Unlike a probing connection this leaves the server alone.
bool loopback_port_listening(std::uint16_t port);

}  // namespace talvik::testing
