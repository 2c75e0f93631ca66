#include "session/host_keys/host_key_verification.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/base64.hpp"
#include "known_hosts/known_hosts.hpp"
#include "support/run_program.hpp"
#include "support/sshd_fixture.hpp"
#include "support/temp_folder.hpp"

namespace talvik::session {
namespace {

namespace fs = std::filesystem;
namespace kh = talvik::known_hosts;

// Keys made by ssh-keygen.
constexpr std::string_view ed25519_a =
    "AAAAC3NzaC1lZDI1NTE5AAAAINXJyMUFGUCpu4rVZGYYg8Za3oNYu2c3Jiq1A1cviq6R";
constexpr std::string_view ed25519_a_fingerprint =
    "SHA256:uOog03LAp++hBnRR4K5nyMirTJpCzgdbopXjkf3vrH8";
constexpr std::string_view ed25519_b =
    "AAAAC3NzaC1lZDI1NTE5AAAAIMZ7xn3FTlGtIkDra0smBgI4cyG2UFzyiZpjkE4c96GE";
constexpr std::string_view ecdsa_a =
    "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBHdw07acb2LcEd0bEAcShXGdBlaDueBnehrPjtEhz"
    "OX9FazM9o+aPblHwfSC1iI6/MN5hg0q3OmCyT8A4OMTVmc=";

constexpr auto deadlock_guard = std::chrono::seconds(20);

std::vector<std::uint8_t> blob_of(std::string_view base64) {
    auto blob = base64_decode(base64);
    EXPECT_TRUE(blob);
    return blob.value_or(std::vector<std::uint8_t>{});
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const fs::path& file, std::string_view content) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

// What the interface answers to a registered prompt; nothing leaves it unanswered.
using Responder = std::function<std::optional<PromptAnswer>(const SessionPrompt&)>;

std::optional<PromptAnswer> accept(const SessionPrompt&) {
    return PromptAnswer::host_key_decision(true);
}
std::optional<PromptAnswer> decline(const SessionPrompt&) {
    return PromptAnswer::host_key_decision(false);
}
std::optional<PromptAnswer> never_answer(const SessionPrompt&) {
    return std::nullopt;
}

struct CheckOutcome {
    std::optional<Result<ServerKeyVerdict, SessionError>> verdict;
    std::vector<SessionEvent> events;
    std::size_t pending_after = 0;
};

// One session's server-key check with a stand-in for the interface: it records every event
// and answers registered prompts through the registry, as session_respond_host_key does.
class HostKeyCheck : public ::testing::Test {
  protected:
    CheckOutcome check(std::string host, std::uint16_t port, std::string algorithm,
                       std::vector<std::uint8_t> blob, Responder respond = accept,
                       std::chrono::steady_clock::duration answer_limit = prompt_answer_limit) {
        asio::io_context io;
        auto queue = runtime::make_bounded_queue<SessionEvent>(64);
        auto registry = new_prompt_registry(answer_limit);
        CheckOutcome outcome;
        SshClientHandler handler{std::move(host),
                                 file,
                                 registry,
                                 std::move(queue.sender),
                                 port,
                                 blocking ? blocking->get_executor() : asio::any_io_executor{}};

        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                outcome.verdict =
                    co_await verify_server_key(handler, std::move(algorithm), std::move(blob));
                // Lets the interface side see the end of the queue.
                auto gone = std::move(handler.events);
            },
            asio::detached);
        asio::co_spawn(
            io,
            [&, inbox = std::move(queue.receiver)]() mutable -> asio::awaitable<void> {
                while (true) {
                    auto event = co_await inbox.receive();
                    if (!event) {
                        break;
                    }
                    if (const auto* prompt = std::get_if<SessionEvent::Prompt>(&event->value);
                        prompt && !prompt->prompt.prompt_id.empty()) {
                        if (auto answer = respond(prompt->prompt)) {
                            registry->answer_prompt(prompt->prompt.prompt_id, std::move(*answer));
                        }
                    }
                    outcome.events.push_back(std::move(*event));
                }
            },
            asio::detached);
        io.run_for(deadlock_guard);
        EXPECT_TRUE(outcome.verdict.has_value()) << "the check did not end";
        outcome.pending_after = registry->pending_count();
        return outcome;
    }

    CheckOutcome check_ed25519(std::string_view key, Responder respond = accept,
                               std::uint16_t port = 22) {
        return check("srv1", port, "ssh-ed25519", blob_of(key), std::move(respond));
    }

    talvik::testing::TempFolder home{"talvik-host-key-"};
    fs::path file = home / ".ssh" / "known_hosts";
    std::optional<asio::thread_pool> blocking;
};

const SessionPrompt* prompt_in(const CheckOutcome& outcome) {
    for (const auto& event : outcome.events) {
        if (const auto* prompt = std::get_if<SessionEvent::Prompt>(&event.value)) {
            return &prompt->prompt;
        }
    }
    return nullptr;
}

void expect_verdict(const CheckOutcome& outcome, ServerKeyVerdict verdict) {
    ASSERT_TRUE(outcome.verdict);
    ASSERT_TRUE(*outcome.verdict) << session_error_text(outcome.verdict->error());
    EXPECT_EQ(**outcome.verdict, verdict);
}

void expect_error(const CheckOutcome& outcome, SessionErrorKind kind) {
    ASSERT_TRUE(outcome.verdict);
    ASSERT_FALSE(*outcome.verdict);
    EXPECT_EQ(outcome.verdict->error().kind(), kind)
        << session_error_text(outcome.verdict->error());
}

const std::string line_a = "srv1 ssh-ed25519 " + std::string(ed25519_a) + "\n";

TEST_F(HostKeyCheck, ARecordedKeyIsTrustedWithoutAQuestion) {
    fs::create_directories(file.parent_path());
    write_file(file, line_a);
    blocking.emplace(1);
    const auto outcome = check_ed25519(ed25519_a);
    expect_verdict(outcome, ServerKeyVerdict::trust);
    EXPECT_TRUE(outcome.events.empty());
    EXPECT_EQ(read_file(file), line_a);
}

TEST_F(HostKeyCheck, ANewKeyTrustedByTheUserIsRecordedAndNotAskedAgain) {
    auto outcome = check_ed25519(ed25519_a);
    expect_verdict(outcome, ServerKeyVerdict::trust);
    ASSERT_EQ(outcome.events.size(), 1u);
    SessionPrompt expected;
    expected.prompt_id = "prompt-1";
    expected.kind = PromptKind::host_key;
    expected.text = "确认首次连接的主机指纹";
    expected.host = "srv1";
    expected.port = 22;
    expected.key_type = "ssh-ed25519";
    expected.new_algorithm = "ssh-ed25519";
    expected.fingerprint_sha256 = std::string(ed25519_a_fingerprint);
    expected.new_fingerprint_sha256 = std::string(ed25519_a_fingerprint);
    ASSERT_NE(prompt_in(outcome), nullptr);
    EXPECT_EQ(*prompt_in(outcome), expected);
    EXPECT_EQ(read_file(file), line_a);

    outcome = check_ed25519(ed25519_a);
    expect_verdict(outcome, ServerKeyVerdict::trust);
    EXPECT_TRUE(outcome.events.empty());
}

TEST_F(HostKeyCheck, OtherPortsAreRecordedInBrackets) {
    fs::create_directories(file.parent_path());
    write_file(file, "# no final line feed");
    expect_verdict(check_ed25519(ed25519_a, accept, 2222), ServerKeyVerdict::trust);
    EXPECT_EQ(read_file(file),
              "# no final line feed\n[srv1]:2222 ssh-ed25519 " + std::string(ed25519_a) + "\n");
}

TEST_F(HostKeyCheck, AKeyOfAnotherAlgorithmIsAskedAboutAsForANewHost) {
    fs::create_directories(file.parent_path());
    const std::string ecdsa_line = "srv1 ecdsa-sha2-nistp256 " + std::string(ecdsa_a) + "\n";
    write_file(file, ecdsa_line);
    const auto outcome = check_ed25519(ed25519_a);
    expect_verdict(outcome, ServerKeyVerdict::trust);
    ASSERT_NE(prompt_in(outcome), nullptr);
    EXPECT_EQ(prompt_in(outcome)->prompt_id, "prompt-1");
    EXPECT_EQ(read_file(file), ecdsa_line + line_a);
}

TEST_F(HostKeyCheck, AnythingButTrustRefusesAndWritesNothing) {
    const std::pair<const char*, Responder> cases[] = {
        {"declined", decline},
        {"answered with a secret",
         [](const SessionPrompt&) { return PromptAnswer::secret(SecretString("hunter2")); }},
    };
    for (const auto& [name, respond] : cases) {
        const auto outcome = check_ed25519(ed25519_a, respond);
        expect_verdict(outcome, ServerKeyVerdict::refuse);
        EXPECT_NE(prompt_in(outcome), nullptr) << name;
        EXPECT_FALSE(fs::exists(file)) << name;
    }
}

TEST_F(HostKeyCheck, AnUnansweredQuestionCancelsTheCheck) {
    const auto outcome = check("srv1", 22, "ssh-ed25519", blob_of(ed25519_a), never_answer,
                               std::chrono::milliseconds(1));
    expect_error(outcome, SessionErrorKind::PromptCancelled);
    EXPECT_EQ(outcome.pending_after, 0u);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(HostKeyCheck, NobodyListeningCancelsTheQuestion) {
    asio::io_context io;
    auto queue = runtime::make_bounded_queue<SessionEvent>(64);
    { auto gone = std::move(queue.receiver); }
    SshClientHandler handler{"srv1", file, new_prompt_registry(), std::move(queue.sender), 22, {}};
    auto future = asio::co_spawn(io, verify_server_key(handler, "ssh-ed25519", blob_of(ed25519_a)),
                                 asio::use_future);
    io.run_for(deadlock_guard);
    ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    const auto verdict = future.get();
    ASSERT_FALSE(verdict);
    EXPECT_EQ(verdict.error().kind(), SessionErrorKind::PromptCancelled);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(HostKeyCheck, AChangedKeyIsRefusedWithANoticeAndNoQuestion) {
    fs::create_directories(file.parent_path());
    const std::string before = "# first\nsrv1 ssh-ed25519 " + std::string(ed25519_b) + "\n";
    write_file(file, before);
    const auto outcome = check_ed25519(ed25519_a);
    expect_verdict(outcome, ServerKeyVerdict::refuse);
    ASSERT_EQ(outcome.events.size(), 1u);
    const SessionPrompt* notice = prompt_in(outcome);
    ASSERT_NE(notice, nullptr);
    SessionPrompt expected;
    expected.kind = PromptKind::host_key;
    expected.text = "主机指纹已变化，连接已硬阻断";
    expected.host = "srv1";
    expected.port = 22;
    expected.key_type = "ssh-ed25519";
    expected.line_number = 2;
    expected.old_algorithm = "ssh-ed25519";
    expected.new_algorithm = "ssh-ed25519";
    expected.old_fingerprint_sha256 =
        *kh::key_fingerprint(kh::ServerKey{"ssh-ed25519", std::string(ed25519_b)});
    expected.new_fingerprint_sha256 = std::string(ed25519_a_fingerprint);
    EXPECT_EQ(*notice, expected);
    EXPECT_EQ(outcome.pending_after, 0u);
    EXPECT_EQ(read_file(file), before);
}

TEST_F(HostKeyCheck, ARevokedHostIsRefusedWithAnErrorEvent) {
    fs::create_directories(file.parent_path());
    const std::string before =
        "\n\n@revoked srv1 ssh-ed25519 " + std::string(ed25519_b) + "\n" + line_a;
    write_file(file, before);
    const auto outcome = check_ed25519(ed25519_a);
    expect_verdict(outcome, ServerKeyVerdict::refuse);
    ASSERT_EQ(outcome.events.size(), 1u);
    EXPECT_EQ(outcome.events[0], (SessionEvent{SessionEvent::Error{"host key revoked at line 3"}}));
    EXPECT_EQ(read_file(file), before);
}

TEST_F(HostKeyCheck, FileFaultsFailWithoutAQuestion) {
    fs::create_directories(file.parent_path());
    const std::pair<std::string, std::string> cases[] = {
        {line_a + "@foo srv2 ssh-ed25519 " + std::string(ed25519_b) + "\n",
         "known_hosts error: unknown marker at line 2"},
        {"\n\n\n\n\n\nsrv2 ssh-ed25519 AAAA*AAA\n",
         "known_hosts error: invalid known_hosts line 7: invalid base64 key"},
    };
    for (const auto& [text, error] : cases) {
        write_file(file, text);
        const auto outcome = check_ed25519(ed25519_a);
        expect_error(outcome, SessionErrorKind::KnownHosts);
        EXPECT_EQ(session_error_text(outcome.verdict->error()), error);
        EXPECT_TRUE(outcome.events.empty());
    }

    write_file(file, "# caf\xe9\n");
    auto outcome = check_ed25519(ed25519_a);
    expect_error(outcome, SessionErrorKind::Io);
    EXPECT_TRUE(outcome.events.empty());

    fs::remove(file);
    fs::create_directory(file);
    blocking.emplace(1);
    outcome = check_ed25519(ed25519_a);
    expect_error(outcome, SessionErrorKind::Io);
    EXPECT_TRUE(outcome.events.empty());
}

TEST_F(HostKeyCheck, AKeyThatCannotBeWrittenDownIsRejected) {
    const std::pair<std::string, std::vector<std::uint8_t>> cases[] = {
        {"", blob_of(ed25519_a)},
        {"ssh-ed25519", {}},
        {"ssh ed25519", blob_of(ed25519_a)},
        {"ssh-ed25519\n", blob_of(ed25519_a)},
    };
    for (const auto& [algorithm, blob] : cases) {
        const auto outcome = check("srv1", 22, algorithm, blob);
        expect_error(outcome, SessionErrorKind::HostKeyRejected);
        EXPECT_TRUE(outcome.events.empty());
    }
    EXPECT_FALSE(fs::exists(file));
}

// While the user looks at the question, another session records a different key for the host.
// Trusting then must not add a second, contradicting key.
TEST_F(HostKeyCheck, AKeyRecordedMeanwhileByAnotherWriterIsNotOverruled) {
    fs::create_directories(file.parent_path());
    const std::string other = "srv1 ssh-ed25519 " + std::string(ed25519_b) + "\n";
    const auto outcome = check_ed25519(ed25519_a, [&](const SessionPrompt& prompt) {
        write_file(file, other);
        return accept(prompt);
    });
    expect_error(outcome, SessionErrorKind::KnownHosts);
    EXPECT_EQ(session_error_text(outcome.verdict->error()),
              "known_hosts error: conflicting known_hosts entry at line 1");
    EXPECT_EQ(read_file(file), other);
}

TEST_F(HostKeyCheck, TheSameKeyTrustedMeanwhileIsNotWrittenTwice) {
    fs::create_directories(file.parent_path());
    const auto outcome = check_ed25519(ed25519_a, [&](const SessionPrompt& prompt) {
        write_file(file, line_a);
        return accept(prompt);
    });
    expect_verdict(outcome, ServerKeyVerdict::trust);
    EXPECT_EQ(read_file(file), line_a);
}

// The whole round with a real server: the key ssh-keyscan sees is asked about with the
// fingerprint ssh-keygen prints, and the recorded line is the one ssh-keyscan writes.
TEST_F(HostKeyCheck, AgainstARealServer) {
    talvik::testing::SshdOptions options;
    options.host_key_types = {"ed25519"};
    auto started = talvik::testing::SshdServer::start(options);
    ASSERT_TRUE(started) << started.error();
    const auto& server = **started;
    const auto scanned = talvik::testing::run_program(
        {"ssh-keyscan", "-t", "ed25519", "-p", std::to_string(server.port()), server.host()});
    ASSERT_EQ(scanned.exit_code, 0) << scanned.err;
    std::istringstream words(scanned.out);
    std::string host_pattern;
    std::string algorithm;
    std::string key;
    words >> host_pattern >> algorithm >> key;
    const auto listed = talvik::testing::run_program(
        {"ssh-keygen", "-l", "-f", server.host_key_path("ed25519").string() + ".pub"});
    std::istringstream listed_words(listed.out);
    std::string bits;
    std::string fingerprint;
    listed_words >> bits >> fingerprint;

    blocking.emplace(1);
    auto outcome = check(server.host(), server.port(), algorithm, blob_of(key));
    expect_verdict(outcome, ServerKeyVerdict::trust);
    ASSERT_NE(prompt_in(outcome), nullptr);
    EXPECT_EQ(prompt_in(outcome)->fingerprint_sha256, fingerprint);
    EXPECT_EQ(read_file(file), scanned.out);

    outcome = check(server.host(), server.port(), algorithm, blob_of(key), never_answer);
    expect_verdict(outcome, ServerKeyVerdict::trust);
    EXPECT_TRUE(outcome.events.empty());
}

}  // namespace
}  // namespace talvik::session
