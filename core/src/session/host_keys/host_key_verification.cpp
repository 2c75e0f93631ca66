#include "session/host_keys/host_key_verification.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/utf8.hpp"
#include "known_hosts/known_hosts.hpp"

namespace talvik::session {
namespace {

namespace kh = talvik::known_hosts;

using Verdict = Result<ServerKeyVerdict, SessionError>;
using EntriesOutcome = Result<std::vector<kh::KnownHostEntry>, SessionError>;
using AddOutcome = Result<void, SessionError>;

SessionError rejected() {
    return SessionError(SessionErrorKind::HostKeyRejected);
}

// A file that cannot be read is the session's I/O error; one that reads but does not parse is
// the known_hosts error naming its line.
SessionError read_failure(const kh::KnownHostsError& error) {
    if (error.kind == kh::KnownHostsErrorKind::Io) {
        return SessionError::io(error.io);
    }
    return SessionError::known_hosts(error);
}

EntriesOutcome read_entries(const std::filesystem::path& path) {
    auto entries = kh::read_known_hosts(path);
    if (!entries) {
        return fail(read_failure(entries.error()));
    }
    return std::move(*entries);
}

AddOutcome add_entry(const SshClientHandler& handler, const kh::ServerKey& key) {
    if (auto added = kh::add_known_host(handler.known_hosts_path, handler.host, handler.port, key);
        !added) {
        return fail(SessionError::known_hosts(added.error()));
    }
    return {};
}

template <class Work>
asio::awaitable<std::invoke_result_t<Work>> run_work(Work work) {
    co_return work();
}

// The file work blocks (the lock wait, a pause before a second read), so it runs on the
// runtime's blocking pool when the session has one, never on a thread that serves sessions.
template <class Work>
asio::awaitable<std::invoke_result_t<Work>> run_blocking(const SshClientHandler& handler,
                                                         Work work) {
    if (!handler.blocking_executor) {
        co_return work();
    }
    try {
        auto task = run_work(std::move(work));
        auto outcome = co_await asio::co_spawn(handler.blocking_executor, std::move(task),
                                               asio::use_awaitable);
        co_return outcome;
    } catch (const std::exception&) {
        // The runtime could not run the work (its pool is shutting down, for one).
        co_return fail(SessionError::io(std::make_error_code(std::errc::operation_canceled)));
    }
}

// A key the file could not hold as one entry cannot be checked against it either.
std::optional<kh::ServerKey> describe_key(std::string algorithm,
                                          const std::vector<std::uint8_t>& blob) {
    if (algorithm.empty() || blob.empty() || utf8::has_white_space(algorithm) ||
        utf8::has_control_character(algorithm) || !utf8::is_valid(algorithm)) {
        return std::nullopt;
    }
    return kh::make_server_key(std::move(algorithm), blob);
}

asio::awaitable<Verdict> ask_about_new_key(SshClientHandler& handler, const kh::ServerKey& key) {
    const auto fingerprint = kh::key_fingerprint(key);
    if (!fingerprint || !handler.prompts) {
        co_return fail(rejected());
    }
    // Named rather than a temporary inside the co_await: g++ 12 mishandles temporaries with
    // destructors that live across a suspension.
    SessionPrompt prompt =
        first_seen_host_key_prompt(handler.host, handler.port, key.algorithm, *fingerprint);
    auto answer = co_await handler.prompts->ask_prompt(handler.events, std::move(prompt));
    if (!answer) {
        co_return fail(std::move(answer).error());
    }
    const auto* decision = std::get_if<PromptAnswer::HostKeyDecision>(&answer->value);
    if (decision == nullptr || !decision->accept) {
        co_return ServerKeyVerdict::refuse;
    }
    auto add = [&handler, key] { return add_entry(handler, key); };
    auto added = co_await run_blocking(handler, std::move(add));
    if (!added) {
        co_return fail(std::move(added).error());
    }
    co_return ServerKeyVerdict::trust;
}

// The notice goes out unregistered and waits for nothing: no answer can make the key trusted.
asio::awaitable<Verdict> refuse_changed_key(SshClientHandler& handler, const kh::Changed& change) {
    const auto old_fingerprint =
        kh::key_fingerprint(kh::ServerKey{change.old_algorithm, change.old_key});
    const auto new_fingerprint =
        kh::key_fingerprint(kh::ServerKey{change.new_algorithm, change.new_key});
    if (old_fingerprint && new_fingerprint) {
        // Named for the same reason as the prompt above.
        ChangedHostKey changed{change.new_algorithm, change.line_number, change.old_algorithm,
                               *old_fingerprint, *new_fingerprint};
        SessionEvent notice{SessionEvent::Prompt{
            changed_host_key_notice(handler.host, handler.port, std::move(changed))}};
        // A closed queue is no error: the key is refused either way.
        auto sent = co_await handler.events.send(std::move(notice));
        (void)sent;
    }
    co_return ServerKeyVerdict::refuse;
}

asio::awaitable<Verdict> refuse_revoked_key(SshClientHandler& handler, const kh::Revoked& revoked) {
    SessionEvent error{SessionEvent::Error{revoked_host_key_message(revoked.line_number)}};
    auto sent = co_await handler.events.send(std::move(error));
    (void)sent;
    co_return ServerKeyVerdict::refuse;
}

}  // namespace

std::string revoked_host_key_message(std::uint64_t line_number) {
    return "host key revoked at line " + std::to_string(line_number);
}

asio::awaitable<Result<ServerKeyVerdict, SessionError>> verify_server_key(
    SshClientHandler& handler, std::string algorithm, std::vector<std::uint8_t> blob) {
    const auto key = describe_key(std::move(algorithm), blob);
    if (!key) {
        co_return fail(rejected());
    }
    // Named rather than a temporary inside the co_await, as for the prompt above.
    auto read = [path = handler.known_hosts_path] { return read_entries(path); };
    const auto entries = co_await run_blocking(handler, std::move(read));
    if (!entries) {
        co_return fail(entries.error());
    }
    const kh::KnownHostStatus status =
        kh::lookup_known_host(*entries, handler.host, handler.port, *key);
    if (std::holds_alternative<kh::Known>(status)) {
        co_return ServerKeyVerdict::trust;
    }
    if (std::holds_alternative<kh::Unknown>(status)) {
        co_return co_await ask_about_new_key(handler, *key);
    }
    if (const auto* change = std::get_if<kh::Changed>(&status)) {
        co_return co_await refuse_changed_key(handler, *change);
    }
    co_return co_await refuse_revoked_key(handler, std::get<kh::Revoked>(status));
}

}  // namespace talvik::session
