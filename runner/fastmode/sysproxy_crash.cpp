#include "runner/fastmode/sysproxy_crash.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/crash_guard.h"
#include "platform/errors.h"
#include "platform/process_info.h"
#include "platform/proxy_options.h"
#include "platform/registry.h"
#include "platform/wake.h"
#include "runner/fastmode/sysproxy_options.h"
#include "runner/fastmode/sysproxy_snapshot.h"
#include "runner/fastmode/sysproxy_steps.h"
#include "runner/text_util.h"

namespace runner::fastmode {

namespace registry = platform::registry;

namespace {

constexpr size_t kNameUnits = 64;
constexpr size_t kTextUnits = 2048;
constexpr size_t kEntries = 4;
constexpr size_t kEntryNameUnits = 257;  // a phone-book name and its NUL
constexpr size_t kDialUps = 8;

struct CrashEntry {
    int32_t used;
    int32_t action;
    char16_t name[kNameUnits];
    char16_t text[kTextUnits];
    uint32_t dword;
};

// One connection's per-connection options: the LAN's (no name) or a dial-up entry's.
struct CrashConnection {
    int32_t used;
    char16_t name[kEntryNameUnits];
    uint32_t flags;
    int32_t hasServer, hasBypass, hasPac;
    char16_t server[kTextUnits];
    char16_t bypass[kTextUnits];
    char16_t pac[kTextUnits];
};

struct CrashImage {
    char16_t ourServer[kNameUnits];
    CrashEntry entries[kEntries];
    CrashConnection lan;
    CrashConnection dialUps[kDialUps];
    // 0 when a dial-up entry did not fit: the log-on restore then stays for it.
    int32_t complete;
};

std::atomic<int32_t> g_armed{0};
std::atomic<int32_t> g_final{0};
// Two images: an arming fills the one the restorer is not pointed at, then turns the index, so a
// restore on another thread never reads an image half-written.
CrashImage g_images[2];
std::atomic<int32_t> g_current{0};

// When the running emergency restore last came back from a system call (steady milliseconds, 0:
// none runs), and how long it may then wait on the next before the watchdog ends the process.
std::atomic<int64_t> g_lastStep{0};
std::atomic<int32_t> g_restoreLimitMs{3000};
static_assert(std::atomic<int64_t>::is_always_lock_free);

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count() +
           1;
}

// Given when an emergency restore begins, so that the watchdog sleeps while none runs. Made
// before the watchdog starts and never freed: a crash handler may give it at any time.
std::atomic<platform::wake::Wake*> g_restoreBegan{nullptr};

// The restore got past one call into the registry or WinINet. A plain store: the restoring
// thread may be in a crash handler.
void Moved() {
    g_lastStep.store(NowMs());
}

// The restore's first step: the watchdog times it from here.
void Began() {
    Moved();
    if (platform::wake::Wake* wake = g_restoreBegan.load()) wake->Give();
}

// WinINet and the registry take locks and allocate: a crash inside them can leave the restore
// waiting for ever, and the user with a hung program on our proxy. This thread ends the process
// once a restore has waited on one call too long; the log-on restore then finishes the job. A
// restore that is only slow (a loaded registry, each write taking its time) keeps moving and is
// left to finish, however long all of it takes.
void WatchEmergencyRestore() {
    platform::wake::Wake* const began = g_restoreBegan.load();
    for (;;) {
        const int64_t last = g_lastStep.load();
        if (last != 0 && NowMs() - last > g_restoreLimitMs.load()) {
            platform::process_info::TerminateNow(kEmergencyRestoreTimedOut);
        }
        if (last != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        // Idle (a connected program keeps it for its whole run), it sleeps until a restore
        // begins; a restore that began before the wait has given it already. Without a wake it
        // looks again within half the limit, so a restore is still seen in time.
        if (began && began->Wait(-1)) continue;
        const int64_t idleMs = std::clamp<int64_t>(g_restoreLimitMs.load() / 2, 20, 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(idleMs));
    }
}

void StartWatchdog() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_restoreBegan.store(platform::wake::Wake::Create().release());
        std::thread(&WatchEmergencyRestore).detach();
    });
}
static_assert(std::atomic<int32_t>::is_always_lock_free);

// Copies `text` with its NUL into `out`; false when it does not fit.
bool CopyUnits(const std::u16string& text, char16_t* out, size_t capacity) {
    if (text.size() + 1 > capacity) return false;
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    return true;
}

bool FillConnection(const std::string& name, const PerConnOptions& options, CrashConnection& out) {
    if (!CopyUnits(Utf8ToWide(name), out.name, kEntryNameUnits)) return false;
    out.flags = options.flags;
    out.hasServer = options.hasServer;
    out.hasBypass = options.hasBypass;
    out.hasPac = options.hasPac;
    if ((options.hasServer && !CopyUnits(Utf8ToWide(options.server), out.server, kTextUnits)) ||
        (options.hasBypass && !CopyUnits(Utf8ToWide(options.bypass), out.bypass, kTextUnits)) ||
        (options.hasPac && !CopyUnits(Utf8ToWide(options.autoConfigUrl), out.pac, kTextUnits))) {
        return false;
    }
    out.used = 1;
    return true;
}

// Each entry the record holds; false when one does not fit. An entry the record does not hold
// was never pointed at us.
bool FillDialUps(const RestorePlan& plan, CrashImage& image) {
    size_t count = 0;
    for (const SavedEntry& entry : plan.entryOptions) {
        if (count == kDialUps || !FillConnection(entry.name, entry.options, image.dialUps[count]))
            return false;
        ++count;
    }
    return true;
}

uint32_t SetConnection(const CrashConnection& connection) {
    platform::proxy_options::OptionTexts texts;
    texts.flags = connection.flags;
    texts.server = connection.hasServer ? connection.server : nullptr;
    texts.bypass = connection.hasBypass ? connection.bypass : nullptr;
    texts.autoConfigUrl = connection.hasPac ? connection.pac : nullptr;
    return platform::proxy_options::Set(connection.name[0] ? connection.name : nullptr, texts);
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
bool ServerStillOurs(const registry::Key& key, const CrashImage& image) {
    char16_t server[512];
    std::memset(server, 0, sizeof server);
    uint32_t type = 0;
    uint32_t size = sizeof server;
    if (key.Query(u"ProxyServer", &type, reinterpret_cast<uint8_t*>(server), &size) != 0) {
        return false;
    }
    if (type != registry::kTypeString && type != registry::kTypeExpandString) return false;
    server[511] = u'\0';
    return EqualIgnoringCase(server, image.ourServer);
}

// Each entry still on our proxy goes back; one another program set since is theirs. A failing
// entry does not stop the rest; false when one failed.
bool ReplayEntries(const CrashImage& image) {
    bool back = true;
    for (const CrashConnection& dialUp : image.dialUps) {
        if (dialUp.used != 1) continue;
        const bool ours = platform::proxy_options::PointsAt(dialUp.name, image.ourServer);
        Moved();
        if (!ours) continue;
        const uint32_t error = SetConnection(dialUp);
        Moved();
        if (error != 0) {
            back = false;
            continue;
        }
        SysproxyStep("emergency_ras");
    }
    return back;
}

// The LAN's own options; false when they were not taken.
bool ReplayLan(const CrashImage& image) {
    if (image.lan.used != 1) return true;
    const uint32_t error = SetConnection(image.lan);
    Moved();
    if (error != 0) return false;
    SysproxyStep("emergency_lan");
    return true;
}

// False when a write failed.
bool Replay(registry::Key& key, const CrashImage& image) {
    bool ok = true;
    for (const CrashEntry& entry : image.entries) {
        if (entry.used != 1) continue;
        uint32_t error = 0;
        switch (entry.action) {
            case static_cast<int32_t>(RegAction::setDword): {
                const uint8_t bytes[4] = {uint8_t(entry.dword), uint8_t(entry.dword >> 8),
                                          uint8_t(entry.dword >> 16), uint8_t(entry.dword >> 24)};
                error = key.Set(entry.name, registry::kTypeDword, bytes, 4);
                break;
            }
            case static_cast<int32_t>(RegAction::setString): {
                size_t length = 0;
                while (length < kTextUnits - 1 && entry.text[length]) ++length;
                error = key.Set(entry.name, registry::kTypeString,
                                reinterpret_cast<const uint8_t*>(entry.text),
                                static_cast<uint32_t>((length + 1) * sizeof(char16_t)));
                break;
            }
            case static_cast<int32_t>(RegAction::remove):
                error = key.Delete(entry.name);
                if (error == platform::errors::kFileNotFound) error = 0;
                break;
            default:
                break;
        }
        Moved();
        if (error != 0) {
            ok = false;
            continue;
        }
        SysproxyStep("emergency_write");
    }
    return ok;
}

}  // namespace

void ArmCrashSnapshot(const RestorePlan& plan, int32_t port) {
    if (g_final.load() == 1) return;
    g_armed.exchange(0);
    if (plan.regOps.empty() || plan.regOps.size() > kEntries) return;
    // Filled where it will be read, in the image the restorer is not pointed at: too big for the
    // stack of the thread that applies, and the apply runs often enough that a heap copy shows.
    const int32_t next = 1 - g_current.load();
    CrashImage* const image = &g_images[next];
    std::memset(static_cast<void*>(image), 0, sizeof *image);
    if (!CopyUnits(Utf8ToWide(OwnServerText(port)), image->ourServer, kNameUnits)) return;
    for (size_t i = 0; i < plan.regOps.size(); ++i) {
        const RegOp& op = plan.regOps[i];
        CrashEntry& entry = image->entries[i];
        if (!CopyUnits(Utf8ToWide(op.name), entry.name, kNameUnits)) return;
        if (op.action == RegAction::setString &&
            !CopyUnits(Utf8ToWide(op.text), entry.text, kTextUnits)) {
            return;
        }
        entry.action = static_cast<int32_t>(op.action);
        entry.dword = op.dword;
        entry.used = 1;
    }
    if (plan.writeConnections) {
        // The values alone would leave programs that read the LAN's own options on our port.
        if (!FillConnection({}, plan.connOptions, image->lan)) return;
        image->complete = FillDialUps(plan, *image) ? 1 : 0;
    } else {
        image->complete = 1;
    }
    StartWatchdog();
    g_current.store(next);
    g_armed.exchange(1);
    SysproxyStep("crash_arm");
}

void EmergencyProxyRestore() {
    int32_t expected = 1;
    if (!g_armed.compare_exchange_strong(expected, 0)) return;
    Began();
    const CrashImage& image = g_images[g_current.load()];
    registry::Key key;
    const uint32_t opened = key.Open(registry::Hive::currentUser, kInternetSettingsKey,
                                     registry::kQueryValue | registry::kSetValue);
    Moved();
    if (opened != 0) {
        g_lastStep.store(0);
        return;
    }
    const bool ours = ServerStillOurs(key, image);
    Moved();
    // The entries first, as a restore writes them, whoever has the LAN now. The values only after
    // the LAN's own options: should those fail, the values still point at us and the next start
    // restores the whole. The log-on restore stays for anything not back.
    const bool entriesBack = ReplayEntries(image);
    const bool done =
        ours && ReplayLan(image) && Replay(key, image) && entriesBack && image.complete == 1;
    key.Close();
    if (done) {
        registry::Key runOnce;
        if (runOnce.Create(registry::Hive::currentUser, kRunOnceKey, registry::kSetValue) == 0) {
            runOnce.Delete(kLogonRestoreValue);
        }
        Moved();
    }
    platform::proxy_options::NotifySettingsChanged();
    Moved();
    platform::proxy_options::NotifyRefresh();
    g_lastStep.store(0);
}

void SetEmergencyRestoreLimitMs(int32_t limit) {
    g_restoreLimitMs.store(limit);
}

void DisarmCrashSnapshot() {
    g_armed.exchange(0);
}

void FinalProxyRestore() {
    g_final.store(1);
    EmergencyProxyRestore();
}

void InstallFinalRestoreHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::crash_guard::InstallCrashHook(&FinalProxyRestore);
        std::atexit(&FinalProxyRestore);
    });
}

bool ProxyRestoreIsFinal() {
    return g_final.load() == 1;
}

bool IsCrashSnapshotArmed() {
    return g_armed.load() == 1;
}

}  // namespace runner::fastmode
