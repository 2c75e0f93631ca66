/*
 * Decides whether a caller may run an operation by matching its origin and labels against glob
 * patterns. check_access() looks at denials first and then needs one allowance that fits; a key
 * found in neither map is refused.
 */
#include "framework/permissions.hpp"

#include <algorithm>

namespace talvik::framework {

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matcher with one backtrack point: linear in practice, no recursion to exhaust.
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last '*' takes one more character and matching restarts behind it.
            // With "*ab" and "aab", the first 'a' fits, 'b' fails against the second 'a', and the
            // restart at text index 1 then matches to the end.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

namespace {

bool origin_matches(const Grant& grant, const Caller& caller) {
    // A local grant ignores its remote_urls, and a remote grant does not fit a local caller,
    // whatever its URL.
    if (grant.local) {
        return caller.local;
    }
    return !caller.local && std::ranges::any_of(grant.remote_urls, [&](const std::string& pattern) {
        return glob_match(pattern, caller.url);
    });
}

bool target_matches(const Grant& grant, const Caller& caller) {
    const auto matches = [](const std::vector<std::string>& patterns, const std::string& label) {
        return std::ranges::any_of(patterns,
                                   [&](const std::string& p) { return glob_match(p, label); });
    };
    return matches(grant.windows, caller.window_label) ||
           matches(grant.webviews, caller.webview_label);
}

}  // namespace

Result<void, std::string> check_access(const PermissionList& list, std::string_view key,
                                       const Caller& caller) {
    const auto refused = [&] { return fail(std::string(key) + " not allowed"); };
    if (auto denied = list.denied.find(key); denied != list.denied.end()) {
        // A denial's window and webview patterns are not read, so it holds for the matching origin
        // in every window.
        if (std::ranges::any_of(denied->second,
                                [&](const Grant& g) { return origin_matches(g, caller); })) {
            return refused();
        }
    }
    auto allowed = list.allowed.find(key);
    if (allowed == list.allowed.end()) {
        return refused();
    }
    // Origin and target must fit within the same grant; one grant's origin cannot be combined with
    // another's window.
    if (std::ranges::none_of(allowed->second, [&](const Grant& g) {
            return origin_matches(g, caller) && target_matches(g, caller);
        })) {
        return refused();
    }
    return {};
}

}  // namespace talvik::framework
