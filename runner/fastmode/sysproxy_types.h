#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace runner::fastmode {

// WinINet's per-connection options for one connection. Texts are UTF-8; an option whose presence
// flag is clear is left as the connection has it.
struct PerConnOptions {
    uint32_t flags = 1;  // PROXY_TYPE_DIRECT 1, _PROXY 2, _AUTO_PROXY_URL 4, _AUTO_DETECT 8
    bool hasServer = false;
    std::string server;
    bool hasBypass = false;
    std::string bypass;
    bool hasPac = false;
    std::string autoConfigUrl;

    bool operator==(const PerConnOptions&) const = default;
};

inline constexpr uint32_t kProxyTypeDirect = 1;
inline constexpr uint32_t kProxyTypeProxy = 2;
inline constexpr uint32_t kProxyTypeAutoProxyUrl = 4;

// A dial-up or VPN entry's own options, as they were before fast mode changed them.
struct SavedEntry {
    std::string name;
    PerConnOptions options;

    bool operator==(const SavedEntry&) const = default;
};

// The user's live proxy settings: the four Internet Settings values and the LAN's flags. A field
// whose presence flag is clear was absent (or unreadable as its type). `entries` is filled only
// where the caller asks for the dial-up entries' options too.
struct ProxySnapshot {
    bool hasEnable = false;
    uint32_t enable = 0;
    bool hasServer = false;
    std::string server;
    bool hasOverride = false;
    std::string override;
    bool hasPac = false;
    std::string pac;
    bool hasConnFlags = false;
    uint32_t connFlags = 0;
    std::vector<SavedEntry> entries;

    bool operator==(const ProxySnapshot&) const = default;
};

// The result of an apply or a restore: a lower snake-case code and blank-separated notes.
struct ProxyOpResult {
    bool ok = false;
    std::string code;
    std::string detail;
};

// Appends `text` to `detail`, after one blank when `detail` is not empty.
void AppendText(std::string& detail, std::string_view text);
// Appends the note "op=<op> err=<error>".
void AppendNote(std::string& detail, std::string_view op, uint32_t error);

// 1 to 10 ASCII digits whose value never passes 4294967295; nothing else.
bool ParseDecimal(std::string_view text, uint32_t& value);
std::string AsciiLower(std::string_view text);

}  // namespace runner::fastmode
