#pragma once

// Secrets (passwords, passphrases, keyboard-interactive answers) live in SecretString. Its
// storage comes from ZeroingAllocator, which wipes every byte of a block, up to its full
// allocated size, before the block is released; so copies and the old buffers left behind by
// growth are wiped too. A std::string is never used for a secret: its inline buffer is released
// without the allocator seeing it.

#include <cstddef>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace talvik {

// Overwrites [data, data + size) with zeros in a way the compiler may not elide.
void secure_wipe(void* data, std::size_t size) noexcept;

// Wipes a std::string that briefly held a secret (for example text from a parser), its spare
// capacity and inline buffer included, and leaves it empty.
void secure_wipe(std::string& text) noexcept;

template <class T>
struct ZeroingAllocator {
    using value_type = T;

    ZeroingAllocator() = default;
    template <class U>
    ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) { return static_cast<T*>(::operator new(count * sizeof(T))); }
    void deallocate(T* block, std::size_t count) noexcept {
        secure_wipe(block, count * sizeof(T));
        ::operator delete(block);
    }

    template <class U>
    bool operator==(const ZeroingAllocator<U>&) const noexcept {
        return true;
    }
};

class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string_view text);
    // Takes the text and wipes the source.
    static SecretString take(std::string& text);

    SecretString(const SecretString&) = default;
    SecretString& operator=(const SecretString&) = default;
    SecretString(SecretString&& other) noexcept;
    SecretString& operator=(SecretString&& other) noexcept;
    ~SecretString() { wipe(); }

    std::string_view view() const { return {c_str(), size()}; }
    // NUL-terminated, for C interfaces.
    const char* c_str() const { return bytes_.empty() ? "" : bytes_.data(); }
    std::size_t size() const { return bytes_.empty() ? 0 : bytes_.size() - 1; }
    bool empty() const { return size() == 0; }
    // The full allocated size of the storage, which wipe() clears.
    std::size_t capacity() const { return bytes_.capacity(); }
    const char* storage() const { return bytes_.data(); }

    void append(std::string_view text);
    // Zeros the whole storage in place and leaves the text empty; the storage is kept.
    void wipe() noexcept;

    friend bool operator==(const SecretString& a, const SecretString& b) {
        return a.view() == b.view();
    }

private:
    // The text followed by a NUL, or nothing at all for an empty text that never held one.
    std::vector<char, ZeroingAllocator<char>> bytes_;
};

}  // namespace talvik
