#pragma once

// What the fuzz targets share. A broken property ends the run like a crash, naming itself, so
// libFuzzer keeps the input as a reproducer.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

inline void require(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "fuzz property broken: %s\n", property);
    std::abort();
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
