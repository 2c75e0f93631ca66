#pragma once

// Part of the test server: what the listener and every connection share, and the scripts a test
// sends to live connections.

#include <winpr/handle.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rdp_server/rdp_test_server.hpp"

namespace talvik::testing {

struct RdpPeerCommand {
    enum class Kind { clipboard_text, draw, resize, logoff, drop };
    Kind kind = Kind::draw;
    std::string text;
    std::vector<RdpPaint> paints;
    // Where `paints` start in the server's list of every paint (RdpServerState::paints).
    std::size_t first_paint = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint32_t error_info = 0;
};

// What every connection starts from. Guarded by `mutex` where a script can change it.
struct RdpServerState {
    RdpTestServerOptions options;
    RdpServerRecorder recorder;
    // Manual-reset: set once when the server stops.
    HANDLE stop_event = nullptr;
    std::filesystem::path folder;
    std::filesystem::path sam_file;

    std::mutex mutex;
    RdpTestCertificate certificate;
    // The options' drawing and every later draw(), in order.
    std::vector<RdpPaint> paints;
    std::optional<std::string> clipboard_text;
};

}  // namespace talvik::testing
