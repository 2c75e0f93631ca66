/*
 * Sets up the peers that the agent tests talk to, and an outside check of the signatures they get
 * back. Keys are made and certified by ssh-keygen, loaded into a real agent by ssh-add, and passed
 * around as KeyFiles. The scripted and the silent agent bind their own Unix sockets. The scripted
 * one answers from a background thread that fills a request list shared with the test, so the list
 * is handed out only after that thread is joined. Framing, base64 and the SSHSIG layout are done
 * here too, so that ssh-keygen can verify an agent's signature.
 */
#include "agent_test_support.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "agent/protocol/wire.hpp"
#include "support/run_program.hpp"
#include "support/unix_socket.hpp"

extern char** environ;

namespace talvik::agent {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AgentOutcome. With no flag set, a method set that is present but empty prints as "{methods:}"
// and an absent one as "{methods: absent}".
void PrintTo(const AgentOutcome& outcome, std::ostream* out) {
    *out << "{methods:";
    if (outcome.method_set) {
        for (const auto& method : *outcome.method_set) *out << ' ' << method;
    } else {
        *out << " absent";
    }
    *out << (outcome.agent_unavailable ? ", unavailable" : "")
         << (outcome.agent_empty ? ", empty" : "")
         << (outcome.agent_key_rejected ? ", key rejected" : "")
         << (outcome.rsa_sha2_unavailable ? ", rsa-sha2 unavailable" : "") << '}';
}

}  // namespace talvik::agent

namespace talvik::agent::testing {
namespace {

namespace fs = std::filesystem;
using ::talvik::testing::run_program;

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string first_line(std::string text) {
    const auto end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

std::string field(const std::string& line, int index) {
    std::istringstream words(line);
    std::string word;
    for (int i = 0; i <= index; ++i) {
        words >> word;
    }
    return word;
}

// A read may return less than asked, so the loop goes on until size bytes are in. End of stream
// before that counts as failure, while size 0 succeeds without reading.
bool read_exactly(int fd, std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string KeyFiles::algorithm() const {
    return field(public_line, 0);
}

std::string KeyFiles::base64() const {
    return field(public_line, 1);
}

KeyFiles make_key(const fs::path& folder, const std::string& name, const std::string& type) {
    const fs::path file = folder / name;
    std::vector<std::string> argv = {"ssh-keygen",   "-q", "-N",          "",   "-C",
                                     "test-" + name, "-f", file.string(), "-t", type};
    if (type == "ecdsa") argv.insert(argv.end(), {"-b", "256"});
    if (type == "rsa") argv.insert(argv.end(), {"-b", "2048"});
    const auto made = run_program(argv);
    // ASSERT_EQ needs a function that returns void, so a failure is only recorded here and the
    // function still returns.
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return KeyFiles{file, first_line(read_file(file.string() + ".pub"))};
}

// The CA is made once per folder: later calls find test_ca and sign with it again. ssh-keygen
// writes the certificate beside the public key, so "key1_rsa.pub" gives "key1_rsa-cert.pub".
std::string certify(const KeyFiles& key) {
    const fs::path ca = key.private_key.parent_path() / "test_ca";
    if (!fs::exists(ca)) {
        const auto made = run_program({"ssh-keygen", "-q", "-N", "", "-t", "ed25519", "-f", ca});
        EXPECT_EQ(made.exit_code, 0) << made.err;
    }
    const auto signed_key = run_program({"ssh-keygen", "-q", "-s", ca, "-I", "test-identity", "-n",
                                         "tester", key.private_key.string() + ".pub"});
    EXPECT_EQ(signed_key.exit_code, 0) << signed_key.err;
    return first_line(read_file(key.private_key.string() + "-cert.pub"));
}

// folder_ is declared before process_, so the folder exists when the socket path is built and
// outlives the process object.
AgentProcess::AgentProcess() : process_(folder_ / "agent.sock") {}

void AgentProcess::stop() {
    process_.stop();
}

void AgentProcess::add(const KeyFiles& key, bool confirm) const {
    std::vector<std::string> argv = {"env", "SSH_AUTH_SOCK=" + socket().string(), "ssh-add", "-q"};
    if (confirm) argv.push_back("-c");
    argv.push_back(key.private_key.string());
    const auto added = run_program(argv);
    ASSERT_EQ(added.exit_code, 0) << added.err;
}

KeyFiles AgentProcess::add_new_key(const std::string& type, bool confirm) const {
    // The counter keeps names apart, as in key1_rsa and key2_rsa; a repeated name would make
    // ssh-keygen ask before overwriting.
    const auto key = make_key(folder(), "key" + std::to_string(++key_counter_) + "_" + type, type);
    add(key, confirm);
    return key;
}

FakeAgent::FakeAgent(std::vector<Bytes> replies) {
    listener_ = OwnedFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = location().socket.string();
    // The path and its ending NUL must fit into sun_path, 108 bytes on Linux.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 4) != 0) {
        ADD_FAILURE() << "fake agent cannot listen: " << std::strerror(errno);
        return;
    }
    // The socket is listening before the thread starts, so a client can connect as soon as the
    // constructor returns.
    thread_ =
        std::thread([this, replies = std::move(replies)]() mutable { serve(std::move(replies)); });
}

FakeAgent::~FakeAgent() {
    // A connection that never came must not keep the thread waiting.
    ::shutdown(listener_.get(), SHUT_RDWR);
    // On Linux the shutdown makes a blocked accept4 fail, and serve returns. It does not end a
    // connection already accepted, so the client has to finish or hang up first.
    if (thread_.joinable()) thread_.join();
}

std::vector<Bytes> FakeAgent::requests() {
    // serve fills requests_ without a lock; the join puts its writes before this read. It blocks
    // until the script or the connection is over, so call this after the client has run.
    if (thread_.joinable()) thread_.join();
    return requests_;
}

void FakeAgent::serve(std::vector<Bytes> replies) {
    OwnedFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.valid()) return;
    // An empty reply still uses up one request and sends nothing; as the last entry it makes the
    // connection close without an answer.
    for (const auto& reply : replies) {
        auto request = receive_message(connection.get());
        if (!request) return;
        requests_.push_back(std::move(*request));
        send_raw(connection.get(), reply);
    }
}

SilentAgent::SilentAgent() {
    listener_ = OwnedFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = location().socket.string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // The kernel completes a connect from the listen backlog without any accept, so no thread is
    // needed.
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 4) != 0) {
        ADD_FAILURE() << "silent agent cannot listen: " << std::strerror(errno);
    }
}

Bytes framed(const Bytes& body) {
    return WireWriter().string(body).bytes();
}

void send_raw(int fd, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE would end
        // the test process.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

std::optional<Bytes> receive_message(int fd) {
    std::uint8_t header[4];
    if (!read_exactly(fd, header, sizeof header)) return std::nullopt;
    // Big-endian: 0, 0, 1, 2 is 258. The casts come first because a byte would be promoted to int,
    // and 0xff << 24 does not fit one.
    const std::uint32_t length = (std::uint32_t{header[0]} << 24) |
                                 (std::uint32_t{header[1]} << 16) |
                                 (std::uint32_t{header[2]} << 8) | header[3];
    // Checked before the allocation, so a claimed length above 1 MiB costs no memory.
    if (length > (1u << 20)) return std::nullopt;
    Bytes body(length);
    if (!read_exactly(fd, body.data(), body.size())) return std::nullopt;
    return body;
}

std::string base64(ByteView bytes) {
    // Four characters for every started group of three bytes, plus the NUL that EVP_EncodeBlock
    // writes: 5 bytes need 9, and the resize to the returned 8 drops the NUL.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

Bytes decode_base64(const std::string& text) {
    Bytes bytes(text.size());
    const int length =
        EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
    bytes.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
    // EVP_DecodeBlock keeps a zero byte for every padding character.
    const auto padding = static_cast<std::size_t>(std::count(text.begin(), text.end(), '='));
    // "TQ==" decodes to 3 bytes, and taking off 2 for padding leaves 1. Undecodable text has
    // length 0 by now, and the comparison keeps the subtraction from wrapping.
    bytes.resize(bytes.size() >= padding ? bytes.size() - padding : 0);
    return bytes;
}

namespace {
// Part of the signed data, the signature file and the verify command; verification fails unless
// all three agree.
constexpr std::string_view sshsig_namespace = "talvik-test";

Bytes sha512(const std::string& message) {
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EVP_Digest(message.data(), message.size(), digest.data(), &length, EVP_sha512(), nullptr);
    digest.resize(length);
    return digest;
}
}  // namespace

// The message enters only as its SHA-512 digest. The leading magic is written without a length,
// unlike the strings after it, and the field order is fixed by the SSHSIG format.
Bytes sshsig_signed_data(const std::string& message) {
    return WireWriter()
        .raw(as_bytes("SSHSIG"))
        .string(sshsig_namespace)
        .string(std::string_view())
        .string(std::string_view("sha512"))
        .string(sha512(message))
        .bytes();
}

bool ssh_keygen_verifies(ByteView key_blob, const std::string& key_algorithm,
                         const std::string& message, ByteView signature_blob) {
    ::talvik::testing::TempFolder folder("talvik-sshsig-");
    const Bytes file = WireWriter()
                           .raw(as_bytes("SSHSIG"))
                           .u32(1)
                           .string(key_blob)
                           .string(sshsig_namespace)
                           .string(std::string_view())
                           .string(std::string_view("sha512"))
                           .string(signature_blob)
                           .bytes();
    {
        // The block closes both streams, so their buffers are written out before ssh-keygen opens
        // the files.
        std::ofstream signature(folder / "message.sig", std::ios::binary);
        signature << "-----BEGIN SSH SIGNATURE-----\n"
                  << base64(file) << "\n-----END SSH SIGNATURE-----\n";
        std::ofstream signers(folder / "allowed_signers", std::ios::binary);
        signers << "tester@talvik " << key_algorithm << ' ' << base64(key_blob) << '\n';
    }
    const auto verified =
        run_program({"ssh-keygen", "-Y", "verify", "-f", (folder / "allowed_signers").string(),
                     "-I", "tester@talvik", "-n", std::string(sshsig_namespace), "-s",
                     (folder / "message.sig").string()},
                    message);
    return verified.exit_code == 0;
}

}  // namespace talvik::agent::testing
