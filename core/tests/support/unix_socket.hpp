#pragma once

#include <filesystem>

namespace talvik::testing {

// Whether a server listens on the Unix socket at `path`. A socket file exists from the server's
// bind(), before it listens, so its existence alone is not enough to wait for.
bool accepts_unix_connections(const std::filesystem::path& path);

}  // namespace talvik::testing
