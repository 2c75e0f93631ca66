/*
 * Keeps the one answer of a call in a shared ReplyState: the first give() passes its text to the
 * port, and the state's destructor supplies a rejection if none came before.
 */
#include "framework/responder.hpp"

#include <atomic>
#include <utility>

namespace talvik::framework {

namespace detail {

struct ReplyState {
    explicit ReplyState(std::unique_ptr<ReplyPort> p) : port(std::move(p)) {}
    ReplyState(const ReplyState&) = delete;
    ReplyState& operator=(const ReplyState&) = delete;
    // Has no effect after an answer. The port is still alive here, since members are destroyed
    // after this body.
    ~ReplyState() { give(false, std::string(unanswered_text)); }

    void give(bool ok, std::string text) {
        // The atomic exchange settles a race between threads: just one sees false and goes on, and
        // the others' texts are dropped.
        if (answered.exchange(true, std::memory_order_acq_rel)) {
            return;
        }
        if (port) {
            port->answer(ok, std::move(text));
        }
    }

    std::unique_ptr<ReplyPort> port;
    std::atomic<bool> answered{false};
};

}  // namespace detail

Responder::Responder(std::unique_ptr<detail::ReplyPort> port)
    : state_(std::make_shared<detail::ReplyState>(std::move(port))) {}

void Responder::resolve(const nlohmann::json& value) const {
    state_->give(true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Responder::resolve_json(std::string json_text) const {
    if (!nlohmann::json::accept(json_text)) {
        // This refusal uses up the call's one answer, so a later resolve() is ignored.
        state_->give(false, "command produced an invalid result");
        return;
    }
    state_->give(true, std::move(json_text));
}

void Responder::reject(std::string text) const {
    state_->give(false, std::move(text));
}

bool Responder::answered() const {
    return state_->answered.load(std::memory_order_acquire);
}

}  // namespace talvik::framework
