/*
 * Decides whether a server's host key is trusted by looking it up in the known_hosts file under
 * the session's host and port. verify_server_key describes the key, reads and parses the file,
 * then acts on the lookup: a known key is trusted, an unknown one is put to the user and added on
 * acceptance, a changed or revoked one is reported and refused. A no takes two forms: the refuse
 * verdict when a decision was reached, and an error when the check could not be carried out.
 */
#include "session/host_key_verification.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <utility>
#include <variant>

#include "common/atomic_file.hpp"
#include "common/utf8.hpp"
#include "known_hosts/known_hosts.hpp"

namespace talvik::session {
namespace {

namespace kh = talvik::known_hosts;

using Verdict = Result<ServerKeyVerdict, SessionError>;
using TextOutcome = Result<std::string, SessionError>;

// For keys that cannot be described or shown to anyone, as opposed to the refuse verdict, which
// follows from an answer or from the file.
SessionError rejected() {
    return SessionError(SessionErrorKind::HostKeyRejected);
}

// The whole file as UTF-8 text; a missing file is empty.
TextOutcome read_text(const std::filesystem::path& path) {
    auto content = files::read_file_if_exists(path);
    if (!content) {
        return fail(SessionError::io(content.error()));
    }
    std::string text = std::move(*content).value_or(std::string{});
    // Bad UTF-8 anywhere in the file ends the check as an I/O error, before any lookup or
    // question.
    if (!utf8::is_valid(text)) {
        return fail(SessionError::io(std::make_error_code(std::errc::illegal_byte_sequence)));
    }
    return text;
}

// Takes the path by value because the coroutine may run on another executor; its frame then holds
// its own copy.
asio::awaitable<TextOutcome> read_text_task(std::filesystem::path path) {
    co_return read_text(path);
}

// Reads in place when the session has no blocking executor; otherwise the read runs there and this
// coroutine resumes on its own executor with the text.
asio::awaitable<TextOutcome> read_known_hosts(const SshClientHandler& handler) {
    if (!handler.blocking_executor) {
        co_return read_text(handler.known_hosts_path);
    }
    try {
        auto task = read_text_task(handler.known_hosts_path);
        auto text = co_await asio::co_spawn(handler.blocking_executor, std::move(task),
                                            asio::use_awaitable);
        co_return text;
    } catch (const std::exception&) {
        // The runtime could not run the read (its pool is shutting down, for one).
        co_return fail(SessionError::io(std::make_error_code(std::errc::operation_canceled)));
    }
}

// A key the file could not hold as one entry cannot be checked against it either.
std::optional<kh::ServerKey> describe_key(std::string algorithm,
                                          const std::vector<std::uint8_t>& blob) {
    // The file separates its fields with white space, so an algorithm such as "ssh-rsa x" would
    // read back as two fields. An empty blob is what a failed export of the key looks like.
    if (algorithm.empty() || blob.empty() || utf8::has_white_space(algorithm) ||
        utf8::has_control_character(algorithm) || !utf8::is_valid(algorithm)) {
        return std::nullopt;
    }
    return kh::make_server_key(std::move(algorithm), blob);
}

// Trust needs both an explicit yes and a successful write to the file.
asio::awaitable<Verdict> ask_about_new_key(SshClientHandler& handler, const kh::ServerKey& key) {
    const auto fingerprint = kh::key_fingerprint(key);
    // Without a fingerprint to show, or anyone to ask, no one can judge the key, so this is an
    // error and not a silent acceptance.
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
    // An answer of another kind gives a null pointer here and counts as a no.
    const auto* decision = std::get_if<PromptAnswer::HostKeyDecision>(&answer->value);
    if (decision == nullptr || !decision->accept) {
        co_return ServerKeyVerdict::refuse;
    }
    // If the entry cannot be written the connection fails although the user accepted; otherwise
    // the key would be trusted with no record of it.
    if (auto added = kh::add_known_host(handler.known_hosts_path, handler.host, handler.port, key);
        !added) {
        co_return fail(SessionError::known_hosts(added.error()));
    }
    co_return ServerKeyVerdict::trust;
}

// The notice goes out unregistered and waits for nothing: no answer can make the key trusted.
asio::awaitable<Verdict> refuse_changed_key(SshClientHandler& handler, const kh::Changed& change) {
    const auto old_fingerprint =
        kh::key_fingerprint(kh::ServerKey{change.old_algorithm, change.old_key});
    const auto new_fingerprint =
        kh::key_fingerprint(kh::ServerKey{change.new_algorithm, change.new_key});
    // A fingerprint that cannot be computed costs the user the notice but leaves the verdict as it
    // is.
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

// Sends an error event and not a prompt, since there is nothing to decide. The outcome of the send
// is dropped because the key is refused in either case.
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

// `handler` is held by reference across the file read and the user's answer, so it must outlive
// this coroutine.
asio::awaitable<Result<ServerKeyVerdict, SessionError>> verify_server_key(
    SshClientHandler& handler, std::string algorithm, std::vector<std::uint8_t> blob) {
    const auto key = describe_key(std::move(algorithm), blob);
    if (!key) {
        co_return fail(rejected());
    }
    auto text = co_await read_known_hosts(handler);
    if (!text) {
        co_return fail(std::move(text).error());
    }
    const auto entries = kh::parse_known_hosts(*text);
    // A file that does not parse stops the check. Going on without its entries could make a
    // changed or revoked key look new.
    if (!entries) {
        co_return fail(SessionError::known_hosts(entries.error()));
    }
    const kh::KnownHostStatus status =
        kh::lookup_known_host(*entries, handler.host, handler.port, *key);
    if (std::holds_alternative<kh::Known>(status)) {
        co_return ServerKeyVerdict::trust;
    }
    if (std::holds_alternative<kh::Unknown>(status)) {
        co_return co_await ask_about_new_key(handler, *key);
    }
    // `change` points into `status`, which stays alive in this frame while the awaited call uses
    // it.
    if (const auto* change = std::get_if<kh::Changed>(&status)) {
        co_return co_await refuse_changed_key(handler, *change);
    }
    // Revoked is taken to be the one alternative left. If KnownHostStatus gains another, std::get
    // throws here until a branch is added above.
    co_return co_await refuse_revoked_key(handler, std::get<kh::Revoked>(status));
}

}  // namespace talvik::session
