#pragma once

// Sessions against real RDP servers, driven from the test's thread: a manager of their own
// (temporary pin file, an in-memory credential store), the handle's event queue read with a
// time limit, and a canvas that draws every frame message the way the interface does.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/credentials/credential_store.hpp"
#include "model/records/host_profile.hpp"
#include "rdp/session/rdp_event.hpp"
#include "rdp/session/rdp_session.hpp"
#include "support/temp_folder.hpp"

namespace talvik::rdp::live {

inline constexpr std::chrono::seconds event_limit{30};

// The frame messages of a session applied to an RGBA image, as the interface draws them.
class FrameCanvas {
  public:
    // False when the message breaks the interface's reading rules.
    bool apply(const std::vector<std::uint8_t>& message);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    // 0xRRGGBB of a pixel, and its alpha.
    std::uint32_t color_at(std::uint32_t x, std::uint32_t y) const;
    std::uint8_t alpha_at(std::uint32_t x, std::uint32_t y) const;

    std::size_t messages() const { return messages_; }
    std::size_t resizes() const { return resizes_; }
    std::uint64_t last_sequence() const { return last_sequence_; }
    bool sequence_gap() const { return gap_; }

  private:
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::vector<std::uint8_t> pixels_;
    std::size_t messages_ = 0;
    std::size_t resizes_ = 0;
    std::uint64_t last_sequence_ = 0;
    bool gap_ = false;
};

model::HostProfile rdp_profile(const std::string& host, std::uint16_t port,
                               const std::string& username, model::RdpSecurityPolicy security);

// A manager whose pin file and stack folder live in a temporary folder.
class LiveManager {
  public:
    LiveManager();
    RdpSessionManager& manager() { return manager_; }
    const std::filesystem::path& pin_file() const { return pin_file_; }
    const model::CredentialStore& credentials() const { return *credentials_; }

  private:
    testing::TempFolder folder_{"talvik-rdp-live-"};
    std::filesystem::path pin_file_;
    std::shared_ptr<model::CredentialStore> credentials_;
    RdpSessionManager manager_;
};

class LiveSession {
  public:
    LiveSession(LiveManager& manager, model::HostProfile profile);
    LiveSession(const LiveSession&) = delete;
    LiveSession& operator=(const LiveSession&) = delete;
    // Closes the session and waits for its thread.
    ~LiveSession();

    const std::string& id() const { return id_; }
    const RdpSessionHandle& handle() const { return *handle_; }

    // The next event, or none when the limit passes or the queue has ended. Frame messages are
    // drawn on the canvas (and still returned).
    std::optional<RdpEvent> next_event(std::chrono::milliseconds limit = event_limit);
    // Reads events until one satisfies `wanted` (which is returned); every event read is kept
    // in `seen`. None when the limit passes or the queue ends first.
    std::optional<RdpEvent> wait_for(const std::function<bool(const RdpEvent&)>& wanted,
                                     std::chrono::milliseconds limit = event_limit);
    // Reads until the queue ends (the session task has finished).
    bool wait_for_end(std::chrono::milliseconds limit = event_limit);

    // Answers both prompts as a user would: accepts the certificate, gives `password`.
    // Returns when "connected" arrives; false when the session ended or the limit passed.
    bool connect_answering(const std::string& password, bool remember = false);

    void send(RdpCommand command);
    void close();

    FrameCanvas& canvas() { return canvas_; }
    const std::vector<RdpEvent>& seen() const { return seen_; }
    // The events of the given kinds among those seen, in order.
    std::vector<std::string> error_messages() const;
    std::vector<RdpStateEvent> states() const;
    std::vector<RdpCertificateEvent> certificates() const;
    std::size_t auth_prompts() const;
    std::size_t buffered_events() const;

  private:
    LiveManager& manager_;
    asio::io_context io_;
    std::string id_;
    std::optional<RdpSessionHandle> handle_;
    FrameCanvas canvas_;
    std::vector<RdpEvent> seen_;
    bool ended_ = false;
};

bool is_state(const RdpEvent& event, session::SessionState state);
bool is_connected(const RdpEvent& event);
bool is_frame(const RdpEvent& event);

}  // namespace talvik::rdp::live
