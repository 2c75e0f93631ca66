#pragma once

// The single answer of one command call.
//
// Every call from the page gets exactly one answer, whatever happens to the code that handles
// it: copies of a Responder share the call, the first resolve()/reject() counts and later ones
// are ignored, and when the last copy is destroyed unanswered (a handler that forgot, threw, or
// whose coroutine was destroyed) the call is rejected with "command ended without an answer".
// Usable from any thread.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace talvik::framework {

namespace detail {

// Where an answer goes: WebKit's script-message reply in the application, a recorder in tests.
class ReplyPort {
  public:
    ReplyPort() = default;
    ReplyPort(const ReplyPort&) = delete;
    ReplyPort& operator=(const ReplyPort&) = delete;
    virtual ~ReplyPort() = default;
    // Called exactly once, from any thread. `ok`: `text` is the JSON result; otherwise it is
    // the error text the page's promise is rejected with.
    virtual void answer(bool ok, std::string text) = 0;
};

struct ReplyState;

}  // namespace detail

inline constexpr std::string_view unanswered_text = "command ended without an answer";

class Responder {
  public:
    explicit Responder(std::unique_ptr<detail::ReplyPort> port);
    // Copies share the call; a moved-from Responder stays usable (moves copy).
    Responder(const Responder&) = default;
    Responder& operator=(const Responder&) = default;
    ~Responder() = default;

    // Answers with the value as JSON (invalid UTF-8 in strings is replaced, never thrown).
    void resolve(const nlohmann::json& value) const;
    // Answers with JSON text made elsewhere; text that is not JSON is refused and the call is
    // rejected with "command produced an invalid result" instead.
    void resolve_json(std::string json_text) const;
    void reject(std::string text) const;

    bool answered() const;

  private:
    std::shared_ptr<detail::ReplyState> state_;
};

}  // namespace talvik::framework
