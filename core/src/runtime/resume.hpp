#pragma once

// How a primitive hands a result to the waiter it frees. Never inline: the waiter runs on its
// own executor, after the call that freed it has returned.

namespace talvik::runtime {

enum class Resume {
    // Posted: the waiter may run at once, on whichever worker is free (one is woken for it).
    posted,
    // Deferred (Asio's defer): freed from a worker of the waiter's io_context, the waiter runs on
    // that same worker once the caller's current handler returns, so no other worker is woken.
    // From any other thread it is posted. Only for callers that return to their executor soon and
    // never block meanwhile: the waiter waits for the rest of the caller's handler.
    after_caller,
};

}  // namespace talvik::runtime
