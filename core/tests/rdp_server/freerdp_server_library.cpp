#include "rdp_server/freerdp_server_library.hpp"

#include <freerdp/channels/channels.h>
#include <signal.h>
#include <winpr/ssl.h>
#include <winpr/wlog.h>
#include <winpr/wtsapi.h>

#include <cstdlib>
#include <mutex>

namespace talvik::testing {

void prepare_freerdp_server_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A client that goes away mid-write must not end the test process.
        ::signal(SIGPIPE, SIG_IGN);
        // Without it the virtual channel calls go to WinPR's empty stubs.
        WTSRegisterWtsApiFunctionTable(FreeRDP_InitWtsApi());
        winpr_InitializeSSL(WINPR_SSL_INIT_DEFAULT);
        // FreeRDP logs to standard output by default; WLOG_LEVEL brings it back when needed.
        if (std::getenv("WLOG_LEVEL") == nullptr) {
            WLog_SetLogLevel(WLog_GetRoot(), WLOG_OFF);
        }
    });
}

}  // namespace talvik::testing

// FreeRDP 2.11 leaks a few objects of every server connection that no caller can reach to free:
// the certificate and private key tls_accept reads (it frees them only on failure), the SAM file
// name the NTLM server context copies, and the AUTHENTICATE message fields of a refused NTLM
// logon. All of it is allocated while FreeRDP reads the client's PDUs, inside
// RdpTestPeer::read_from_client; LeakSanitizer takes this built-in suppression without any
// LSAN_OPTIONS. Leaks of a client under test never run on that thread and still show.
extern "C" const char* __lsan_default_suppressions() {
    // BIO_meth_new: FreeRDP creates its OpenSSL BIO method lazily, and when the test server and
    // the client under test do so at once in one process one copy is lost.
    return "leak:talvik::testing::RdpTestPeer::read_from_client\nleak:BIO_meth_new\n";
}

// Those allocations happen deep inside OpenSSL and WinPR, which keep no frame pointers: only the
// full unwinder reaches the connection's frame on their stacks. ASAN_OPTIONS still overrides it.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
