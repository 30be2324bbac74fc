/*
 * Plays a sequence of steps against the real apply, guard, restore and start-up code and checks as
 * it goes that the user can get their settings back. The model is the runner's host: RunnerMain
 * drives it, its message loop takes the next steps, and the end of a process is an exception that
 * RunProcesses answers with a new start. Beside the settings in the file-backed registry it keeps
 * the value others last set for each connection. A broken property is thrown where it shows and
 * returned as text. Sequences must not overlap, since folders and step observer belong to the
 * whole process.
 */
#include "runner/fastmode/sysproxy_model.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>

#include "platform/env.h"
#include "platform/proxy_options.h"
#include "platform/registry.h"
#include "runner/fastmode/core_config.h"
#include "runner/fastmode/fast_mode.h"
#include "runner/fastmode/sysproxy_apply.h"
#include "runner/fastmode/sysproxy_backup.h"
#include "runner/fastmode/sysproxy_crash.h"
#include "runner/fastmode/sysproxy_guard.h"
#include "runner/fastmode/sysproxy_options.h"
#include "runner/fastmode/sysproxy_restore.h"
#include "runner/fastmode/sysproxy_snapshot.h"
#include "runner/fastmode/sysproxy_steps.h"
#include "runner/startup.h"
#include "runner/text_util.h"

namespace sysproxy_model {

using namespace runner::fastmode;
namespace fs = std::filesystem;

namespace {

// In the order of Op, by whose value Describe indexes this table. The assertion below it notices a
// missing or extra name, but not two that changed places.
constexpr const char* kOpNames[] = {
    "enable",
    "disable",
    "tick",
    "quit",
    "crash",
    "sessionEnd",
    "otherSetsLan",
    "otherSetsEntry",
    "addEntry",
    "removeEntry",
    "entryUnreadable",
    "entryReadable",
    "entryUnwritable",
    "entryWritable",
    "refuseWrites",
    "allowWrites",
};
static_assert(std::size(kOpNames) == size_t(Op::count));

// One name has a blank and one is not ASCII, so file names, phone book and text conversions all
// meet such names.
const char* const kEntryNames[] = {"Office", "Home VPN", "Lab", "Дом"};
constexpr size_t kEntryCount = std::size(kEntryNames);

PerConnOptions Value(uint32_t flags, std::string server, std::string bypass, std::string pac) {
    // Other programs set every option, so what they leave is all theirs.
    return {flags, true, std::move(server), true, std::move(bypass), true, std::move(pac)};
}

// What other programs and the user set. Never a local server: a saved one is never given back.
const std::array<PerConnOptions, 6> kLanValues = {
    Value(1, "", "", ""),
    Value(3, "proxy.corp:3128", "*.corp;<local>", ""),
    Value(5, "", "", "http://wpad.corp/proxy.pac"),
    Value(3, "10.9.9.9:8080", "<local>", ""),
    Value(9, "", "", ""),
    Value(11, "10.1.1.1:80", "*.lan", ""),
};
const std::array<PerConnOptions, 5> kEntryValues = {
    Value(1, "", "", ""),
    Value(3, "10.0.0.1:3128", "*.corp", ""),
    Value(5, "", "", "http://home/pac"),
    Value(3, "10.9.9.9:8080", "<local>", ""),
    Value(9, "", "", ""),
};

// A connection as the programs that follow it see it: a missing text and an empty one alike.
struct View {
    uint32_t enable = 0;  // the LAN's "ProxyEnable"; entries have none
    uint32_t flags = 1;
    std::string server, bypass, pac;

    // Compares the switch and the flags as well as the texts: a LAN with the right flags and
    // server but enable 0 where 1 is expected counts as different.
    bool operator==(const View&) const = default;
};

std::string Show(const View& view) {
    std::string out = "flags=" + std::to_string(view.flags);
    if (view.enable) out += " enable=1";
    if (!view.server.empty()) out += " server=" + view.server;
    if (!view.bypass.empty()) out += " bypass=" + view.bypass;
    if (!view.pac.empty()) out += " pac=" + view.pac;
    return out;
}

View ViewOf(const PerConnOptions& options, bool lan) {
    View view;
    view.flags = options.flags;
    // The options carry no separate switch, so the LAN's is taken from the flags: 3 gives 1, 9
    // gives 0.
    view.enable = lan && (options.flags & kProxyTypeProxy) ? 1 : 0;
    view.server = options.hasServer ? options.server : "";
    view.bypass = options.hasBypass ? options.bypass : "";
    view.pac = options.hasPac ? options.autoConfigUrl : "";
    return view;
}

// A server text of ours that is switched off sends nobody to us and does not count.
bool PointsAtUs(const View& view) {
    const bool on = view.enable == 1 || (view.flags & kProxyTypeProxy);
    return on && IsOurServerAnyPort(view.server, OwnProxyPorts());
}

// What a restore of the backup gives each connection back.
std::optional<View> RestoredView(const ProxySnapshot& saved, const std::string* entry) {
    // The answer comes from the restore's own plan, so the check follows what a restore would
    // write. An entry the plan lacks yields no value, which CheckBackupHolds treats as a failure.
    const RestorePlan plan = RestoredPlan(saved);
    if (entry) {
        for (const SavedEntry& item : plan.entryOptions) {
            if (item.name == *entry) return ViewOf(item.options, false);
        }
        return std::nullopt;
    }
    View view = ViewOf(plan.connOptions, true);
    // The registry operations are laid over the connection's options and win where both speak of
    // the same value. An operation that sets no text or number leaves the value empty or 0, the
    // way a missing one is seen.
    for (const RegOp& op : plan.regOps) {
        const std::string text = op.action == RegAction::setString ? op.text : "";
        if (op.name == "ProxyEnable") view.enable = op.action == RegAction::setDword ? op.dword : 0;
        if (op.name == "ProxyServer") view.server = text;
        if (op.name == "ProxyOverride") view.bypass = text;
        if (op.name == "AutoConfigURL") view.pac = text;
    }
    return view;
}

struct Crash {};         // a write the process ends at
struct ProcessEnded {};  // the process ended by itself
// A property that does not hold, or a world the model could not set up or read. Run catches it and
// makes it the result.
struct Broken {
    std::string what;
};

// What the model knows of one connection apart from the files. It outlasts the runner's processes,
// as the user's settings do.
struct Connection {
    bool exists = false;
    PerConnOptions expected;  // the latest value someone other than the runner set
    bool unreadable = false;
    View hidden;              // while unreadable: what it holds
    std::string hiddenFlags;  // while unreadable: its flags value's file
    bool unwritable = false;
};

class Model;
// The step observer is a plain function without a context, so it finds the running model here.
Model* g_model = nullptr;
void OnWrite(const char* step);

class Model final : public runner::RunnerHost {
  public:
    explicit Model(const std::vector<Step>& steps) : m_steps(steps) {}

    std::string Run() {
        g_model = this;
        SetSysproxyStepObserver(&OnWrite);
        std::string failure;
        try {
            Begin();
            RunProcesses();
        } catch (const Broken& broken) {
            failure = broken.what;
        }
        SetSysproxyStepObserver(nullptr);
        g_model = nullptr;
        DisarmCrashSnapshot();
        if (failure.empty()) return {};
        // The failing step is the last one shown: m_at 4 shows five steps. The limit is for an
        // empty sequence, where m_at + 1 would reach past the end.
        const size_t upTo = std::min(m_at + 1, m_steps.size());
        return failure + "\n  after: " +
               Describe(std::vector<Step>(m_steps.begin(), m_steps.begin() + long(upTo)));
    }

    void Written() {
        // A countdown of 0 means that no crash is due; at 1, the next write ends the process.
        if (m_countdown == 0 || m_inEmergency) return;
        // The exception passes up through the runner's code to RunProcesses and leaves the
        // settings as far as they had got.
        if (--m_countdown == 0) throw Crash{};
    }

    // RunnerHost: the runner's start-up and quit order drive these.
    void Log(std::u16string_view) override {}
    std::u16string CurrentUserName() override { return u"model"; }
    bool IsProcessElevated() override { return false; }
    ProxyOpResult RestoreSystemProxy() override {
        // The full name is needed because this member hides the free function. This restore covers
        // all our own ports, where fast mode's restores further down name a single one.
        return runner::fastmode::RestoreSystemProxy(OwnProxyPorts(), RestoreTrust::evidence);
    }
    void EmergencyProxyRestore() override { Emergency(); }
    FastModeReply FastModeDisable() override { return Disable(); }
    void NoteStartupRepairFailed() override {}
    std::string ProxyLeftOnUs() override { return {}; }
    void ShowProxyLeftBehind(const std::string&) override {}
    bool ClaimSingleInstance() override { return true; }
    void ShowFirstInstance() override {}
    void InstallCrashHandler() override {}
    void WatchQuitSignals() override {}
    void ForgetLeftConfigurations() override {}
    void PrepareWebViewFolder() override {}
    void BuildHelperTransport() override {}
    void PrepareWindow(bool, std::vector<std::string>) override {}
    bool CreateTray() override { return true; }
    void ShowWindowAtStart() override {}
    void PublishTray() override {}
    void DestroyTray() override {}
    bool CreateMainWindow() override { return true; }
    // The steps are played where the real runner would wait for messages.
    void RunMessageLoop() override { Loop(); }
    void HideWindow() override {}
    void ShutdownHelper() override {}
    void PostQuit() override {}
    // Must not come back to its caller, so the exception takes the place of the process's end.
    void TerminateProcess(int) override { throw ProcessEnded{}; }

  private:
    // ---- the world around the runner

    fs::path Registry() const {
        // Begin deletes this folder, so XDG_CONFIG_HOME must point at a place of the test's own
        // before a sequence runs. The same goes for the local application data folder.
        return fs::path(runner::WideToUtf8(platform::env::Get(u"XDG_CONFIG_HOME"))) / "Halvenor" /
               "registry";
    }
    fs::path Settings() const {
        return Registry() / "HKCU/software/microsoft/windows/currentversion/internet settings";
    }
    fs::path Connections() const { return Settings() / "connections"; }
    // The name of the file that holds one option of an entry: "flags" of entry 0 is
    // "=flags@ras:office".
    static std::string FileOf(const char* option, size_t entry) {
        return std::string("=") + option + "@ras:" + AsciiLower(kEntryNames[entry]);
    }

    void Begin() {
        std::error_code ignored;
        fs::remove_all(Registry(), ignored);
        const fs::path local(
            runner::WideToUtf8(platform::env::Get(platform::env::kLocalAppDataVar)));
        fs::remove_all(local / "Halvenor", ignored);
        fs::create_directories(local, ignored);
        // Creates Settings() on the way. Both folders must exist before SetLan, because Lifted
        // lists them and fails on a missing one.
        fs::create_directories(Connections());
        DisarmLogonRestore();
        m_lan.exists = true;
        SetLan(1);
        // Office starts with a proxy server and Lab with a configuration address. The other two
        // names are free for addEntry steps.
        for (size_t e : {size_t(0), size_t(2)}) AddEntry(e, e == 0 ? 1 : 2);
    }

    // Other programs' writes are never refused: the marks are lifted while they write.
    template <typename Write>
    void Lifted(Write&& write) {
        for (const fs::path& folder : {Settings(), Connections()}) {
            for (const auto& item : fs::directory_iterator(folder)) {
                const std::string name = item.path().filename().string();
                // A ".readonly" file marks a whole folder, a file name with "!" in front marks
                // that one value.
                if (name == ".readonly" || name.rfind('!', 0) == 0) fs::remove(item.path());
            }
        }
        write();
        // The marks are made anew from the fields, so calling Lifted with an empty function is how
        // a change of m_refused or of an unwritable flag reaches the files.
        PutMarks();
    }

    void PutMarks() {
        auto mark = [](const fs::path& path) { std::ofstream(path).put('\n'); };
        if (m_refused) {
            mark(Settings() / ".readonly");
            mark(Connections() / ".readonly");
        }
        for (size_t e = 0; e < kEntryCount; ++e) {
            if (!m_entries[e].unwritable) continue;
            // An entry is marked option by option, for example "!=flags@ras:office", so its
            // neighbours in the same folder are not affected.
            for (const char* option : {"flags", "server", "bypass", "pac"})
                mark(Connections() / ("!" + FileOf(option, e)));
        }
    }

    void WritePhoneBook() {
        // Written whole from m_entries, so the exists flags must be up to date before the call.
        std::ofstream book(Registry() / "phonebook.txt", std::ios::trunc);
        for (size_t e = 0; e < kEntryCount; ++e) {
            if (m_entries[e].exists) book << kEntryNames[e] << "\n";
        }
    }

    static void Set(const char16_t* connection, const PerConnOptions& options) {
        platform::proxy_options::Options set;
        set.flags = options.flags;
        // All three are marked as present, so an empty text replaces the old one instead of
        // leaving it in place.
        set.hasServer = set.hasBypass = set.hasPac = true;
        set.server = runner::Utf8ToWide(options.server);
        set.bypass = runner::Utf8ToWide(options.bypass);
        set.autoConfigUrl = runner::Utf8ToWide(options.autoConfigUrl);
        if (platform::proxy_options::Set(connection, set) != 0)
            throw Broken{"the model could not set a connection"};
    }

    void SetLan(size_t value) {
        // This becomes the expected value even if the LAN points at us now: from here on a restore
        // has to lead to it. Any number will do; 8 means 8 % 6 = 2.
        m_lan.expected = kLanValues[value % kLanValues.size()];
        Lifted([&] { Set(nullptr, m_lan.expected); });
    }

    void SetEntry(size_t entry, size_t value) {
        Connection& c = m_entries[entry];
        c.expected = kEntryValues[value % kEntryValues.size()];
        const std::u16string name = runner::Utf8ToWide(kEntryNames[entry]);
        Lifted([&] { Set(name.c_str(), c.expected); });
    }

    void AddEntry(size_t entry, size_t value) {
        Connection& c = m_entries[entry];
        if (c.exists) return;
        // Starts from a blank record, so no block or hidden view of an earlier entry with this
        // name carries over.
        c = Connection{};
        c.exists = true;
        SetEntry(entry, value);
        WritePhoneBook();
    }

    void RemoveEntry(size_t entry) {
        Connection& c = m_entries[entry];
        if (!c.exists) return;
        // Cleared before the files go, so that Lifted makes no new marks for an entry that is no
        // longer there.
        c = Connection{};
        Lifted([&] {
            for (const char* option : {"flags", "server", "bypass", "pac"})
                fs::remove(Connections() / FileOf(option, entry));
        });
        WritePhoneBook();
    }

    void MakeUnreadable(size_t entry) {
        Connection& c = m_entries[entry];
        if (!c.exists || c.unreadable) return;
        // Must be read before the flags are overwritten, as no query works afterwards. The checks
        // use this copy as long as the entry is unreadable.
        c.hidden = ReadEntry(entry);
        const fs::path flags = Connections() / FileOf("flags", entry);
        std::ifstream in(flags, std::ios::binary);
        // Kept byte for byte, so MakeReadable can put back just what was there.
        c.hiddenFlags.assign(std::istreambuf_iterator<char>(in), {});
        in.close();
        // Flags that are no number: the entry cannot be read.
        Lifted([&] {
            std::ofstream out(flags, std::ios::binary | std::ios::trunc);
            // The length is given because the bytes contain zeros, where a plain text would end.
            out.write("\x01\0\0\0x\0\0\0", 8);
        });
        c.unreadable = true;
    }

    void MakeReadable(size_t entry) {
        Connection& c = m_entries[entry];
        if (!c.unreadable) return;
        Lifted([&] {
            std::ofstream out(Connections() / FileOf("flags", entry),
                              std::ios::binary | std::ios::trunc);
            // Only the flags were replaced, so putting them back brings the whole entry back. If
            // it pointed at us before, it does so again, and a later restore still has to deal
            // with it.
            out << c.hiddenFlags;
        });
        c.unreadable = false;
    }

    // ---- what programs see

    View ReadLan() const {
        // The view joins two sources: the registry values, and the flags from the options call. A
        // restore that mends only one of them shows up as a difference.
        ProxySnapshot values;
        if (!ReadProxySnapshot(values)) throw Broken{"the LAN's values cannot be read"};
        View view;
        view.enable = values.hasEnable ? values.enable : 0;
        view.server = values.server;
        view.bypass = values.override;
        view.pac = values.pac;
        uint32_t flags = 0;
        if (platform::proxy_options::QueryFlags(nullptr, flags) != 0)
            throw Broken{"the LAN's flags cannot be read"};
        view.flags = flags;
        return view;
    }

    View ReadEntry(size_t entry) const {
        const Connection& c = m_entries[entry];
        if (c.unreadable) return c.hidden;
        platform::proxy_options::Options options;
        const std::u16string name = runner::Utf8ToWide(kEntryNames[entry]);
        if (platform::proxy_options::Query(name.c_str(), options) != 0)
            throw Broken{std::string("entry ") + kEntryNames[entry] + " cannot be read"};
        View view;
        view.flags = options.flags;
        view.server = runner::WideToUtf8(options.server);
        view.bypass = runner::WideToUtf8(options.bypass);
        view.pac = runner::WideToUtf8(options.autoConfigUrl);
        return view;
    }

    // Says where the runner cannot be held to giving an entry back yet. CheckGivenBack then lets
    // it stay on us.
    bool EntryBlocked(size_t entry) const {
        const Connection& c = m_entries[entry];
        return c.unreadable || c.unwritable || m_refused;
    }

    // ---- the properties

    [[noreturn]] void Fail(const std::string& what) const { throw Broken{what}; }

    // Whether the connection points at fast mode's port, as a program that follows it would go.
    // Fast mode runs on one port only here, so the text it writes is the one to look for.
    bool OnUs(const std::optional<size_t>& entry) const {
        // A query would fail here, so the remembered view decides.
        if (entry && m_entries[*entry].unreadable) return PointsAtUs(m_entries[*entry].hidden);
        const std::u16string server = runner::Utf8ToWide(OwnServerText(m_port));
        const std::u16string name = entry ? runner::Utf8ToWide(kEntryNames[*entry]) : u"";
        return platform::proxy_options::PointsAt(entry ? name.c_str() : nullptr, server.c_str());
    }

    // While a connection points at us, the backup holds the latest value someone else set.
    void CheckBackupHolds() const {
        ProxySnapshot saved;
        int32_t port = 0;
        std::string detail;
        // The backup is read once at most, and only when some connection points at us. If none
        // does, it need not exist.
        std::optional<bool> valid;
        auto check = [&](const std::string& name, const std::optional<size_t>& entry,
                         const PerConnOptions& expected) {
            if (!OnUs(entry)) return;
            if (!valid) valid = ReadBackupFile(saved, port, detail) == BackupState::valid;
            if (!*valid) Fail(name + " points at us with no backup");
            const std::optional<View> back = RestoredView(saved, entry ? &name : nullptr);
            const View want = ViewOf(expected, !entry);
            // For example, another program sets the LAN to flags 3 with proxy.corp:3128 and fast
            // mode then takes it: the backup must give back flags 3, enable 1 and that server, not
            // what the LAN had earlier.
            if (!back || *back != want) {
                Fail(name + " points at us and the backup would give it " +
                     (back ? Show(*back) : "nothing") + ", not " + Show(want));
            }
        };
        check("the LAN", std::nullopt, m_lan.expected);
        for (size_t e = 0; e < kEntryCount; ++e) {
            if (m_entries[e].exists) check(kEntryNames[e], e, m_entries[e].expected);
        }
    }

    // The status says "Connected": every connection that can be read points at us.
    void CheckConnected() const {
        if (!OnUs(std::nullopt)) Fail("\"Connected\" with the LAN at " + Show(ReadLan()));
        for (size_t e = 0; e < kEntryCount; ++e) {
            const Connection& c = m_entries[e];
            // An unwritable entry gets no such excuse: if it could not be changed, the status must
            // not say "Connected".
            if (!c.exists || c.unreadable || OnUs(e)) continue;
            Fail(std::string("\"Connected\" with ") + kEntryNames[e] + " at " + Show(ReadEntry(e)));
        }
    }

    // After a quit or the next start: every connection the runner could reach is the user's.
    void CheckGivenBack(const char* when) const {
        auto check = [&](const std::string& name, const View& live, const PerConnOptions& expected,
                         bool lan, bool blocked) {
            // A blocked connection may stay on us. One that is not on us has to equal the expected
            // value, blocked or not, so a restore that merely clears a connection fails here.
            if (PointsAtUs(live)) {
                if (!blocked) Fail(name + " still points at us " + when + ": " + Show(live));
                return;
            }
            const View want = ViewOf(expected, lan);
            if (live != want) Fail(name + " is " + Show(live) + " " + when + ", not " + Show(want));
        };
        check("the LAN", ReadLan(), m_lan.expected, true, m_refused);
        for (size_t e = 0; e < kEntryCount; ++e) {
            if (!m_entries[e].exists) continue;
            check(kEntryNames[e], ReadEntry(e), m_entries[e].expected, false, EntryBlocked(e));
        }
    }

    // ---- fast mode, as its enable, disable and poll call the system proxy

    void Enable() {
        if (m_on) return;
        const ProxyOpResult applied = ApplySystemProxy(m_port, FastModeBypassList());
        if (applied.ok) {
            m_on = true;
            m_guard = {};
            m_pending = 0;
            CheckConnected();
            return;
        }
        // A failed apply may have changed some connections already. If they cannot be put back
        // now, the port is remembered, and later ticks or a disable try again.
        if (!runner::fastmode::RestoreSystemProxy({m_port}, RestoreTrust::live).ok)
            m_pending = m_port;
    }

    FastModeReply Disable() {
        if (!m_on) {
            if (m_pending == 0) return {true, "not_on", "", 0};
            const ProxyOpResult r =
                runner::fastmode::RestoreSystemProxy({m_pending}, RestoreTrust::live);
            if (r.ok) m_pending = 0;
            // The code is "not_on" even when the retry worked, since fast mode was off before the
            // call.
            return {r.ok, r.ok ? "not_on" : r.code, r.detail, 0};
        }
        const ProxyOpResult r = runner::fastmode::RestoreSystemProxy({m_port}, RestoreTrust::live);
        // Fast mode counts as on after a failed restore, so ticks go on guarding the proxy and a
        // later disable can try again.
        if (!r.ok) return {false, r.code, r.detail, m_port};
        m_on = false;
        return {true, "ok", r.detail, 0};
    }

    void Tick() {
        if (!m_on) {
            // While fast mode is off, a tick does no more than retry a restore that is still owed.
            if (m_pending != 0 &&
                runner::fastmode::RestoreSystemProxy({m_pending}, RestoreTrust::live).ok) {
                m_pending = 0;
            }
            return;
        }
        std::vector<std::string> lines;
        // m_guard carries the back-off from one tick to the next. The status is checked only when
        // the poll reports the proxy as ours.
        const bool ours = ProxyGuardPollTick(m_guard, true, IsProxyOurs(m_port), m_port,
                                             FastModeBypassList(), lines);
        if (ours) CheckConnected();
    }

    void Emergency() {
        // A crash step may have left a countdown running. The flag keeps it from ending the
        // restore halfway.
        m_inEmergency = true;
        runner::fastmode::EmergencyProxyRestore();
        m_inEmergency = false;
    }

    // ---- the processes

    void RunProcesses() {
        // Each turn of the loop is one process. The fields reset at its top are that process's
        // memory; the connections, the blocks, the position in the steps and m_checkAtStart
        // outlast it.
        bool healed = false;
        for (;;) {
            m_on = false;
            m_pending = 0;
            m_guard = {};
            // A crash that was armed but met too few writes is forgotten with its process.
            m_countdown = 0;
            m_quitting = false;
            // A new process: nothing of the last one's crash image is left.
            DisarmCrashSnapshot();
            try {
                runner::RunnerMain({}, *this);
                // The handlers below do not take Broken, so this goes up to Run.
                Fail("the runner returned without ending the process");
            } catch (const Crash&) {
                // The handler belongs to the dying process, so it runs before the next turn
                // disarms the crash image.
                if (m_crashHook) Emergency();
                m_checkAtStart = true;
            } catch (const ProcessEnded&) {
                // Only a quit has to give everything back at once. After a crash or a session end
                // the check waits for the next start.
                if (m_quitting) CheckGivenBack("after a quit");
            }
            // Has to hold after each kind of end, a crash between two writes included.
            CheckBackupHolds();
            // With no steps left, a start goes straight to a quit, so one more turn is enough to
            // run a check that is still open.
            if (m_next < m_steps.size() || m_checkAtStart) continue;
            if (healed) break;
            // Everything reachable again: one more start and quit gives every connection back
            // and leaves no backup behind.
            healed = true;
            m_refused = false;
            for (size_t e = 0; e < kEntryCount; ++e) {
                MakeReadable(e);
                m_entries[e].unwritable = false;
            }
            // Takes the marks off, now that no field asks for them.
            Lifted([] {});
        }
        // Nothing is blocked any more, so each connection has to equal its expected value without
        // exception.
        CheckGivenBack("after everything could be reached again");
        if (fs::exists(fs::path(runner::WideToUtf8(BackupFilePath()))))
            Fail("a backup is left after everything was given back");
    }

    void Loop() {
        if (m_checkAtStart) {
            // RunProcesses starts another process as long as this is set, so it must be cleared
            // for the sequence to end.
            m_checkAtStart = false;
            CheckGivenBack("at the start after the process ended");
        }
        while (m_next < m_steps.size()) {
            m_at = m_next;
            // Moved on before the step runs: a step that ends the process is not played again by
            // the next one.
            const Step step = m_steps[m_next++];
            if (Do(step)) return;
            CheckBackupHolds();
        }
        // Set first, because the quit can end in ProcessEnded and RunProcesses must then know that
        // it was a quit.
        m_quitting = true;
        runner::QuitApplication(*this);
    }

    // True when the step ends the message loop.
    bool Do(const Step& step) {
        // Any argument picks an entry: 6 % 4 = 2 is Lab.
        const size_t entry = step.a % kEntryCount;
        switch (step.op) {
            case Op::enable:
                Enable();
                break;
            case Op::disable:
                Disable();
                break;
            case Op::tick:
                Tick();
                break;
            case Op::quit:
                m_quitting = true;
                runner::QuitApplication(*this);
                return true;
            case Op::crash:
                // Only arms the crash: a = 14 gives 1 + 2 = 3, so the process ends at the third
                // write from here, whichever step makes it. With an odd b the emergency restore
                // follows, as from a crash handler.
                m_countdown = 1 + step.a % 12;
                m_crashHook = step.b % 2 == 1;
                break;
            case Op::sessionEnd:
                Emergency();
                m_checkAtStart = true;
                // No quit runs here, so whatever the emergency restore could not do is left to the
                // next start's repair.
                throw ProcessEnded{};
            case Op::otherSetsLan:
                SetLan(step.a);
                break;
            case Op::otherSetsEntry:
                // Writing an unreadable entry would make it readable without the model knowing and
                // leave the hidden view out of date.
                if (m_entries[entry].exists && !m_entries[entry].unreadable)
                    SetEntry(entry, step.b);
                break;
            case Op::addEntry:
                AddEntry(entry, step.b);
                break;
            case Op::removeEntry:
                RemoveEntry(entry);
                break;
            case Op::entryUnreadable:
                MakeUnreadable(entry);
                break;
            case Op::entryReadable:
                MakeReadable(entry);
                break;
            case Op::entryUnwritable:
                if (m_entries[entry].exists) m_entries[entry].unwritable = true;
                Lifted([] {});
                break;
            case Op::entryWritable:
                m_entries[entry].unwritable = false;
                Lifted([] {});
                break;
            case Op::refuseWrites:
                m_refused = true;
                Lifted([] {});
                break;
            case Op::allowWrites:
                m_refused = false;
                Lifted([] {});
                break;
            // Not a step. Both generators below stay under it.
            case Op::count:
                break;
        }
        return false;
    }

    // A reference, so the caller's steps must outlive the model, as they do in RunSequence.
    const std::vector<Step>& m_steps;
    size_t m_next = 0;
    size_t m_at = 0;
    Connection m_lan;
    std::array<Connection, kEntryCount> m_entries;
    bool m_refused = false;
    const int32_t m_port = OwnProxyPorts().front();
    bool m_on = false;
    // The port of a restore that failed and is still owed, 0 when there is none. It is lost with
    // the process, and the next start has to make up for it.
    int32_t m_pending = 0;
    ProxyGuardState m_guard;
    int m_countdown = 0;
    bool m_crashHook = false;
    bool m_inEmergency = false;
    bool m_quitting = false;
    bool m_checkAtStart = false;
};

void OnWrite(const char*) {
    // Writes can be reported only while Run has the observer set, and it takes the observer away
    // before it clears the model.
    if (g_model) g_model->Written();
}

}  // namespace

// Takes the same remainders as Do, so the text names what really ran: a crash with a = 14 and b =
// 1 reads "crash(3, handler)", an addEntry with a = 5 and b = 7 reads "addEntry(Home VPN, 2)".
std::string Describe(const std::vector<Step>& steps) {
    std::ostringstream out;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        if (i) out << ", ";
        out << kOpNames[size_t(s.op)];
        const size_t entry = s.a % kEntryCount;
        switch (s.op) {
            case Op::crash:
                out << "(" << 1 + s.a % 12 << (s.b % 2 ? ", handler" : ", killed") << ")";
                break;
            case Op::otherSetsLan:
                out << "(" << s.a % kLanValues.size() << ")";
                break;
            case Op::otherSetsEntry:
            case Op::addEntry:
                out << "(" << kEntryNames[entry] << ", " << s.b % kEntryValues.size() << ")";
                break;
            case Op::removeEntry:
            case Op::entryUnreadable:
            case Op::entryReadable:
            case Op::entryUnwritable:
            case Op::entryWritable:
                out << "(" << kEntryNames[entry] << ")";
                break;
            default:
                break;
        }
    }
    return out.str();
}

std::vector<Step> RandomSteps(uint64_t seed, size_t count) {
    // Weights per operation: ticks and changes by others often, endings less.
    static constexpr uint8_t kWeights[] = {10, 4, 20, 3, 4, 2, 6, 8, 5, 3, 4, 4, 3, 3, 2, 3};
    // The weights stand in the order of Op, so a new operation needs its weight at the same place.
    static_assert(std::size(kWeights) == size_t(Op::count));
    uint32_t total = 0;
    for (uint8_t w : kWeights) total += w;
    // The engine's own output, not a distribution: the same seed gives the same steps everywhere.
    std::mt19937_64 random(seed);
    std::vector<Step> steps;
    for (size_t i = 0; i < count; ++i) {
        // The loop below walks the weights, 84 in sum. A pick of 12 passes enable (10) and leaves
        // 2, which is below 4, so it means disable. The pick is less than the total, so the walk
        // ends inside the table.
        uint32_t pick = uint32_t(random() % total);
        size_t op = 0;
        while (pick >= kWeights[op]) pick -= kWeights[op++];
        // One more output serves both arguments: the lowest byte is a, the next one b.
        const uint64_t args = random();
        steps.push_back({Op(op), uint8_t(args), uint8_t(args >> 8)});
    }
    return steps;
}

std::vector<Step> StepsFromBytes(const uint8_t* data, size_t size) {
    std::vector<Step> steps;
    // Two bytes make a step, and an odd last byte is dropped. The second byte holds a in its low
    // half and b in its high half: 4 and 0x12 give a crash with a = 2 and b = 1. Values from 0 to
    // 15 are enough for each remainder that Do takes.
    for (size_t i = 0; i + 1 < size && steps.size() < 200; i += 2) {
        steps.push_back({Op(data[i] % uint8_t(Op::count)), uint8_t(data[i + 1] & 15),
                         uint8_t(data[i + 1] >> 4)});
    }
    return steps;
}

// An empty result means that the properties held throughout. Each call builds its world anew, so a
// sequence gives no help or harm to the next.
std::string RunSequence(const std::vector<Step>& steps) {
    Model model(steps);
    return model.Run();
}

}  // namespace sysproxy_model
