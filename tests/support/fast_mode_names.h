#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/sockets.h"
#include "runner/fastmode/core_config.h"
#include "runner/fastmode/fast_mode.h"
#include "runner/text_util.h"
#include "support/scoped_env.h"

// Fast mode's fixed ports and the brand's stop event name are the same for every process on the
// machine: two suites side by side, or a suite beside the demo, would meet on them. A test that
// runs fast mode gives its program ten ports and a stop event name of the program's own instead,
// and puts the shipped ones back at its end. A child program started meanwhile inherits them
// through the environment and takes them with TakeFastModeNamesFromEnvironment.
namespace fast_mode_names {

inline constexpr char16_t kPortsVariable[] = u"HALVENOR_TEST_FAST_PORTS";
inline constexpr char16_t kStopEventVariable[] = u"HALVENOR_TEST_STOP_EVENT";
inline constexpr size_t kPortCount = 10;

// Ten ports in a row that nobody holds now, below the ephemeral ranges (Linux 32768-60999,
// Windows 49152-65535) so that no outgoing connection lands on one; the block is random, so two
// programs hardly ever pick the same. A machine without one cannot run these tests.
inline std::vector<int32_t> PickPorts(std::mt19937_64& random) {
    platform::sockets::Startup();
    std::uniform_int_distribution<int32_t> block(2000, 3275);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int32_t first = block(random) * 10;
        std::vector<std::unique_ptr<platform::sockets::Socket>> held;
        std::vector<int32_t> ports;
        for (int32_t port = first; ports.size() < kPortCount; ++port) {
            auto socket = platform::sockets::Tcp();
            if (!socket || socket->Bind("127.0.0.1", port) != 0) break;
            held.push_back(std::move(socket));
            ports.push_back(port);
        }
        if (ports.size() == kPortCount) return ports;
    }
    std::fprintf(stderr, "no ten free loopback ports in a row for fast mode\n");
    std::abort();
}

struct Names {
    std::vector<int32_t> ports;
    std::string stopEvent;  // the base name, as the brand's "Halvenor-fast-core-stop"
};

// Chosen once per program. The event's name is unique over time too: a killed program may leave
// the POSIX stand-in's name behind.
inline const Names& ThisProgramsNames() {
    static const Names names = [] {
        std::random_device device;
        std::mt19937_64 random(
            (uint64_t(device()) << 32) ^ device() ^
            uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
        Names chosen;
        chosen.ports = PickPorts(random);
        std::ostringstream name;
        name << "halvenor-test-" << std::hex << random() << "-fast-core-stop";
        chosen.stopEvent = name.str();
        return chosen;
    }();
    return names;
}

inline std::u16string PortsText(const std::vector<int32_t>& ports) {
    std::string text;
    for (int32_t port : ports) text += (text.empty() ? "" : ",") + std::to_string(port);
    return runner::Utf8ToWide(text);
}

inline std::vector<int32_t> ParsePorts(const std::u16string& text) {
    std::vector<int32_t> ports;
    std::istringstream in(runner::WideToUtf8(text));
    for (std::string port; std::getline(in, port, ',');) {
        if (!port.empty()) ports.push_back(std::stoi(port));
    }
    return ports;
}

}  // namespace fast_mode_names

// For the length of a test: this program's own ports and stop event name, in this process and
// in its children.
class OwnFastModeNames {
  public:
    OwnFastModeNames()
        : m_ports(fast_mode_names::kPortsVariable,
                  fast_mode_names::PortsText(fast_mode_names::ThisProgramsNames().ports)),
          m_event(fast_mode_names::kStopEventVariable,
                  runner::Utf8ToWide(fast_mode_names::ThisProgramsNames().stopEvent)) {
        runner::fastmode::SetOwnProxyPorts(ports());
        runner::fastmode::TheFastModeState().core.stopEventName = stopEvent();
    }
    ~OwnFastModeNames() {
        runner::fastmode::SetOwnProxyPorts({});
        runner::fastmode::TheFastModeState().core.stopEventName.clear();
    }
    OwnFastModeNames(const OwnFastModeNames&) = delete;
    OwnFastModeNames& operator=(const OwnFastModeNames&) = delete;

    const std::vector<int32_t>& ports() const { return fast_mode_names::ThisProgramsNames().ports; }
    const std::string& stopEvent() const { return fast_mode_names::ThisProgramsNames().stopEvent; }

  private:
    ScopedEnv m_ports, m_event;
};

// In a child program: the names its test gave it, if any.
inline void TakeFastModeNamesFromEnvironment() {
    const std::u16string ports = platform::env::Get(fast_mode_names::kPortsVariable);
    if (!ports.empty()) runner::fastmode::SetOwnProxyPorts(fast_mode_names::ParsePorts(ports));
    const std::u16string event = platform::env::Get(fast_mode_names::kStopEventVariable);
    if (!event.empty()) {
        runner::fastmode::TheFastModeState().core.stopEventName = runner::WideToUtf8(event);
    }
}
