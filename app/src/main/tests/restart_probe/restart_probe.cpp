// A process that holds a live SSH session and then restarts itself through the same call as
// process:restart, for the restart test (restart_test.cpp).
//
//   restart_probe <host> <port> <user> <password> <known_hosts file>
//
// First start: opens /dev/null without close-on-exec (the kind of descriptor a library may leave
// inheritable), logs in to the server with the password, and once the session is connected
// prints one line per descriptor it opened since it started,
//   opened <fd> <close-on-exec 0|1> <target>
// then restarts. The restarted process prints every descriptor it holds,
//   held <fd> <target>
// and exits with 0. Any other status means the probe itself failed (see standard error).

#include <fcntl.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "framework/restart.hpp"
#include "model/credentials/credential_store.hpp"
#include "model/credentials/secret_facade.hpp"
#include "runtime/worker_pool.hpp"
#include "session/ssh_session.hpp"

namespace {

using namespace talvik;

constexpr const char* stage_variable = "TALVIK_RESTART_PROBE_STAGE";

std::string target_of(int fd) {
    std::error_code error;
    auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    return error ? std::string("?") : target.string();
}

std::set<int> open_descriptors() {
    std::set<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        found.insert(std::stoi(entry.path().filename().string()));
    }
    return found;
}

int report_held() {
    // The listing's own descriptor is open only while it is read; it is gone again here.
    const std::set<int> held = open_descriptors();
    for (int fd : held) {
        if (::fcntl(fd, F_GETFD) >= 0) {
            std::printf("held %d %s\n", fd, target_of(fd).c_str());
        }
    }
    return 0;
}

asio::awaitable<void> drain(session::SshSessionHandle handle, std::string password,
                            std::shared_ptr<std::promise<bool>> connected) {
    bool told = false;
    for (;;) {
        std::optional<session::SessionEvent> event;
        {
            auto guard = co_await handle.events->lock();
            if (!guard) {
                break;
            }
            auto received = co_await (**guard).receive();
            if (!received) {
                break;
            }
            event = std::move(*received);
        }
        if (auto* prompt = std::get_if<session::SessionEvent::Prompt>(&event->value)) {
            auto answer = prompt->prompt.kind == session::PromptKind::host_key
                              ? session::PromptAnswer::host_key_decision(true)
                              : session::PromptAnswer::secret(SecretString(password));
            (void)session::answer_ssh_prompt(handle, prompt->prompt.prompt_id, std::move(answer));
        } else if (auto* state = std::get_if<session::SessionEvent::State>(&event->value)) {
            if (!told && (state->state == session::SessionState::connected ||
                          state->state == session::SessionState::disconnected)) {
                told = true;
                connected->set_value(state->state == session::SessionState::connected);
            }
        }
    }
    if (!told) {
        connected->set_value(false);
    }
}

// co_spawn needs a default-constructible result, hence the optional.
asio::awaitable<std::optional<Result<session::SshSessionHandle, session::SessionError>>> start(
    const session::SshSessionManager& manager, model::HostProfile profile) {
    co_return co_await session::start_ssh_session(manager, std::move(profile), "tab-1");
}

int open_session_and_restart(char** argv) {
    const std::set<int> inherited = open_descriptors();
    // Left inheritable on purpose: the restart must not hand it on either.
    const int leftover = ::open("/dev/null", O_RDONLY);
    if (leftover < 0) {
        std::perror("open /dev/null");
        return 2;
    }

    model::HostProfile profile;
    profile.id = "restart-probe";
    profile.name = "restart probe";
    profile.host = argv[1];
    profile.port = static_cast<std::uint16_t>(std::stoi(argv[2]));
    profile.username = argv[3];
    profile.auth = model::AuthPassword{false};
    profile.keepalive_secs = 30;

    runtime::WorkerPool pool(2);
    auto credentials = std::make_shared<const model::CredentialStore>(
        "io.quillmar.talvik", model::make_in_memory_secret_facade());
    auto manager =
        session::new_ssh_session_manager(argv[5], std::nullopt, credentials, pool.executor());
    auto started = asio::co_spawn(pool.executor(), start(manager, profile), asio::use_future).get();
    if (!started || !*started) {
        std::fprintf(stderr, "the session did not start\n");
        return 2;
    }
    auto connected = std::make_shared<std::promise<bool>>();
    auto is_connected = connected->get_future();
    asio::co_spawn(pool.executor(), drain(**started, argv[4], connected), asio::detached);
    if (is_connected.wait_for(std::chrono::seconds(30)) != std::future_status::ready ||
        !is_connected.get()) {
        std::fprintf(stderr, "the session did not connect\n");
        return 2;
    }

    for (int fd : open_descriptors()) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (inherited.contains(fd) || fd == leftover || flags < 0) {
            continue;
        }
        std::printf("opened %d %d %s\n", fd, (flags & FD_CLOEXEC) != 0 ? 1 : 0,
                    target_of(fd).c_str());
    }
    std::fflush(stdout);

    ::setenv(stage_variable, "restarted", 1);
    std::vector<std::string> arguments(argv, argv + 6);
    const std::string failure =
        framework::restart_executable(std::filesystem::read_symlink("/proc/self/exe"), arguments);
    std::fprintf(stderr, "%s\n", failure.c_str());
    std::_Exit(3);
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv(stage_variable) != nullptr) {
        return report_held();
    }
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: restart_probe <host> <port> <user> <password> <known_hosts>\n");
        return 2;
    }
    return open_session_and_restart(argv);
}
