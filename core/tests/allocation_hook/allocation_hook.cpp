/*
 * Sends the global operator new and delete to malloc and free, with two checks on the way that a
 * test can switch on. The new forms share allocate(), which consults allocation_fails() first; the
 * delete forms share release(), which searches a block before freeing it. The functions outside
 * the anonymous namespace only set or read the globals behind those checks, so a setting affects
 * every thread.
 */
#include "allocation_hook/allocation_hook.hpp"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace talvik::testing::allocation {
namespace {

// Plain globals of this test hook only: operator new cannot take a context. Atomics, since any
// thread of the test may allocate.
std::atomic<bool> armed{false};
std::atomic<std::size_t> remaining{0};
std::atomic<bool> failed{false};

std::atomic<bool> watching{false};
std::atomic<std::size_t> hits{0};
char needle_bytes[64];
std::size_t needle_size = 0;
std::size_t piece_size = 0;

// Slides a window of piece_size bytes over the needle and looks for each window in the block: a
// needle of 8 with a piece of 4 gives five windows. A block shorter than the piece cannot match.
bool holds_a_piece(const char* begin, std::size_t size) {
    const char* end = begin + size;
    for (std::size_t from = 0; from + piece_size <= needle_size; ++from) {
        const char* piece = needle_bytes + from;
        if (std::search(begin, end, piece, piece + piece_size) != end) return true;
    }
    return false;
}

bool allocation_fails() {
    // While disarmed the count stays untouched. After fail_after(2) the next calls read 2, 1 and
    // 0, and the third fails.
    if (!armed.load(std::memory_order_relaxed)) return false;
    // Counts down to the one that fails; the ones after it find the count at its end.
    const std::size_t left = remaining.fetch_sub(1, std::memory_order_relaxed);
    if (left != 0) return false;
    armed.store(false, std::memory_order_relaxed);
    failed.store(true, std::memory_order_relaxed);
    return true;
}

void* allocate(std::size_t size) {
    if (allocation_fails()) return nullptr;
    // malloc(0) may return null, which the callers would take for a failure.
    return std::malloc(size == 0 ? 1 : size);
}

// Where a debugger stops to see who released a block that held the needle.
[[gnu::noinline]] void note_hit() {
    hits.fetch_add(1, std::memory_order_relaxed);
}

void release(void* block) noexcept {
    if (block == nullptr) return;
    // The acquire pairs with the release store in watch_released_blocks(), making the plain needle
    // variables visible here. The usable size also covers bytes malloc added beyond the request.
    if (watching.load(std::memory_order_acquire) &&
        holds_a_piece(static_cast<const char*>(block), ::malloc_usable_size(block))) {
        note_hit();
    }
    std::free(block);
}

}  // namespace

void fail_after(std::size_t allowed) {
    remaining.store(allowed);
    failed.store(false);
    armed.store(true);
}

// Leaves `failed` as it is, so failed_since_armed() still answers afterwards.
void disarm() {
    armed.store(false);
}

bool failed_since_armed() {
    return failed.load();
}

void watch_released_blocks(std::string_view needle, std::size_t piece) {
    needle_size = std::min(needle.size(), sizeof needle_bytes);
    std::memcpy(needle_bytes, needle.data(), needle_size);
    // A piece of 0, or one longer than the kept needle, means the whole of it.
    piece_size = piece == 0 || piece > needle_size ? needle_size : piece;
    hits.store(0);
    // Comes last, once the needle is in place. An empty needle leaves the search off.
    watching.store(needle_size > 0, std::memory_order_release);
}

std::size_t stop_watching() {
    watching.store(false, std::memory_order_release);
    return hits.load();
}

}  // namespace talvik::testing::allocation

namespace alloc = talvik::testing::allocation;

void* operator new(std::size_t size) {
    void* block = alloc::allocate(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}
void* operator new[](std::size_t size) {
    void* block = alloc::allocate(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return alloc::allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return alloc::allocate(size);
}
void operator delete(void* block) noexcept {
    alloc::release(block);
}
void operator delete[](void* block) noexcept {
    alloc::release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    alloc::release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    alloc::release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    alloc::release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    alloc::release(block);
}
