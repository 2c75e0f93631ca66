#pragma once

// Part of the test server: what FreeRDP's server library needs once per process before the first
// listener (its WTS API table, OpenSSL, a quiet log, SIGPIPE ignored).

namespace talvik::testing {

void prepare_freerdp_server_library();

}  // namespace talvik::testing
