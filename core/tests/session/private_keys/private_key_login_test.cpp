// Keys read from every kind of file log in to a real OpenSSH server: the key libssh gets from
// a PuTTY file or from PKCS#8 signs as the original does.

#include <gtest/gtest.h>
#include <libssh/libssh.h>

#include <memory>
#include <string>
#include <vector>

#include "private_key_test_support.hpp"
#include "session/private_keys/private_key.hpp"
#include "support/sshd_fixture.hpp"

namespace talvik::session {
namespace {

using namespace key_test;

const std::vector<std::string> login_fixtures = {
    "ed25519_v2_enc.ppk",        "ed25519_v3.ppk", "ecdsa256_v3.ppk",  "ecdsa384_v2.ppk",
    "ecdsa521_v3_enc.ppk",       "rsa_v2.ppk",     "rsa_v3_enc.ppk",   "openssl_ed25519_pkcs8",
    "openssl_ed25519_pkcs8_enc", "rsa_pkcs8_enc",  "ecdsa521_pem_enc", "openssl_ecdsa256_sec1_enc",
    "ed25519_openssh_enc",       "rsa_openssh",
};

struct FreeSession {
    void operator()(ssh_session session) const noexcept {
        ssh_disconnect(session);
        ssh_free(session);
    }
};

// One server for each suite, listing the keys of all the fixtures above.
class LoginServer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        testing::SshdOptions options;
        options.host_key_types = {"ed25519"};
        for (const auto& name : login_fixtures) {
            const PublicLine line = expected_public(name);
            options.authorized_keys.push_back(line.algorithm + " " + line.base64 + " " + name);
        }
        auto started = testing::SshdServer::start(options);
        ASSERT_TRUE(started) << started.error();
        server_ = std::move(*started).release();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    // A blocking libssh session to the server, key exchange done.
    static std::unique_ptr<ssh_session_struct, FreeSession> connect() {
        std::unique_ptr<ssh_session_struct, FreeSession> session(ssh_new());
        const unsigned int port = server_->port();
        const long timeout = 20;
        const int no = 0;
        ssh_options_set(session.get(), SSH_OPTIONS_HOST, server_->host().c_str());
        ssh_options_set(session.get(), SSH_OPTIONS_PORT, &port);
        ssh_options_set(session.get(), SSH_OPTIONS_USER, server_->user().c_str());
        ssh_options_set(session.get(), SSH_OPTIONS_TIMEOUT, &timeout);
        ssh_options_set(session.get(), SSH_OPTIONS_PROCESS_CONFIG, &no);
        ssh_options_set(session.get(), SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
        ssh_options_set(session.get(), SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
        ssh_options_set(session.get(), SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES,
                        "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,"
                        "ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256");
        if (ssh_connect(session.get()) != SSH_OK) {
            ADD_FAILURE() << ssh_get_error(session.get());
            return nullptr;
        }
        return session;
    }

    static testing::SshdServer* server_;
};

testing::SshdServer* LoginServer::server_ = nullptr;

class KeyLogin : public LoginServer, public ::testing::WithParamInterface<std::string> {};

TEST_P(KeyLogin, TheKeyReadLogsIn) {
    const SecretString passphrase(fixture_passphrase);
    const auto key = read_private_key_file(fixture(GetParam()), passphrase);
    ASSERT_TRUE(key) << kind_name(key);
    const auto session = connect();
    ASSERT_TRUE(session);
    EXPECT_EQ(ssh_userauth_publickey(session.get(), nullptr, key->get()), SSH_AUTH_SUCCESS)
        << ssh_get_error(session.get()) << "\n"
        << server_->log();
}

// The server does check: a key it does not list is refused.
TEST_F(LoginServer, AKeyTheServerDoesNotListIsRefused) {
    const auto key = read_private_key_file(fixture("openssl_rsa_pkcs8"));
    ASSERT_TRUE(key) << kind_name(key);
    const auto session = connect();
    ASSERT_TRUE(session);
    EXPECT_EQ(ssh_userauth_publickey(session.get(), nullptr, key->get()), SSH_AUTH_DENIED);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, KeyLogin, ::testing::ValuesIn(login_fixtures),
                         [](const ::testing::TestParamInfo<std::string>& param_info) {
                             std::string name = param_info.param;
                             for (char& c : name) {
                                 c = (c == '.') ? '_' : c;
                             }
                             return name;
                         });

}  // namespace
}  // namespace talvik::session
