/*
 * Provides the fatal stop and the large-stack thread used at start-up. The new thread writes its
 * failure into a job on the caller's stack, and the caller reads it after joining.
 */
#include "startup.hpp"

#include <pthread.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

namespace talvik::shell {
namespace {

// 8 shifted left by 20 bits is 8388608 bytes.
constexpr std::size_t context_stack_bytes = std::size_t{8} << 20;

struct ContextJob {
    const std::function<void()>* create = nullptr;
    // Why the creation failed, when it did.
    std::optional<std::string> failure;
};

void* context_thread_body(void* raw) {
    auto* job = static_cast<ContextJob*>(raw);
    try {
        (*job->create)();
    } catch (const std::exception& error) {
        job->failure = error.what();
    } catch (...) {
        job->failure = "unknown error";
    }
    return nullptr;
}

}  // namespace

void fatal_stop(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    // Skips exit handlers and static destructors, so nothing else runs after the message.
    std::_Exit(fatal_status);
}

void run_on_context_thread(const std::function<void()>& create) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, context_stack_bytes);
    ContextJob job;
    // Both pointers refer to the caller's stack; they stay valid because the join below precedes
    // the return.
    job.create = &create;
    pthread_t thread;
    const int started = pthread_create(&thread, &attributes, &context_thread_body, &job);
    pthread_attr_destroy(&attributes);
    if (started != 0) {
        fatal_stop(std::string("unable to create thread with 8MiB stack: ") +
                   std::strerror(started));
    }
    pthread_setname_np(thread, "gen-context");
    // Only after the join may `failure` be read without a data race.
    pthread_join(thread, nullptr);
    if (job.failure) {
        fatal_stop("creating the generated application context failed: " + *job.failure);
    }
}

}  // namespace talvik::shell
