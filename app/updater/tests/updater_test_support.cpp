/*
 * Gives the updater tests real programs to work with: openssl makes the certificates, minisign
 * makes the keys and signatures, and a Python server runs as a child process. The openssl and
 * minisign steps run to completion and throw on a nonzero exit code, while the server lives from
 * its constructor until stop(). The certificates must be made before the server, since their paths
 * go on its command line. Two pipes join parent and child: one brings back the line with the
 * ports, the other stays open as the child's standard input.
 */
#include "updater_test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "support/run_program.hpp"

namespace talvik::updater::testing {
namespace {

// Turns a nonzero exit code into an exception that carries the program's stderr and stdout, so the
// tool's own message reaches the test output. `argv` must hold at least the program name.
void run_or_throw(const std::vector<std::string>& argv) {
    const talvik::testing::ProgramResult result = talvik::testing::run_program(argv);
    if (result.exit_code != 0) {
        throw std::runtime_error(argv.front() + " failed: " + result.err + result.out);
    }
}

// Reads one line from `fd` within `limit_ms`; empty when none came.
std::string read_line(int fd, int limit_ms) {
    std::string line;
    // Reads byte by byte so that nothing after the newline is consumed. The limit starts anew for
    // each wait, and a partial line is dropped on a timeout, an error or end of file.
    while (line.empty() || line.back() != '\n') {
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, limit_ms);
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return {};
        char c;
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return {};
        line += c;
    }
    return line;
}

}  // namespace

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream content;
    // For an empty file this insertion sets the fail state of `content`, but str() still gives the
    // empty string that is wanted.
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // One check covers the open as well, because writing to a stream that did not open leaves it
    // failed.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts to unsigned char keep bytes from 0x80 up from being sign-extended, which would
        // set bits belonging to the other bytes of the group.
        const unsigned n = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) text += alphabet[(n >> shift) & 63];
    }
    const std::size_t left = bytes.size() - i;
    if (left > 0) {
        // One or two bytes remain and are padded with zero bits: "M" is 0x4D0000 and gives "TQ==",
        // "Ma" is 0x4D6100 and gives "TWE=".
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (left == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        text += alphabet[(n >> 18) & 63];
        text += alphabet[(n >> 12) & 63];
        text += left == 2 ? alphabet[(n >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

TestCertificates make_test_certificates(const std::filesystem::path& folder) {
    TestCertificates certificates{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
    const std::string ca_key = (folder / "ca.key").string();
    const std::string request = (folder / "server.csr").string();
    const std::string extensions = (folder / "server.ext").string();
    // The tests connect by address, so the certificate needs an IP entry in subjectAltName; a
    // client that checks the host name would not accept a DNS entry for it.
    write_file(extensions,
               "basicConstraints=critical,CA:FALSE\n"
               "keyUsage=critical,digitalSignature\n"
               "extendedKeyUsage=serverAuth\n"
               "subjectAltName=IP:127.0.0.1\n");
    // -nodes leaves the key unencrypted, so openssl does not stop to ask for a passphrase.
    run_or_throw({"openssl",
                  "req",
                  "-x509",
                  "-newkey",
                  "ec",
                  "-pkeyopt",
                  "ec_paramgen_curve:prime256v1",
                  "-nodes",
                  "-keyout",
                  ca_key,
                  "-out",
                  certificates.ca_file.string(),
                  "-days",
                  "2",
                  "-subj",
                  "/CN=Talvik Test CA",
                  "-addext",
                  "basicConstraints=critical,CA:TRUE",
                  "-addext",
                  "keyUsage=critical,keyCertSign,cRLSign"});
    run_or_throw({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                  "-nodes", "-keyout", certificates.server_key.string(), "-out", request, "-subj",
                  "/CN=127.0.0.1"});
    // Comes last because it needs the authority's certificate and key as well as the server's
    // request. The extensions are given here by file.
    run_or_throw({"openssl", "x509", "-req", "-in", request, "-CA", certificates.ca_file.string(),
                  "-CAkey", ca_key, "-CAcreateserial", "-out", certificates.server_cert.string(),
                  "-days", "2", "-extfile", extensions});
    return certificates;
}

MinisignKeys::MinisignKeys(const std::filesystem::path& folder)
    : public_key_(folder / "minisign.pub"), secret_key_(folder / "minisign.key") {
    run_or_throw({"minisign", "-G", "-W", "-p", public_key_.string(), "-s", secret_key_.string()});
}

std::string MinisignKeys::public_key_setting() const {
    return base64(read_file(public_key_));
}

std::string MinisignKeys::sign(const std::filesystem::path& file, std::string_view trusted_comment,
                               bool legacy) const {
    // The signature lands next to the signed file, under its full name plus ".minisig".
    const std::filesystem::path signature = file.string() + ".minisig";
    std::vector<std::string> argv{"minisign", "-S",
                                  "-s",       secret_key_.string(),
                                  "-m",       file.string(),
                                  "-x",       signature.string(),
                                  "-t",       std::string(trusted_comment)};
    // Asks for minisign's older format, which signs the file's bytes directly instead of their
    // hash.
    if (legacy) argv.push_back("-l");
    run_or_throw(argv);
    return read_file(signature);
}

HttpsTestServer::HttpsTestServer(const std::filesystem::path& root,
                                 const TestCertificates& certificates)
    : root_(root) {
    // Close-on-exec drops the original pipe ends in the child, while the dup2 copies on stdin and
    // stdout survive. Otherwise the child would hold a write end of its own stdin pipe and never
    // see end of file there.
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (::pipe2(from_child, O_CLOEXEC) != 0) {
        ::close(to_child[0]);
        ::close(to_child[1]);
        throw std::runtime_error("pipe");
    }
    const std::string script = std::string(TALVIK_TEST_DATA) + "/https_server.py";
    const std::string log = (root / "server.log").string();
    // Built before the fork so the child allocates no memory between fork and exec. `argv` points
    // into these strings, so `args` must not change or go away before execvp.
    std::vector<std::string> args{"python3", script,
                                  "--root",  root.string(),
                                  "--cert",  certificates.server_cert.string(),
                                  "--key",   certificates.server_key.string()};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(to_child[0], STDIN_FILENO);
        ::dup2(from_child[1], STDOUT_FILENO);
        const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // When the log cannot be opened, the child just keeps the parent's stderr.
        if (log_fd >= 0) ::dup2(log_fd, STDERR_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    stdin_fd_ = to_child[1];
    // The parent has closed its copy of the child's write end by now, so a server that dies early
    // shows up as end of file instead of using up the 30 seconds.
    const std::string line = pid_ > 0 ? read_line(from_child[0], 30'000) : std::string();
    ::close(from_child[0]);
    // A line such as "ports 40001 40002" fills both fields and makes sscanf return 2; an empty
    // line from a failed read does not.
    if (pid_ < 0 || std::sscanf(line.c_str(), "ports %d %d", &https_port_, &http_port_) != 2) {
        // The destructor does not run for an object whose constructor throws, so the child and the
        // pipe have to be released here.
        stop();
        throw std::runtime_error("the test HTTPS server did not start: " + read_file(log));
    }
}

HttpsTestServer::~HttpsTestServer() {
    stop();
}

void HttpsTestServer::stop() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    stdin_fd_ = -1;
    // The guard matters after a failed fork: kill() with -1 would signal every process the user
    // may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        // Waits until the child is gone, so no zombie is left; a signal that interrupts the wait
        // only restarts it.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
}

std::string HttpsTestServer::https_url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(https_port_) + std::string(path);
}

std::string HttpsTestServer::http_url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(http_port_) + std::string(path);
}

std::string HttpsTestServer::requests() const {
    std::error_code error;
    // Without a log file the answer is an empty string, where read_file would throw.
    if (!std::filesystem::exists(root_ / "requests.log", error)) return {};
    return read_file(root_ / "requests.log");
}

}  // namespace talvik::updater::testing
