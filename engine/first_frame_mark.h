#pragma once

#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace engine {

// The start benchmark's mark: with HALVENOR_FIRST_FRAME_LOG set and not empty, the first painted
// frame with content writes "first frame <N> ns" to standard error, once per process, where N is
// the steady clock (CLOCK_MONOTONIC on Linux) so that the benchmark can set it against the moment
// it started the program. Header-only, so that a bare Qt window can carry the same mark.
namespace first_frame {

namespace detail {
inline bool& Pending() {
    // Read once: without the variable, every later call costs one test of a flag.
    static bool pending = [] {
        const char* value = std::getenv("HALVENOR_FIRST_FRAME_LOG");
        return value != nullptr && *value != '\0';
    }();
    return pending;
}
}  // namespace detail

// True while the mark is asked for and not yet written; callers watch for a paint only then.
inline bool MarkPending() {
    return detail::Pending();
}

// Writes the mark if it is still pending. UI thread only.
inline void Mark() {
    if (!detail::Pending()) return;
    detail::Pending() = false;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    std::fprintf(stderr, "first frame %" PRId64 " ns\n", static_cast<int64_t>(ns));
    std::fflush(stderr);
}

}  // namespace first_frame
}  // namespace engine
