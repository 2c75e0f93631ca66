#pragma once

// A replacement of the global operator new and delete for the test executables that link
// allocation_hook.cpp (and only those: it is never part of a library). Outside a test's own
// window it only forwards to malloc and free.
//
// Two things can be switched on around the code under test:
// - a failing allocation: after a given number of further allocations, the next one fails
//   (throwing std::bad_alloc, or null for the nothrow forms), as when memory runs out, and the
//   ones after it succeed again, as when the failed request was the one too large to serve;
// - watching released blocks: every block given back is searched first for any piece of a byte
//   string, so a test can tell whether a secret, or part of it, was left in memory that went back
//   to the allocator.

#include <cstddef>
#include <string_view>

namespace talvik::testing::allocation {

// From now on, `allowed` more allocations succeed, then one fails.
void fail_after(std::size_t allowed);
void disarm();
// Whether the allocation failed since the last fail_after().
bool failed_since_armed();

// Searches every block released from now on for any `piece` consecutive bytes of `needle` (at
// most 64 bytes; by default the whole needle).
void watch_released_blocks(std::string_view needle, std::size_t piece = 0);
// Stops searching; the number of released blocks that held a piece of the needle.
std::size_t stop_watching();

}  // namespace talvik::testing::allocation
