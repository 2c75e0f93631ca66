// The hand-over to the system's RDP client with the real xfreerdp under Xvfb, started the way a
// desktop starts it: no terminal on its standard input or output. The client must decide on the
// server's certificate without asking, and a client that gives up at once must not be taken for
// a successful launch.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "rdp/session/certificates/rdp_known_certs.hpp"
#include "rdp/session/handover/rdp_handover.hpp"
#include "rdp_live/live_session.hpp"
#include "rdp_server/rdp_test_server.hpp"
#include "rdp_server/xvfb_display.hpp"
#include "support/temp_folder.hpp"

namespace talvik::rdp::live {
namespace {

namespace fs = std::filesystem;
using testing::RdpServerSecurity;
using testing::RdpTestServer;
using testing::RdpTestServerOptions;

// The children this process started and has not reaped.
std::vector<pid_t> children() {
    std::vector<pid_t> found;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "children");
        for (pid_t pid = 0; in >> pid;) found.push_back(pid);
    }
    return found;
}

class HandOverLive : public ::testing::Test {
  protected:
    void SetUp() override {
        auto display = testing::XvfbDisplay::start();
        ASSERT_TRUE(display) << display.error();
        display_ = std::move(*display);
        // The client's own settings and certificate store go into the test's folder.
        fs::create_directories(home_);
        ASSERT_EQ(::setenv("DISPLAY", display_->display().c_str(), 1), 0);
        ASSERT_EQ(::setenv("HOME", home_.c_str(), 1), 0);
        ASSERT_EQ(::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1), 0);
        // Only xfreerdp on the search path, whatever else the machine has.
        fs::create_directories(bin_);
        fs::create_symlink("/usr/bin/xfreerdp", bin_ / "xfreerdp");
        fs::create_directories(temp_);
        options_.search_path = bin_.string();
        options_.temp_folder = temp_;
        options_.known_certs_path = folder_ / "pins" / "rdp_known_certs.json";
        options_.start_cleanup = [this](std::function<void()> job) {
            cleanups_.push_back(std::move(job));
        };

        RdpTestServerOptions server_options;
        server_options.security = RdpServerSecurity::tls_only;
        auto server = RdpTestServer::start(server_options);
        ASSERT_TRUE(server) << server.error();
        server_ = std::move(*server);
    }

    void TearDown() override {
        if (server_) server_->drop_connections();
        for (pid_t child : children()) ::kill(child, SIGTERM);
        for (auto& job : cleanups_) job();
    }

    model::HostProfile profile() const {
        model::HostProfile profile = rdp_profile(server_->host(), server_->port(), "talvik",
                                                 model::RdpSecurityPolicy::tls_only);
        profile.rdp->width = 640;
        profile.rdp->height = 480;
        return profile;
    }

    bool server_saw_a_logon() {
        return server_->recorder().wait_for([](const auto& connections) {
            for (const auto& record : connections) {
                if (record.connected && record.username == "talvik") return true;
            }
            return false;
        });
    }

    talvik::testing::TempFolder folder_{"talvik-handover-live-"};
    fs::path home_ = folder_ / "home";
    fs::path bin_ = folder_ / "bin";
    fs::path temp_ = folder_ / "tmp";
    std::unique_ptr<testing::XvfbDisplay> display_;
    std::unique_ptr<RdpTestServer> server_;
    HandOverOptions options_;
    std::vector<std::function<void()>> cleanups_;
};

TEST_F(HandOverLive, PinnedCertificateIsAcceptedWithoutAQuestion) {
    ASSERT_TRUE(save_known_certs(options_.known_certs_path, server_->host(), server_->port(),
                                 server_->certificate().fingerprint));
    const auto launched = launch_mstsc(profile(), *profile().rdp, options_);
    ASSERT_TRUE(launched) << launched.error().detail;
    EXPECT_TRUE(server_saw_a_logon());
}

TEST_F(HandOverLive, WithoutAPinTheClientTrustsOnFirstUseWithoutAQuestion) {
    const auto launched = launch_mstsc(profile(), *profile().rdp, options_);
    ASSERT_TRUE(launched) << launched.error().detail;
    EXPECT_TRUE(server_saw_a_logon());
}

TEST_F(HandOverLive, CertificateOtherThanThePinnedOneIsAFailedLaunch) {
    // The pin of some other certificate for this host and port.
    ASSERT_TRUE(save_known_certs(options_.known_certs_path, server_->host(), server_->port(),
                                 "SHA256:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0"));
    // A file that lives longer, so that a slow start of the client still ends within it.
    options_.cleanup_delay = std::chrono::seconds(15);
    const auto launched = launch_mstsc(profile(), *profile().rdp, options_);
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error().kind, MstscErrorKind::Unavailable);
    EXPECT_TRUE(fs::is_empty(temp_));
    for (const auto& record : server_->recorder().connections()) EXPECT_FALSE(record.connected);
}

}  // namespace
}  // namespace talvik::rdp::live
