#include "rdp/session/freerdp/rdp_freerdp_library.hpp"

#include <freerdp/addin.h>
#include <freerdp/client/channels.h>
#include <winpr/wlog.h>

#include <cstdlib>
#include <mutex>

namespace talvik::rdp {

void prepare_freerdp_library() {
    static std::once_flag prepared;
    std::call_once(prepared, [] {
        freerdp_register_addin_provider(freerdp_channels_load_static_addin_entry, 0);
        // The library logs to standard output by default. A developer who sets WLOG_LEVEL
        // still gets its messages.
        if (std::getenv("WLOG_LEVEL") == nullptr) {
            WLog_SetLogLevel(WLog_GetRoot(), WLOG_OFF);
        }
    });
}

}  // namespace talvik::rdp
