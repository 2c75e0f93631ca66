/*
 * Builds the contexts and hand-made sessions that the shell's tests work with. A context can be
 * adjusted by the test before it is run, or built and run in one step on the fixture's pool, which
 * blocks until the command's outcome is there. A hand-made session is a set of connected queue
 * ends: the handle gets the ends the shell uses, and the test keeps the opposite ones.
 */
#include "shell_test_support.hpp"

#include "session/prompts/prompt_registry.hpp"

namespace talvik::shell::testing {

CallContext Fixture::make_call(const std::shared_ptr<AppState>& state, std::string command,
                               std::string body_json, bool bytes_body) {
    // A body that does not parse becomes an empty object, so the command still runs and sees no
    // arguments.
    auto body = json::parse(body_json);
    CallContext call{
        .args = {.command = std::move(command),
                 .body = body ? std::move(*body) : json::Value::object(),
                 .bytes_body = bytes_body},
        .take_channel =
            [](std::string_view) -> Result<std::unique_ptr<OutputChannel>, std::string> {
            // Each channel records into a log of its own that nothing else holds; a test that
            // wants to read messages replaces take_channel.
            return std::unique_ptr<OutputChannel>(
                std::make_unique<RecordingChannel>(std::make_shared<RecordingChannel::Log>()));
        },
        .events = std::make_shared<RecordingEvents>(),
        .state = [state] { return state; },
        .launch_mstsc = [](const model::HostProfile&, const model::RdpConfig&)
            -> Result<std::filesystem::path, rdp::MstscError> {
            // Launching fails every time, so no test starts an external client unless it supplies
            // its own launcher.
            return fail(rdp::MstscError{rdp::MstscErrorKind::Unavailable, {}, {}});
        },
    };
    return call;
}

CommandOutcome Fixture::call(const std::shared_ptr<AppState>& state, std::string command,
                             std::string body_json, bool bytes_body) {
    return run_on(
        pool, run_command(make_call(state, std::move(command), std::move(body_json), bytes_body)));
}

FakeSshSession make_fake_ssh_session(std::string session_id, std::string host_id) {
    auto [event_sender, event_receiver] =
        runtime::make_bounded_queue<session::SessionEvent>(session::event_queue_capacity);
    auto [command_sender, command_receiver] =
        runtime::make_bounded_queue<session::SessionCommand>(session::command_queue_capacity);
    auto [close_sender, close_receiver] = runtime::make_close_signal();
    // extra_events is only a downgraded sender, so it does not stand in for the full one returned
    // below, which the test resets to play the task's end.
    session::SshSessionHandle handle{
        .session_id = session_id,
        .tab_id = "tab-1",
        .commands = command_sender,
        .events = std::make_shared<runtime::Mutex<session::EventReceiver>>(event_receiver),
        .prompts = session::new_prompt_registry(),
        .close = close_sender,
        .extra_events = event_sender.downgrade(),
    };
    return FakeSshSession{
        .entry = {std::move(handle), std::move(host_id)},
        .events = event_sender,
        .commands = command_receiver,
        .close = close_receiver,
    };
}

}  // namespace talvik::shell::testing
