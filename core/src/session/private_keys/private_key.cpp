/*
 * Turns a key file, or its text already in memory, into a libssh key. Both read_private_key_file
 * overloads load the file into a buffer that wipes itself and pass its text to decode_private_key,
 * which picks a reader by the marker it finds. OpenSSH text and converted PuTTY text both end in
 * import_key_text; other PEM text goes to read_pem_key. The passphrase travels as a pointer, null
 * meaning that none was given. Nothing is kept between calls, and private_key_session_error
 * reduces the detailed errors to the session's coarser ones.
 */
#include "session/private_keys/private_key.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/utf8.hpp"
#include "session/private_keys/private_key_bytes.hpp"
#include "session/private_keys/private_key_import.hpp"
#include "session/private_keys/private_key_openssh.hpp"
#include "session/private_keys/private_key_pem.hpp"
#include "session/private_keys/private_key_putty.hpp"

namespace talvik::session {
namespace {

using key_format::SecretBytes;

PrivateKeyError error(PrivateKeyErrorKind kind) {
    return PrivateKeyError{kind};
}

// Reads errno, so it must run before any other system call can change it. In read_whole_file the
// descriptor is closed only after the returned error has been built.
std::error_code last_error() {
    return {errno, std::generic_category()};
}

// ENOTDIR means that a parent in the path is not a directory, so no key can be there either.
bool is_missing(int error_number) {
    return error_number == ENOENT || error_number == ENOTDIR;
}

// Closes the descriptor on every way out of the reading function. Copying is deleted because two
// owners would close the same number twice, the second time perhaps hitting a file opened since.
class FileDescriptor {
  public:
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    int get() const { return descriptor_; }

  private:
    int descriptor_;
};

// The whole file, at most the size limit. O_NONBLOCK keeps a FIFO at the path from holding the
// open until a writer comes; anything but a regular file is then refused.
Result<SecretBytes, PrivateKeyError> read_whole_file(const std::filesystem::path& path) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0) {
        if (is_missing(errno)) {
            return fail(error(PrivateKeyErrorKind::NotFound));
        }
        return fail(PrivateKeyError{PrivateKeyErrorKind::Unreadable, last_error()});
    }
    struct stat status {};
    // Asks about the open descriptor, not the path, so the file checked is the file read even if
    // the path is replaced in between.
    if (::fstat(file.get(), &status) != 0) {
        return fail(PrivateKeyError{PrivateKeyErrorKind::Unreadable, last_error()});
    }
    if (!S_ISREG(status.st_mode)) {
        return fail(error(PrivateKeyErrorKind::NotFound));
    }
    // The extra byte tells a file of exactly 1048576 bytes, which is accepted, from a longer one,
    // which fills all 1048577 bytes and is refused below.
    SecretBytes bytes(max_private_key_file_size + 1);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // A read may return less than asked for, so the loop goes on from the filled part until
        // end of file or a full buffer.
        const ssize_t count = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (count == 0) {
            break;
        }
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(PrivateKeyError{PrivateKeyErrorKind::Unreadable, last_error()});
        }
        filled += static_cast<std::size_t>(count);
    }
    if (filled > max_private_key_file_size) {
        return fail(error(PrivateKeyErrorKind::Corrupt));
    }
    bytes.resize(filled);
    return bytes;
}

// Blank text gives an empty view, which matches no format and so ends as Corrupt. The result
// points into the caller's text.
std::string_view skip_leading_blanks(std::string_view text) {
    const auto start = text.find_first_not_of(" \t\r\n");
    return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

// The text as libssh and OpenSSL take it: NUL-terminated, in storage that is wiped.
SecretBytes terminated_copy(std::string_view text) {
    SecretBytes copy;
    copy.reserve(text.size() + 1);
    key_format::put_raw(copy, key_format::as_bytes(text));
    copy.push_back('\0');
    return copy;
}

Result<PrivateKey, PrivateKeyError> decode_openssh(std::string_view text,
                                                   const SecretString* passphrase) {
    const auto info = key_format::inspect_openssh_key(text);
    if (!info) {
        return fail(info.error());
    }
    // Settled before libssh is called: the import below reports one failure kind chosen in advance
    // and could not tell a missing passphrase from a wrong one.
    if (info->encrypted && passphrase == nullptr) {
        return fail(error(PrivateKeyErrorKind::PassphraseRequired));
    }
    // libssh tells the wrong passphrase by check numbers that differ after decryption; a
    // damaged encrypted part looks just the same.
    return key_format::import_key_text(
        terminated_copy(text), passphrase,
        info->encrypted ? PrivateKeyErrorKind::WrongPassphrase : PrivateKeyErrorKind::Corrupt);
}

Result<PrivateKey, PrivateKeyError> decode_putty(std::string_view text,
                                                 const SecretString* passphrase) {
    const auto converted = key_format::convert_putty_key(text, passphrase);
    if (!converted) {
        return fail(converted.error());
    }
    // The passphrase has done its work in the conversion, so a failure here cannot be blamed on
    // it. The converted text must end in a NUL, which import_key_text demands.
    return key_format::import_key_text(*converted, nullptr, PrivateKeyErrorKind::Corrupt);
}

}  // namespace

std::string_view private_key_error_text(PrivateKeyErrorKind kind) {
    switch (kind) {
        case PrivateKeyErrorKind::NotFound:
            return "no key file at this path";
        case PrivateKeyErrorKind::StatusFailed:
            return "key file status unreadable";
        case PrivateKeyErrorKind::Unreadable:
            return "key file unreadable";
        case PrivateKeyErrorKind::PassphraseRequired:
            return "key is encrypted and no passphrase was given";
        case PrivateKeyErrorKind::WrongPassphrase:
            return "key does not open with this passphrase";
        case PrivateKeyErrorKind::Corrupt:
            return "not a valid key file";
        case PrivateKeyErrorKind::Unsupported:
            return "key file format or key type not supported";
    }
    return "key file error";
}

SessionError private_key_session_error(const PrivateKeyError& error) {
    switch (error.kind) {
        case PrivateKeyErrorKind::NotFound:
            return SessionError(SessionErrorKind::PrivateKeyNotFound);
        case PrivateKeyErrorKind::StatusFailed:
            return SessionError::io(error.io);
        // Unreadable, Corrupt and Unsupported land here along with the two passphrase kinds, and
        // the system error held by Unreadable is dropped.
        default:
            return SessionError(SessionErrorKind::PrivateKeyPassphraseFailed);
    }
}

// Does not open the file, so a regular file without read permission passes here and fails as
// Unreadable only when it is read.
Result<void, PrivateKeyError> query_private_key_file(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        if (is_missing(errno)) {
            return fail(error(PrivateKeyErrorKind::NotFound));
        }
        return fail(PrivateKeyError{PrivateKeyErrorKind::StatusFailed, last_error()});
    }
    if (!S_ISREG(status.st_mode)) {
        return fail(error(PrivateKeyErrorKind::NotFound));
    }
    return {};
}

Result<PrivateKey, PrivateKeyError> decode_private_key(std::string_view text,
                                                       const SecretString* passphrase) {
    // Key files are text; a NUL would also end the text early for libssh and OpenSSL.
    if (text.find('\0') != std::string_view::npos || !utf8::is_valid(text)) {
        return fail(error(PrivateKeyErrorKind::Corrupt));
    }
    const std::string_view key = skip_leading_blanks(text);
    if (key.starts_with(key_format::putty_key_prefix)) {
        return decode_putty(key, passphrase);
    }
    if (key.starts_with(key_format::openssh_begin_line)) {
        return decode_openssh(key, passphrase);
    }
    // This marker has four dashes and a space, so the PEM search below would miss it and the file
    // would be reported as Corrupt.
    if (key.starts_with("---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----")) {
        return fail(error(PrivateKeyErrorKind::Unsupported));
    }
    // Searched for anywhere, unlike the markers above, so a PEM key may follow other text. The
    // OpenSSH test must come first, because such keys contain this marker too.
    if (key.find("-----BEGIN ") != std::string_view::npos) {
        return key_format::read_pem_key(terminated_copy(key), passphrase);
    }
    return fail(error(PrivateKeyErrorKind::Corrupt));
}

Result<PrivateKey, PrivateKeyError> read_private_key_file(const std::filesystem::path& path) {
    const auto bytes = read_whole_file(path);
    if (!bytes) {
        return fail(bytes.error());
    }
    // An encrypted OpenSSH key ends here as PassphraseRequired; the caller can then ask the user
    // and call the other overload, which reads the file afresh.
    return decode_private_key(key_format::as_text(*bytes), nullptr);
}

Result<PrivateKey, PrivateKeyError> read_private_key_file(const std::filesystem::path& path,
                                                          const SecretString& passphrase) {
    const auto bytes = read_whole_file(path);
    if (!bytes) {
        return fail(bytes.error());
    }
    // The pointer is not null even for an empty passphrase, so an encrypted OpenSSH key that it
    // does not open gives WrongPassphrase, not PassphraseRequired.
    return decode_private_key(key_format::as_text(*bytes), &passphrase);
}

}  // namespace talvik::session
