#pragma once

// What the interface answers to a prompt: a decision on a server key, or a secret text.

#include <utility>
#include <variant>

#include "common/secret.hpp"

namespace talvik::session {

// True when the user trusts the key.
struct HostKeyDecision {
    bool accept = false;
};

// A password, passphrase or keyboard-interactive answer.
struct SecretAnswer {
    SecretString text;
};

struct PromptAnswer {
    using HostKeyDecision = session::HostKeyDecision;
    using Secret = SecretAnswer;

    std::variant<HostKeyDecision, Secret> value;

    static PromptAnswer host_key_decision(bool accept) { return {HostKeyDecision{accept}}; }
    static PromptAnswer secret(SecretString text) { return {Secret{std::move(text)}}; }

    bool is_secret() const { return std::holds_alternative<Secret>(value); }

    // How the server-key check reads an answer: only a decision that accepts is trust; a
    // refusal and a secret (an answer of the wrong kind) are not.
    bool accepts_host_key() const {
        const auto* decision = std::get_if<HostKeyDecision>(&value);
        return decision != nullptr && decision->accept;
    }

    // Zeros a secret's whole storage in place; a decision is left as it is.
    void wipe() noexcept {
        if (auto* secret = std::get_if<Secret>(&value)) {
            secret->text.wipe();
        }
    }
};

}  // namespace talvik::session
