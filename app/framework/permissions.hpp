#pragma once

// The access list for module and plugin operations. An operation is addressed by its key,
// "<module or plugin>:<operation>" (for example "clipboard:write_text"); the application's own
// commands have no colon in their names and stand outside the list unless
// `check_app_commands` is set.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace talvik::framework {

struct Grant {
    // Glob patterns ('*' any run, '?' one character) matched against the calling window's label.
    std::vector<std::string> windows;
    // Glob patterns matched against the calling webview's label.
    std::vector<std::string> webviews;
    // True: the application's own pages (served from its embedded assets). False: pages whose
    // URL matches one of `remote_urls` (glob patterns).
    bool local = true;
    std::vector<std::string> remote_urls;
};

struct PermissionList {
    std::map<std::string, std::vector<Grant>, std::less<>> allowed;
    std::map<std::string, std::vector<Grant>, std::less<>> denied;
    bool check_app_commands = false;
};

// Who made a call.
struct Caller {
    std::string window_label;
    std::string webview_label;
    std::string url;
    // The page is one of the application's own.
    bool local = false;
};

bool glob_match(std::string_view pattern, std::string_view text);

// Success when `key` may run for `caller`: no denial whose origin matches the caller, and an
// allowance whose origin matches and one of whose window or webview patterns matches. Otherwise
// the access-denied text, which names the key.
Result<void, std::string> check_access(const PermissionList& list, std::string_view key,
                                       const Caller& caller);

}  // namespace talvik::framework
