#pragma once

// The asynchronous runtime primitives shared by every session: bounded queues, an asynchronous
// mutex and read-write lock, one-shot reply slots, close signals, "whichever comes first" with
// time limits, and the worker pool that runs them all.
//
// Conventions of every primitive here:
// - Results are values (Result<T, E>); no operation throws.
// - Usable from any thread; a waiter is always resumed through its own executor, never inline in
//   the call that frees it.
// - Every wait can be cancelled through Asio's cancellation slots (race(), with_timeout(),
//   cancel_after(), Asio's awaitable operators, or a cancellation_signal bound to the token) and
//   then ends with its "cancelled" error, having changed nothing; a cancelled send hands its
//   item back.
// - Asio's awaitable operators (||, &&) run their branches on the caller's executor, and Asio's
//   cancellation slots are not thread-safe: use them only from a coroutine on a strand (or a
//   single-threaded io_context). race(), first_of(), with_timeout() and cancel_after() make a
//   strand of their own and are safe from any executor; they also keep what a losing branch had
//   already finished (see race.hpp), which || drops.
// - Asio itself, not this folder, throws in one case: a coroutine whose own cancellation has been
//   requested gets asio::error::operation_aborted thrown at its next co_await (unless it turned
//   that off with this_coro::throw_if_cancelled(false)).

#include "runtime/close_signal.hpp"
#include "runtime/mutex.hpp"
#include "runtime/queue.hpp"
#include "runtime/race.hpp"
#include "runtime/reply_slot.hpp"
#include "runtime/rw_lock.hpp"
#include "runtime/timeout.hpp"
#include "runtime/worker_pool.hpp"
