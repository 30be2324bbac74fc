#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace runner::fastmode {

// The core's configuration as fast mode hands it over, and the loopback port it listens on.

// 36600-36604 and 41600-41604, in that order; a proxy on one of them is fast mode's own.
std::vector<int32_t> OwnProxyPorts();
// From now on this process's own ports are `ports`, in that order; an empty list puts the fixed
// ones back. The fixed ports are the same for every process on the machine, so tests that run
// fast mode side by side with another suite or a running program give each process its own.
void SetOwnProxyPorts(std::vector<int32_t> ports);
// OwnProxyPorts with a preferred port (> 0) moved or added to the front.
std::vector<int32_t> PortCandidates(int32_t preferred);
// Nobody holds 127.0.0.1:port (an exclusive bind succeeds; nothing listens afterwards). A port
// that cannot be tested at all counts as free.
bool IsPortFree(int32_t port);
// The first candidate whose flag is set; -1 when none is or the lists differ in length.
int32_t PickFreePort(const std::vector<int32_t>& candidates, const std::vector<bool>& freeFlags);
// For a retry on the next port: the index after `current` whose flag (taken at the start of the
// enable) is set; -1 when the candidates are exhausted.
int32_t NextFreeCandidate(const std::vector<bool>& freeFlags, int32_t current);

enum class RewriteStatus : int32_t {
    kOk = 0,
    kEmpty = 1,
    kBadJson = 2,
    kNotObject = 3,
    kTooDeep = 4,
    kDupKey = 5,
    kBadPort = 6,
};

struct RewriteResult {
    bool ok = false;
    RewriteStatus status = RewriteStatus::kEmpty;
    std::string text;          // only when ok
    int32_t errorOffset = -1;  // byte index where the scan stopped
    // The top-level "external_controller" and "secret" as the core reads them, when they are
    // texts; only when ok.
    std::string controlAddress, controlSecret;
};

// Drops the top-level members that would open the core beyond this user (adapter, listeners,
// LAN access, authentication, the controller's TLS and Unix endpoints) and appends
// "listen":"127.0.0.1:<port>". Kept members go out byte for byte; whitespace between top-level
// members does not. Never throws.
RewriteResult RewriteCoreConfig(std::string_view config, int32_t port);
// "ok", "config_empty", ...; anything unknown is "config_bad_json".
std::string RewriteStatusName(RewriteStatus status);
// "127.0.0.1:<port>" for 1..65535, else "".
std::string ListenAddress(int32_t port);

// The hosts that stay off the proxy while fast mode runs.
std::vector<std::string> FastModeBypassList();

}  // namespace runner::fastmode
