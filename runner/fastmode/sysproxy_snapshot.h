#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "runner/fastmode/sysproxy_options.h"
#include "runner/fastmode/sysproxy_types.h"

namespace runner::fastmode {

// Reading the user's live proxy settings, and the pure tests on proxy texts that tell whether a
// setting points at us, at another local program or elsewhere.

enum class VerifyResult {
    applied = 0,
    verify_not_enabled,
    verify_wrong_server,
    verify_pac_still_there
};
enum class LiveProxyOwner { no_proxy = 0, ours, foreign };

struct HostPort {
    bool ok = false;
    std::string host;
    int32_t port = 0;
};

const char* VerifyResultName(VerifyResult result);
const char* LiveProxyOwnerName(LiveProxyOwner owner);

// "Software\Microsoft\Windows\CurrentVersion\Internet Settings" under the current user.
extern const char16_t kInternetSettingsKey[];

bool OpenInternetSettings(uint32_t access, platform::registry::Key& key, std::string& detail);
// Always true; a DWORD, a big-endian DWORD or a text of 1-10 digits (modulo 2^32) is present.
bool ReadRegDword(const platform::registry::Key& key, const char16_t* name, bool& present,
                  uint32_t& value);
// False only for a text over 8192 units or a failing second read; REG_SZ or REG_EXPAND_SZ
// (not expanded) up to its first NUL is present.
bool ReadRegString(const platform::registry::Key& key, const char16_t* name, bool& present,
                   std::string& text);
bool ReadProxySnapshot(ProxySnapshot& out, std::string& detail);
bool ReadProxySnapshot(ProxySnapshot& out);
// The snapshot can be read and shows our proxy on the port, and so does every entry of the phone
// book that can be read.
bool IsProxyOurs(int32_t port);

// "...\Internet Settings\Connections", where the per-connection options live.
extern const char16_t kConnectionsKey[];

// `IsProxyOurs` for a poll that asks every second. A verdict of ours is kept while neither the
// Internet Settings key nor its Connections key changed and the phone book names the same
// entries, for at most `kProxyOursKeptPolls` polls in a row; anything else is read again whole.
struct ProxyOursWatch {
    platform::registry::KeyWatch settings;
    platform::registry::KeyWatch connections;
    bool ours = false;
    int32_t port = 0;
    int32_t kept = 0;
    PhoneBookRead book = PhoneBookRead::failed;
    std::vector<std::u16string> names;
};
inline constexpr int32_t kProxyOursKeptPolls = 10;
bool IsProxyOurs(int32_t port, ProxyOursWatch& watch);
// Drops the kept verdict and the watches (fast mode went off or on).
void ForgetProxyOurs(ProxyOursWatch& watch);

std::string TrimBlank(std::string_view text);
std::vector<std::string> SplitText(std::string_view text, char separator);
HostPort ParseHostPort(std::string_view text);
bool IsLoopbackHost(std::string_view host);
bool IsLoopbackIPv4(std::string_view text);
bool AllServersLoopback(std::string_view servers);
bool IsOurServer(std::string_view servers, int32_t port);
bool IsOurServerAnyPort(std::string_view servers, const std::vector<int32_t>& ports);
bool IsLoopbackPacUrl(std::string_view url);
bool IsForeignLocalProxy(const ProxySnapshot& snapshot, const std::vector<int32_t>& ownPorts);
VerifyResult VerifyProxyApplied(const ProxySnapshot& snapshot, int32_t port);
LiveProxyOwner ClassifyLiveProxy(const ProxySnapshot& snapshot, int32_t port);
// "127.0.0.1:<port>" for ports 1..65535, else empty.
std::string OwnServerText(int32_t port);

}  // namespace runner::fastmode
