#pragma once

// The page's argument object of one call, read from the JSON text the bridge passes. A call's
// arguments may hold a secret (a password, a passphrase, an answer to a login question), so the
// reader leaves no copy of any text in memory it releases: each string is decoded once into a
// buffer of its final size, where a general JSON parser keeps growing scratch copies of every
// token. The texts of the result are wiped by WipedJson when the call is done with them.
//
// Strict JSON (RFC 8259): one value, optionally surrounded by white space; strings of valid
// UTF-8 without raw control characters; a member given twice keeps its last value. Integers
// become unsigned or signed 64-bit numbers where they fit, other numbers doubles; nesting
// deeper than max_call_body_depth is refused.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace talvik::framework {

inline constexpr std::size_t max_call_body_depth = 256;

// The value, or nullopt when the text is not one JSON value.
std::optional<nlohmann::json> parse_call_body(std::string_view text);

// Overwrites every string of the value (object keys aside) with zeros, in place.
void wipe_texts(nlohmann::json& value) noexcept;

// A JSON value whose strings are wiped before their memory is released, in every copy.
class WipedJson {
  public:
    WipedJson() = default;
    explicit WipedJson(nlohmann::json value) : value_(std::move(value)) {}
    WipedJson(const WipedJson&) = default;
    WipedJson(WipedJson&&) noexcept = default;
    WipedJson& operator=(const WipedJson& other);
    WipedJson& operator=(WipedJson&& other) noexcept;
    ~WipedJson() { wipe_texts(value_); }

    const nlohmann::json& get() const { return value_; }

  private:
    nlohmann::json value_;
};

}  // namespace talvik::framework
