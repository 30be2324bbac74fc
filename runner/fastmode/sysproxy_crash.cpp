#include "runner/fastmode/sysproxy_crash.h"

#include <atomic>
#include <cstring>

#include "platform/proxy_options.h"
#include "platform/registry.h"
#include "runner/fastmode/sysproxy_snapshot.h"
#include "runner/fastmode/sysproxy_steps.h"
#include "runner/text_util.h"

namespace runner::fastmode {

namespace registry = platform::registry;

namespace {

constexpr size_t kNameUnits = 64;
constexpr size_t kTextUnits = 2048;
constexpr size_t kEntries = 4;

struct CrashEntry {
    int32_t used;
    int32_t action;
    char16_t name[kNameUnits];
    char16_t text[kTextUnits];
    uint32_t dword;
};

struct CrashImage {
    char16_t ourServer[kNameUnits];
    CrashEntry entries[kEntries];
};

std::atomic<int32_t> g_armed{0};
CrashImage g_image;
static_assert(std::atomic<int32_t>::is_always_lock_free);

// Copies `text` with its NUL into `out`; false when it does not fit.
bool CopyUnits(const std::u16string& text, char16_t* out, size_t capacity) {
    if (text.size() + 1 > capacity) return false;
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    return true;
}

char16_t FoldAscii(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool EqualIgnoringCase(const char16_t* a, const char16_t* b) {
    for (; *a && *b; ++a, ++b) {
        if (FoldAscii(*a) != FoldAscii(*b)) return false;
    }
    return *a == *b;
}

// Whether "ProxyServer" is still the text we set; a missing, too long or non-text value is not.
bool ServerStillOurs(const registry::Key& key) {
    char16_t server[512];
    std::memset(server, 0, sizeof server);
    uint32_t type = 0;
    uint32_t size = sizeof server;
    if (key.Query(u"ProxyServer", &type, reinterpret_cast<uint8_t*>(server), &size) != 0) {
        return false;
    }
    if (type != registry::kTypeString && type != registry::kTypeExpandString) return false;
    server[511] = u'\0';
    return EqualIgnoringCase(server, g_image.ourServer);
}

void Replay(registry::Key& key) {
    for (const CrashEntry& entry : g_image.entries) {
        if (entry.used != 1) continue;
        switch (entry.action) {
            case static_cast<int32_t>(RegAction::setDword): {
                const uint8_t bytes[4] = {uint8_t(entry.dword), uint8_t(entry.dword >> 8),
                                          uint8_t(entry.dword >> 16), uint8_t(entry.dword >> 24)};
                key.Set(entry.name, registry::kTypeDword, bytes, 4);
                break;
            }
            case static_cast<int32_t>(RegAction::setString): {
                size_t length = 0;
                while (length < kTextUnits - 1 && entry.text[length]) ++length;
                key.Set(entry.name, registry::kTypeString,
                        reinterpret_cast<const uint8_t*>(entry.text),
                        static_cast<uint32_t>((length + 1) * sizeof(char16_t)));
                break;
            }
            case static_cast<int32_t>(RegAction::remove):
                key.Delete(entry.name);
                break;
            default:
                break;
        }
        SysproxyStep("emergency_write");
    }
}

}  // namespace

void ArmCrashSnapshot(const RestorePlan& plan, int32_t port) {
    g_armed.exchange(0);
    if (plan.regOps.empty() || plan.regOps.size() > kEntries) return;
    CrashImage image{};
    if (!CopyUnits(Utf8ToWide(OwnServerText(port)), image.ourServer, kNameUnits)) return;
    for (size_t i = 0; i < plan.regOps.size(); ++i) {
        const RegOp& op = plan.regOps[i];
        CrashEntry& entry = image.entries[i];
        if (!CopyUnits(Utf8ToWide(op.name), entry.name, kNameUnits)) return;
        if (op.action == RegAction::setString &&
            !CopyUnits(Utf8ToWide(op.text), entry.text, kTextUnits)) {
            return;
        }
        entry.action = static_cast<int32_t>(op.action);
        entry.dword = op.dword;
        entry.used = 1;
    }
    g_image = image;
    g_armed.exchange(1);
    SysproxyStep("crash_arm");
}

void EmergencyProxyRestore() {
    int32_t expected = 1;
    if (!g_armed.compare_exchange_strong(expected, 0)) return;
    registry::Key key;
    if (key.Open(registry::Hive::currentUser, kInternetSettingsKey,
                 registry::kQueryValue | registry::kSetValue) != 0) {
        return;
    }
    const bool ours = ServerStillOurs(key);
    if (ours) Replay(key);
    key.Close();
    if (ours) {
        registry::Key runOnce;
        if (runOnce.Create(registry::Hive::currentUser, kRunOnceKey, registry::kSetValue) == 0) {
            runOnce.Delete(kLogonRestoreValue);
        }
    }
    platform::proxy_options::NotifySettingsChanged();
    platform::proxy_options::NotifyRefresh();
}

void DisarmCrashSnapshot() {
    g_armed.exchange(0);
}

bool IsCrashSnapshotArmed() {
    return g_armed.load() == 1;
}

}  // namespace runner::fastmode
