#pragma once

// What the fuzz targets share. A broken property ends the run like a crash, naming itself, so
// libFuzzer keeps the input as a reproducer.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <utility>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

inline void require(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "fuzz property broken: %s\n", property);
    std::abort();
}

// A reader of outside text must stay within a processor time linear in its input: a fixed
// allowance (a busy machine's pauses) and a time per KiB the target sets from what its reader
// costs at worst in the sanitized fuzz build, with room for a loaded machine. A reader that goes
// quadratic crosses it by a wide margin on the inputs of up to 1 MiB the fuzz run gives it
// (tools/fuzz.sh): a plan description that took 39 s at 1 MiB, or two versions that took 4.6 s
// to compare.
inline constexpr int64_t kFixedMs = 2000;

// The processor time of the calling thread, so that a busy machine does not pass for a slow
// reader (the wall clock where it cannot be read).
inline int64_t threadCpuMs() {
#if defined(__unix__)
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
#else
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
#endif
}

// The first check of each property runs its work once untimed before, so that no input pays
// the reader's one-time set-up (tables built, patterns compiled on first use).
template <typename Work>
void warmOnce(Work& work) {
    static bool warmed = false;
    if (warmed) return;
    warmed = true;
    work();
}

// Runs `work` and requires its processor time to stay within `limitMs`: for readers whose inputs
// are short, so that a fixed limit tells a reader gone quadratic or worse from a linear one.
template <typename Work>
void requireWithin(int64_t limitMs, Work&& work, const char* property) {
    warmOnce(work);
    const int64_t start = threadCpuMs();
    work();
    require(threadCpuMs() - start <= limitMs, property);
}

// Runs `work` on an input of `size` bytes and requires its processor time to stay within
// kFixedMs and `msPerKiB` for each KiB.
template <typename Work>
void requireLinear(size_t size, int64_t msPerKiB, Work&& work, const char* property) {
    warmOnce(work);
    const int64_t limitMs = kFixedMs + int64_t(size) * msPerKiB / 1024;
    const int64_t start = threadCpuMs();
    work();
    require(threadCpuMs() - start <= limitMs, property);
}

// Takes bytes off the front of the input, for targets that need several values from it.
class Input {
  public:
    Input(const uint8_t* data, size_t size) : m_rest(reinterpret_cast<const char*>(data), size) {}

    uint8_t byte() {
        if (m_rest.empty()) return 0;
        const auto b = static_cast<uint8_t>(m_rest.front());
        m_rest.remove_prefix(1);
        return b;
    }
    // The next `n` bytes, or everything left when fewer.
    std::string_view take(size_t n) {
        std::string_view out = m_rest.substr(0, n);
        m_rest.remove_prefix(out.size());
        return out;
    }
    // A value of the next sizeof(T) bytes as they lie in memory; missing bytes are 0.
    template <typename T>
    T value() {
        T out{};
        const std::string_view bytes = take(sizeof out);
        std::memcpy(&out, bytes.data(), bytes.size());
        return out;
    }
    // Up to the next NUL byte (consumed), or everything left.
    std::string_view part() {
        const size_t end = m_rest.find('\0');
        std::string_view out = m_rest.substr(0, end);
        m_rest.remove_prefix(end == std::string_view::npos ? m_rest.size() : end + 1);
        return out;
    }
    std::string_view rest() const { return m_rest; }

  private:
    std::string_view m_rest;
};

}  // namespace fuzz
