/*
 * Keeps secret text in a vector whose whole capacity is zeroed before the text is dropped. The
 * constructor and append() both end the text with one NUL, and the move operations leave their
 * source empty.
 */
#include "common/secret.hpp"

#include <string.h>

namespace talvik {

void secure_wipe(void* data, std::size_t size) noexcept {
    if (data != nullptr && size > 0) {
        explicit_bzero(data, size);
    }
}

void secure_wipe(std::string& text) noexcept {
    // capacity() excludes the terminator's byte.
    secure_wipe(text.data(), text.capacity() + 1);
    text.clear();
}

SecretString::SecretString(std::string_view text) {
    // Room for the NUL is reserved up front, so push_back() below needs no second allocation.
    bytes_.reserve(text.size() + 1);
    bytes_.assign(text.begin(), text.end());
    bytes_.push_back('\0');
}

SecretString SecretString::take(std::string& text) {
    SecretString secret(text);
    secure_wipe(text);
    return secret;
}

SecretString::SecretString(SecretString&& other) noexcept : bytes_(std::move(other.bytes_)) {
    other.bytes_.clear();
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
    if (this != &other) {
        wipe();
        // The wiped buffer goes to the source, so no old text travels with it.
        bytes_.swap(other.bytes_);
    }
    return *this;
}

void SecretString::append(std::string_view text) {
    if (!bytes_.empty()) {
        bytes_.pop_back();
    }
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    bytes_.push_back('\0');
}

void SecretString::wipe() noexcept {
    if (bytes_.capacity() > 0) {
        secure_wipe(bytes_.data(), bytes_.capacity());
    }
    bytes_.clear();
}

}  // namespace talvik
