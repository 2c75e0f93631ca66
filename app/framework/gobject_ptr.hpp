#pragma once

// Ownership of one reference to a GObject (or a boxed type with its own unref).

#include <glib-object.h>

#include <utility>

namespace talvik::framework::detail {

// `Unref` is called with the pointer: g_object_unref for GObjects, the type's own for others.
template <class T, auto Unref = g_object_unref>
class GRef {
  public:
    GRef() = default;
    // Takes over a reference the caller owns.
    explicit GRef(T* adopted) : ptr_(adopted) {}
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
    GRef(GRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    GRef& operator=(GRef&& other) noexcept {
        if (this != &other) {
            reset();
            ptr_ = std::exchange(other.ptr_, nullptr);
        }
        return *this;
    }
    ~GRef() { reset(); }

    T* get() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    T* release() { return std::exchange(ptr_, nullptr); }
    void reset() {
        if (ptr_) {
            Unref(std::exchange(ptr_, nullptr));
        }
    }

  private:
    T* ptr_ = nullptr;
};

// A g_malloc'ed string.
class GOwnedString {
  public:
    explicit GOwnedString(char* adopted) : ptr_(adopted) {}
    GOwnedString(const GOwnedString&) = delete;
    GOwnedString& operator=(const GOwnedString&) = delete;
    ~GOwnedString() { g_free(ptr_); }
    const char* get() const { return ptr_; }
    // For wiping what it holds before it is freed.
    char* mutable_data() { return ptr_; }

  private:
    char* ptr_;
};

}  // namespace talvik::framework::detail
