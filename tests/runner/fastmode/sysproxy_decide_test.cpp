/*
 * Checks the decisions about the system proxy on plain values: whether the live setting points at
 * one of our ports, what a restore then writes, what switching on writes, how the record takes in
 * changes by others, and when an old backup is stale. ChoosePortEvidence comes first and its port
 * feeds DecideRestore, whose plan holds registry steps, options for the LAN and options for each
 * dial-up entry. The tests hand over structs and compare the returned plans. A rule that runs
 * through them is that a live proxy which is not ours is left alone, and a saved local one is not
 * brought back.
 */
#include <gmock/gmock.h>

#include "runner/fastmode/fast_mode.h"
#include "runner/fastmode/sysproxy_apply.h"
#include "runner/fastmode/sysproxy_record.h"
#include "runner/fastmode/sysproxy_restore.h"
#include "runner/fastmode/sysproxy_snapshot.h"

using namespace runner::fastmode;
using ::testing::ElementsAreArray;

namespace {

constexpr BackupState kAbsent = BackupState::absent;
constexpr BackupState kUnusable = BackupState::unusable;
constexpr BackupState kValid = BackupState::valid;
// The two kinds of trust differ where no backup file exists: under live the first offered port
// alone is proof enough to clear the setting, under evidence it is not.
constexpr RestoreTrust kLive = RestoreTrust::live;
constexpr RestoreTrust kEvidence = RestoreTrust::evidence;

// A null server means the value is absent. `enable` is stored even when hasEnable is false, so a
// row can check that a leftover 1 does not count as a proxy switched on.
ProxySnapshot DecideLive(bool hasEnable, uint32_t enable, const char* server) {
    ProxySnapshot s;
    s.hasEnable = hasEnable;
    s.enable = enable;
    s.hasServer = server != nullptr;
    s.server = server ? server : "";
    return s;
}

// The user's settings in the backup: a manual proxy with a bypass list.
ProxySnapshot UserBackup() {
    ProxySnapshot s;
    s.hasEnable = true;
    s.enable = 1;
    s.hasServer = true;
    s.server = "proxy.corp:8080";
    s.hasOverride = true;
    s.override = "*.corp;<local>";
    // Flags 3 is 1 for a direct connection plus 2 for the manual proxy, in line with enable 1
    // above.
    s.hasConnFlags = true;
    s.connFlags = 3;
    return s;
}

RegOp Dword(const char* name, uint32_t value) {
    return {name, RegAction::setDword, {}, value};
}
// Text with an empty value and Remove are different steps: the first leaves an empty value in
// place, the second leaves none.
RegOp Text(const char* name, const std::string& value) {
    return {name, RegAction::setString, value, 0};
}
RegOp Remove(const char* name) {
    return {name, RegAction::remove, {}, 0};
}

// Marks all three texts as present even when they are empty, because restoring a saved connection
// writes every one of them. An empty text here therefore means "overwrite with nothing" and not
// "leave alone".
PerConnOptions Conn(uint32_t flags, const std::string& server, const std::string& bypass,
                    const std::string& pac) {
    PerConnOptions o;
    o.flags = flags;
    o.hasServer = o.hasBypass = o.hasPac = true;
    o.server = server;
    o.bypass = bypass;
    o.autoConfigUrl = pac;
    return o;
}

// Turns a step into words so that a mismatch prints something readable. Only the field that
// belongs to the action is included; the other one is not compared.
std::string Describe(const RegOp& op) {
    switch (op.action) {
        case RegAction::setDword:
            return op.name + " dword " + std::to_string(op.dword);
        case RegAction::setString:
            return op.name + " text '" + op.text + "'";
        case RegAction::remove:
            return op.name + " remove";
    }
    // Reached only when the action matches none of the cases above.
    return "";
}

// Keeps the order of the steps, so comparing the results also checks the sequence of the writes.
std::vector<std::string> Describe(const std::vector<RegOp>& ops) {
    std::vector<std::string> out;
    for (const RegOp& op : ops) out.push_back(Describe(op));
    return out;
}

// What a restore decides from the live settings, the backup and the offered ports: the evidence
// first, then the plan for the port found (0, which matches nothing, when none was).
TEST(SysproxyDecide, PortEvidenceAndRestoreKindByBackupTrustLiveAndPorts) {
    const std::vector<int32_t> own = OwnProxyPorts();
    // The rows use the first four ports by index; stopping here keeps a shorter list from being
    // read past its end.
    ASSERT_GE(own.size(), 4u);
    const int32_t first = own[0], second = own[1], third = own[2], fourth = own[3];
    const std::string at1 = OwnServerText(first), at3 = OwnServerText(third),
                      at4 = OwnServerText(fourth);
    // The same port named in two ways, once as OwnServerText writes it and once as localhost. Both
    // protocols point at us, so the setting as a whole is ours.
    const std::string bothAt1 = "http=" + at1 + ";https=localhost:" + std::to_string(first);
    // One protocol goes to somebody else's proxy, which makes the whole setting foreign: clearing
    // or restoring it would take that proxy away from the user.
    const std::string oneElsewhere = "http=" + at1 + ";https=proxy.corp:8080";
    const int32_t legacy = 50000;  // a port outside the own list, from an older version

    // The fields from `found` to `source` are what ChoosePortEvidence must return, `kind` is what
    // DecideRestore makes of it. `port` is filled even when nothing was found: the first offered
    // port, else the backup's, else 0. It proves something only together with `found`.
    struct Case {
        const char* name;
        BackupState state;
        int32_t backupPort;
        RestoreTrust trust;
        ProxySnapshot live;
        std::vector<int32_t> hints;
        bool found;
        int32_t port;
        PortSource source;
        RestoreKind kind;
    };
    // Ports are tried in a fixed order: the backup's, then the first offered (hint), then the
    // later ones (hint_extra). With the backup on the first port, {second, third} offered and the
    // live proxy on the third, the backup and the first offer both fail and the result is the
    // third port as hint_extra. If the backup and an offer name the same port, the backup is
    // reported as the source. Only an enable of exactly 1 counts as on, so 2 is treated as no
    // proxy.
    const std::vector<Case> cases = {
        // Proxy off: nothing is found whatever else holds; the reported port is the first offered,
        // else the backup's.
        {"off, valid, evidence", kValid, first, kEvidence, DecideLive(true, 0, at1.c_str()), own,
         false, first, PortSource::none, RestoreKind::skip_no_proxy},
        {"enable absent",
         kValid,
         first,
         kLive,
         DecideLive(false, 1, at1.c_str()),
         {first},
         false,
         first,
         PortSource::none,
         RestoreKind::skip_no_proxy},
        {"off, no ports offered",
         kValid,
         legacy,
         kEvidence,
         DecideLive(true, 0, nullptr),
         {},
         false,
         legacy,
         PortSource::none,
         RestoreKind::skip_no_proxy},
        {"off, nothing at all",
         kAbsent,
         0,
         kLive,
         DecideLive(false, 0, nullptr),
         {},
         false,
         0,
         PortSource::none,
         RestoreKind::skip_no_proxy},
        {"enable 2",
         kAbsent,
         0,
         kLive,
         DecideLive(true, 2, at1.c_str()),
         {first},
         false,
         first,
         PortSource::none,
         RestoreKind::skip_no_proxy},

        // No backup file: only the first port, and only for the process that ran it.
        {"absent, evidence, ours", kAbsent, 0, kEvidence, DecideLive(true, 1, at1.c_str()), own,
         false, first, PortSource::none, RestoreKind::skip_foreign},
        {"absent, live, ours first",
         kAbsent,
         0,
         kLive,
         DecideLive(true, 1, at1.c_str()),
         {first},
         true,
         first,
         PortSource::hint,
         RestoreKind::cleared},
        {"absent, live, ours second",
         kAbsent,
         0,
         kLive,
         DecideLive(true, 1, at1.c_str()),
         {second, first},
         false,
         second,
         PortSource::none,
         RestoreKind::skip_foreign},
        {"absent, live, no ports",
         kAbsent,
         0,
         kLive,
         DecideLive(true, 1, at1.c_str()),
         {},
         false,
         0,
         PortSource::none,
         RestoreKind::skip_foreign},
        {"absent, live, both protocols ours",
         kAbsent,
         0,
         kLive,
         DecideLive(true, 1, bothAt1.c_str()),
         {first},
         true,
         first,
         PortSource::hint,
         RestoreKind::cleared},
        {"absent, live, one protocol elsewhere",
         kAbsent,
         0,
         kLive,
         DecideLive(true, 1, oneElsewhere.c_str()),
         {first},
         false,
         first,
         PortSource::none,
         RestoreKind::skip_foreign},
        {"absent, live, no server",
         kAbsent,
         0,
         kLive,
         DecideLive(true, 1, nullptr),
         {first},
         false,
         first,
         PortSource::none,
         RestoreKind::skip_foreign},

        // A damaged backup: every offered port counts under either trust, and nothing is restored.
        {"unusable, evidence, third port", kUnusable, 0, kEvidence,
         DecideLive(true, 1, at3.c_str()), own, true, third, PortSource::hint_extra,
         RestoreKind::cleared},
        {"unusable, live, first port", kUnusable, 0, kLive, DecideLive(true, 1, at1.c_str()), own,
         true, first, PortSource::hint, RestoreKind::cleared},
        {"unusable, evidence, no ports",
         kUnusable,
         0,
         kEvidence,
         DecideLive(true, 1, at1.c_str()),
         {},
         false,
         0,
         PortSource::none,
         RestoreKind::skip_foreign},
        {"unusable, evidence, foreign local", kUnusable, 0, kEvidence,
         DecideLive(true, 1, "127.0.0.1:8888"), own, false, first, PortSource::none,
         RestoreKind::skip_foreign},

        // A valid backup: its own port wins, then the offered ones.
        {"valid, evidence, backup's port", kValid, first, kEvidence,
         DecideLive(true, 1, at1.c_str()), own, true, first, PortSource::backup,
         RestoreKind::restored},
        {"valid, live, backup and first both match",
         kValid,
         first,
         kLive,
         DecideLive(true, 1, at1.c_str()),
         {first},
         true,
         first,
         PortSource::backup,
         RestoreKind::restored},
        {"valid, backup port differs, first offered matches", kValid, second, kEvidence,
         DecideLive(true, 1, at1.c_str()), own, true, first, PortSource::hint,
         RestoreKind::restored},
        {"valid, fourth offered matches", kValid, first, kEvidence,
         DecideLive(true, 1, at4.c_str()), own, true, fourth, PortSource::hint_extra,
         RestoreKind::restored},
        {"valid, live, second offered matches",
         kValid,
         first,
         kLive,
         DecideLive(true, 1, at3.c_str()),
         {second, third},
         true,
         third,
         PortSource::hint_extra,
         RestoreKind::restored},
        {"valid legacy port, live on it", kValid, legacy, kEvidence,
         DecideLive(true, 1, "localhost:50000"), own, true, legacy, PortSource::backup,
         RestoreKind::restored},
        {"valid legacy port, no ports offered",
         kValid,
         legacy,
         kEvidence,
         DecideLive(true, 1, "127.0.0.1:50000"),
         {},
         true,
         legacy,
         PortSource::backup,
         RestoreKind::restored},
        {"valid, foreign local proxy", kValid, first, kEvidence,
         DecideLive(true, 1, "127.0.0.1:8888"), own, false, first, PortSource::none,
         RestoreKind::skip_foreign},
        {"valid, remote proxy",
         kValid,
         first,
         kLive,
         DecideLive(true, 1, "proxy.corp:8080"),
         {first},
         false,
         first,
         PortSource::none,
         RestoreKind::skip_foreign},
        {"valid, one protocol elsewhere", kValid, first, kEvidence,
         DecideLive(true, 1, oneElsewhere.c_str()), own, false, first, PortSource::none,
         RestoreKind::skip_foreign},
    };
    for (const Case& c : cases) {
        RestoreInputs inputs;
        inputs.backupState = c.state;
        inputs.backupPort = c.backupPort;
        inputs.hintPorts = c.hints;
        inputs.trust = c.trust;
        const PortEvidence evidence = ChoosePortEvidence(c.live, inputs);
        EXPECT_EQ(evidence.found, c.found) << c.name;
        EXPECT_EQ(evidence.port, c.port) << c.name;
        EXPECT_STREQ(PortSourceName(evidence.source), PortSourceName(c.source)) << c.name;

        // An absent and an unusable backup are the same to DecideRestore: there are no values to
        // give back, so a proxy of ours can only be cleared.
        const bool valid = c.state == kValid;
        // The port may not be passed on unless it was found. In "absent, evidence, ours" the
        // reported port is the very one the live proxy is on; handing it over would clear the
        // setting where it must be left as foreign.
        const RestorePlan plan = DecideRestore(valid ? UserBackup() : ProxySnapshot{}, valid,
                                               c.live, evidence.found ? evidence.port : 0);
        EXPECT_STREQ(RestoreKindName(plan.kind), RestoreKindName(c.kind)) << c.name;
        // Registry steps, connection options and the notification go together: a plan has all of
        // them or none, so a skipped restore leaves no trace.
        const bool writes = c.kind == RestoreKind::restored || c.kind == RestoreKind::cleared;
        EXPECT_EQ(plan.writeConnections, writes) << c.name;
        EXPECT_EQ(plan.notify, writes) << c.name;
        EXPECT_EQ(plan.regOps.empty(), !writes) << c.name;
    }
}

TEST(SysproxyDecide, RestorePlanWritesTheSavedValuesButNeverALocalServer) {
    // On the port that is passed to DecideRestore below, so every row gets past the check that the
    // proxy is ours and reaches the writing part.
    const ProxySnapshot live = DecideLive(true, 1, "127.0.0.1:36600");

    // Enable 1 and flags 3 stay in this backup. The plan must still switch the proxy off and
    // reduce the flags to 1, since with the local server dropped nothing is left for them to refer
    // to.
    ProxySnapshot loopbackSaved = UserBackup();
    loopbackSaved.server = "http=127.0.0.1:7890;https=localhost:7890";
    loopbackSaved.hasOverride = false;

    // Without a saved enable value the plan removes ProxyEnable instead of writing 0. The server
    // text is still given back, but the flags stay at 1 because nothing says the proxy was on.
    ProxySnapshot noEnableLine;
    noEnableLine.hasServer = true;
    noEnableLine.server = "proxy.corp:3128";

    ProxySnapshot pacOnly;
    pacOnly.hasEnable = true;
    pacOnly.enable = 0;
    pacOnly.hasPac = true;
    pacOnly.pac = "http://wpad.corp/wpad.dat";

    // Both texts are present and empty, so the plan must write empty values for them and not
    // remove them.
    ProxySnapshot emptyServer;
    emptyServer.hasEnable = true;
    emptyServer.enable = 0;
    emptyServer.hasServer = true;
    emptyServer.hasOverride = true;

    struct Case {
        const char* name;
        ProxySnapshot backup;
        bool haveBackup;
        RestoreKind kind;
        std::vector<RegOp> ops;
        PerConnOptions conn;
    };
    // With nothing saved only the server is marked present, and emptied. The bypass list and the
    // PAC address stay unmarked, matching the registry steps of that row, which touch just
    // ProxyEnable and ProxyServer.
    PerConnOptions clearedConn;
    clearedConn.flags = 1;
    clearedConn.hasServer = true;
    // A restore of a saved backup names all four registry values, writing those that were saved
    // and removing the rest, so nothing set in the meantime stays behind. For the PAC row the
    // flags are 1 for direct plus 4 for the PAC address, which makes 5 although the manual proxy
    // is off.
    const std::vector<Case> cases = {
        {"manual proxy",
         UserBackup(),
         true,
         RestoreKind::restored,
         {Dword("ProxyEnable", 1), Text("ProxyServer", "proxy.corp:8080"),
          Text("ProxyOverride", "*.corp;<local>"), Remove("AutoConfigURL")},
         Conn(3, "proxy.corp:8080", "*.corp;<local>", "")},
        {"saved server was itself local",
         loopbackSaved,
         true,
         RestoreKind::restored,
         {Dword("ProxyEnable", 0), Remove("ProxyServer"), Remove("ProxyOverride"),
          Remove("AutoConfigURL")},
         Conn(1, "", "", "")},
        {"no enable line",
         noEnableLine,
         true,
         RestoreKind::restored,
         {Remove("ProxyEnable"), Text("ProxyServer", "proxy.corp:3128"), Remove("ProxyOverride"),
          Remove("AutoConfigURL")},
         Conn(1, "proxy.corp:3128", "", "")},
        {"PAC address, proxy off",
         pacOnly,
         true,
         RestoreKind::restored,
         {Dword("ProxyEnable", 0), Remove("ProxyServer"), Remove("ProxyOverride"),
          Text("AutoConfigURL", "http://wpad.corp/wpad.dat")},
         Conn(5, "", "", "http://wpad.corp/wpad.dat")},
        {"present but empty texts",
         emptyServer,
         true,
         RestoreKind::restored,
         {Dword("ProxyEnable", 0), Text("ProxyServer", ""), Text("ProxyOverride", ""),
          Remove("AutoConfigURL")},
         Conn(1, "", "", "")},
        {"nothing saved",
         UserBackup(),
         false,
         RestoreKind::cleared,
         {Dword("ProxyEnable", 0), Remove("ProxyServer")},
         clearedConn},
    };
    for (const Case& c : cases) {
        const RestorePlan plan = DecideRestore(c.backup, c.haveBackup, live, 36600);
        EXPECT_STREQ(RestoreKindName(plan.kind), RestoreKindName(c.kind)) << c.name;
        EXPECT_THAT(Describe(plan.regOps), ElementsAreArray(Describe(c.ops))) << c.name;
        EXPECT_EQ(plan.connOptions, c.conn) << c.name;
        EXPECT_TRUE(plan.writeConnections) << c.name;
        EXPECT_TRUE(plan.notify) << c.name;
    }
}

// Entries follow the same rules as the LAN but are planned one by one, in the order of the backup.
// What happens to one of them, such as dropping a local server, must not change its neighbours.
TEST(SysproxyDecide, RestorePlanGivesEachSavedEntryItsOwnOptions) {
    ProxySnapshot backup = UserBackup();
    PerConnOptions vpn = Conn(3, "vpn-proxy:80", "*.vpn", "");
    PerConnOptions dialUp = Conn(5, "", "", "http://isp/p.pac");
    // Flags 3 with a local server: the plan has to empty the server and take the 2 for the manual
    // proxy out of the flags, leaving 1.
    PerConnOptions local = Conn(3, "127.0.0.1:1080", "", "");
    PerConnOptions bare;  // flags only
    bare.flags = 1;
    backup.entries = {{"VPN", vpn}, {"Dial-up", dialUp}, {"Local", local}, {"Bare", bare}};

    const RestorePlan plan =
        DecideRestore(backup, true, DecideLive(true, 1, "127.0.0.1:36600"), 36600);
    // An assertion that ends the test, because the checks below index up to the fourth element.
    ASSERT_EQ(plan.entryOptions.size(), 4u);
    EXPECT_EQ(plan.entryOptions[0], (SavedEntry{"VPN", vpn}));
    EXPECT_EQ(plan.entryOptions[1], (SavedEntry{"Dial-up", dialUp}));
    // A saved local proxy is never brought back, on an entry as on the LAN.
    EXPECT_EQ(plan.entryOptions[2], (SavedEntry{"Local", Conn(1, "", "", "")}));
    // Every text is written, so none of ours stays behind where the entry had none.
    PerConnOptions bareOut = bare;
    bareOut.hasServer = bareOut.hasBypass = bareOut.hasPac = true;
    EXPECT_EQ(plan.entryOptions[3], (SavedEntry{"Bare", bareOut}));
    // The LAN keeps its own saved options whatever the entries hold.
    EXPECT_EQ(plan.connOptions, Conn(3, "proxy.corp:8080", "*.corp;<local>", ""));

    // Entry options appear only in a plan that really restores. Without a backup the LAN is
    // cleared but no entry is touched, and when the live proxy is foreign nothing is written at
    // all.
    EXPECT_TRUE(DecideRestore(backup, false, DecideLive(true, 1, "127.0.0.1:36600"), 36600)
                    .entryOptions.empty());
    EXPECT_TRUE(
        DecideRestore(backup, true, DecideLive(true, 1, "proxy:1"), 36600).entryOptions.empty());
}

// The flags are built from the saved values when none were saved, and otherwise taken from the
// backup. In both cases 1 for direct is included and a server that is wholly local loses its 2.
TEST(SysproxyDecide, BackupToConnOptionsFlags) {
    struct Case {
        const char* name;
        bool hasEnable;
        uint32_t enable;
        const char* server;
        const char* pac;
        bool hasConnFlags;
        uint32_t connFlags;
        uint32_t flags;
        std::string connServer;
    };
    // Without saved flags the sum starts at 1, gains 2 when enable is exactly 1 and 4 when the PAC
    // address is not empty: proxy and PAC give 1 + 2 + 4 = 7. Saved flags win over that sum, so 9
    // stays 9 even with enable 1 and a PAC address, while 8 becomes 9 and 0 becomes 1. A local
    // server turns 3 into 1 and 7 into 5, leaving the PAC part alone. One remote protocol is
    // enough to keep the whole server text.
    const std::vector<Case> cases = {
        {"nothing saved", false, 0, nullptr, nullptr, false, 0, 1, ""},
        {"proxy on", true, 1, "proxy:80", nullptr, false, 0, 3, "proxy:80"},
        {"proxy off", true, 0, "proxy:80", nullptr, false, 0, 1, "proxy:80"},
        {"enable 2 is not on", true, 2, "proxy:80", nullptr, false, 0, 1, "proxy:80"},
        {"proxy on with PAC", true, 1, "proxy:80", "http://w/p", false, 0, 7, "proxy:80"},
        // The PAC address keeps its flag when the manual proxy was off.
        {"PAC, proxy off", true, 0, nullptr, "http://w/p", false, 0, 5, ""},
        {"PAC, no enable line", false, 0, nullptr, "http://w/p", false, 0, 5, ""},
        {"empty PAC", true, 0, nullptr, "", false, 0, 1, ""},
        {"saved flags win", true, 1, "proxy:80", "http://w/p", true, 9, 9, "proxy:80"},
        {"saved flags gain direct", false, 0, nullptr, nullptr, true, 8, 9, ""},
        {"saved flags 0", true, 1, "proxy:80", nullptr, true, 0, 1, "proxy:80"},
        {"local server, saved flags", true, 1, "127.0.0.1:8888", nullptr, true, 3, 1, ""},
        {"local server and PAC", true, 1, "localhost:8888", "http://w/p", true, 7, 5, ""},
        {"local per protocol", true, 1, "http=127.0.0.1:1;https=[::1]:2", nullptr, false, 0, 1, ""},
        {"partly local is kept", true, 1, "http=127.0.0.1:1;https=proxy:2", nullptr, false, 0, 3,
         "http=127.0.0.1:1;https=proxy:2"},
    };
    for (const Case& c : cases) {
        ProxySnapshot backup;
        backup.hasEnable = c.hasEnable;
        backup.enable = c.enable;
        backup.hasServer = c.server != nullptr;
        backup.server = c.server ? c.server : "";
        // The same bypass list in every row: it must come through unchanged even where the server
        // is dropped.
        backup.hasOverride = true;
        backup.override = "*.lan";
        backup.hasPac = c.pac != nullptr;
        backup.pac = c.pac ? c.pac : "";
        backup.hasConnFlags = c.hasConnFlags;
        backup.connFlags = c.connFlags;
        // An absent PAC address is expected as present and empty, since the result marks every
        // text for writing whatever the backup had.
        EXPECT_EQ(BackupToConnOptions(backup), Conn(c.flags, c.connServer, "*.lan", backup.pac))
            << c.name;
    }
}

// Valid ports run from 1 to 65535. The values just outside the range and a negative one give a
// plan that is not ok and carries the code bad_port.
TEST(SysproxyDecide, PlanProxyApply) {
    const std::vector<std::string> caller = {"*.lan"};
    for (int32_t port : {0, -1, 65536}) {
        const ProxyApplyPlan plan = PlanProxyApply(port, caller);
        EXPECT_FALSE(plan.ok) << port;
        EXPECT_EQ(plan.code, "bad_port") << port;
    }

    const ProxyApplyPlan plan = PlanProxyApply(36600, caller);
    EXPECT_TRUE(plan.ok);
    EXPECT_EQ(plan.code, "ok");
    // The plan holds two separate sets of options. This one empties the PAC address and leaves
    // server and bypass list unmarked; the other sets those two and does not mention the PAC
    // address. Flags 1 here and 3 there differ by the 2 for the manual proxy.
    PerConnOptions clearPac;
    clearPac.flags = 1;
    clearPac.hasPac = true;
    EXPECT_EQ(plan.clearPac, clearPac);
    PerConnOptions applyProxy;
    applyProxy.flags = 3;
    applyProxy.hasServer = true;
    applyProxy.server = "127.0.0.1:36600";
    applyProxy.hasBypass = true;
    // Taken from MergeBypassList itself, so this test checks that the caller's list is passed
    // through it and not which names the merge adds.
    applyProxy.bypass = MergeBypassList(caller);
    EXPECT_EQ(plan.applyProxy, applyProxy);
    EXPECT_TRUE(PlanProxyApply(65535, caller).ok);
    EXPECT_TRUE(PlanProxyApply(1, caller).ok);
}

// The record keeps, per connection, the latest value someone other than us set: what a read shows
// where it does not point at us, what the record had where it does.
TEST(SysproxyDecide, TheRecordTakesInWhatOthersSet) {
    // Two ports count as ours. The live LAN below is on 36601 while the entries are on 36600, so a
    // merge that knew only one port would take the other for a setting of the user's.
    const std::vector<int32_t> ours = {36600, 36601};
    const PerConnOptions office = Conn(3, "10.0.0.1:3128", "*.corp", "");
    const PerConnOptions onUs = Conn(3, "127.0.0.1:36600", "localhost", "");
    const PerConnOptions direct = Conn(1, "", "", "");
    ProxySnapshot record = UserBackup();
    record.entries = {{"Office", office}, {"Lab", direct}, {"Gone", office}};
    ProxySnapshot ourLan = DecideLive(true, 1, "127.0.0.1:36601");
    ProxySnapshot otherLan = DecideLive(true, 1, "10.9.9.9:8080");
    // Enable is 0, yet flags 11 still include the 2 for the manual proxy. The merge has to drop
    // it, 11 - 2 = 9, and keep the remaining bits and the server, which is not ours.
    ProxySnapshot staleFlag = DecideLive(true, 0, "proxy.corp:8080");
    staleFlag.hasConnFlags = true;
    staleFlag.connFlags = 11;

    // `lan` and `entries` are what a read shows now, `unread` names entries that are listed but
    // could not be read, and `book` tells how the listing itself went. The two wanted fields
    // together form the expected record.
    struct Case {
        const char* name;
        bool hasRecord;
        ProxySnapshot lan;
        std::vector<SavedEntry> entries;
        std::vector<std::string> unread;
        PhoneBookRead book;
        ProxySnapshot lanWanted;
        std::vector<SavedEntry> entriesWanted;
    };
    ProxySnapshot staleDropped = staleFlag;
    staleDropped.connFlags = 9;
    // A program that wrote one value: our bypass list is still there.
    const std::string ourBypass = "localhost;127.*;<local>";
    ProxySnapshot serverOnly = DecideLive(true, 1, "10.9.9.9:8080");
    serverOnly.hasOverride = true;
    serverOnly.override = ourBypass;
    // Only the bypass list falls back to the record, because it is the one value that is still
    // ours. The new server is kept as the other program set it.
    ProxySnapshot serverOnlyKept = serverOnly;
    serverOnlyKept.override = UserBackup().override;
    // The user switched the proxy off: our server and bypass list are still there.
    ProxySnapshot switchedOff = DecideLive(true, 0, "127.0.0.1:36600");
    switchedOff.hasOverride = true;
    switchedOff.override = ourBypass;
    switchedOff.hasConnFlags = true;
    switchedOff.connFlags = 1;
    // Merged value by value: enable 0 and flags 1 are the user's new choice and are taken from the
    // live read, while server and bypass list are still ours and come from the record. Taking
    // either side whole would lose the choice or save our own address.
    ProxySnapshot switchedOffKept = UserBackup();
    switchedOffKept.enable = 0;
    switchedOffKept.connFlags = 1;
    const PerConnOptions entryOff = Conn(1, "127.0.0.1:36600", ourBypass, "");
    // The same for an entry: the flags come from the live read, the server and the bypass list
    // from what the record had.
    PerConnOptions entryOffKept = office;
    entryOffKept.flags = 1;
    // An entry leaves the record only when the listing worked and does not name it. "Gone" is
    // dropped where it is in neither `entries` nor `unread`, but "Lab", listed and unread, stays.
    // After a failed listing, or without the library, nothing can be concluded and all entries are
    // kept. Known entries keep the record's order and new ones follow, so "New" comes last though
    // it was read first. With no record there is nothing to fall back on, and even a setting on
    // our port is taken as it stands.
    const Case cases[] = {
        {"no record: what is there",
         false,
         otherLan,
         {{"Office", office}},
         {},
         PhoneBookRead::read,
         otherLan,
         {{"Office", office}}},
        {"no record, left on our port: kept as it is",
         false,
         ourLan,
         {{"Office", onUs}},
         {},
         PhoneBookRead::read,
         ourLan,
         {{"Office", onUs}}},
        {"ours: the record's",
         true,
         ourLan,
         {{"Office", onUs}, {"Lab", onUs}, {"Gone", onUs}},
         {},
         PhoneBookRead::read,
         UserBackup(),
         record.entries},
        {"set by others since: theirs",
         true,
         otherLan,
         {{"Office", direct}, {"Lab", office}, {"Gone", onUs}},
         {},
         PhoneBookRead::read,
         otherLan,
         {{"Office", direct}, {"Lab", office}, {"Gone", office}}},
        {"a stale proxy flag is not the user's",
         true,
         staleFlag,
         {},
         {},
         PhoneBookRead::noLibrary,
         staleDropped,
         record.entries},
        {"added since",
         true,
         ourLan,
         {{"New", direct}, {"Office", onUs}},
         {"Lab", "Gone"},
         PhoneBookRead::partly,
         UserBackup(),
         {{"Office", office}, {"Lab", direct}, {"Gone", office}, {"New", direct}}},
        {"gone from a complete listing",
         true,
         ourLan,
         {{"Office", onUs}},
         {"Lab"},
         PhoneBookRead::partly,
         UserBackup(),
         {{"Office", office}, {"Lab", direct}}},
        {"a failed listing keeps them all",
         true,
         ourLan,
         {},
         {},
         PhoneBookRead::failed,
         UserBackup(),
         record.entries},
        {"one value set by another program: ours left in it are not the user's",
         true,
         serverOnly,
         {},
         {},
         PhoneBookRead::failed,
         serverOnlyKept,
         record.entries},
        {"switched off while on: what was on our port is the record's",
         true,
         switchedOff,
         {{"Office", entryOff}, {"Lab", direct}, {"Gone", office}},
         {},
         PhoneBookRead::read,
         switchedOffKept,
         {{"Office", entryOffKept}, {"Lab", direct}, {"Gone", office}}},
    };
    for (const Case& c : cases) {
        LiveProxy live;
        live.values = c.lan;
        live.entries = c.entries;
        live.unread = c.unread;
        live.book = c.book;
        ProxySnapshot wanted = c.lanWanted;
        wanted.entries = c.entriesWanted;
        // A null record means that none exists yet, which is not the same as a record with empty
        // values.
        EXPECT_EQ(MergeRecord(c.hasRecord ? &record : nullptr, live, ours, ourBypass), wanted)
            << c.name;
    }
}

// A backup is stale only if all of this holds: trust is evidence, the backup is valid, its port is
// outside our own list, the restore was skipped, and the live server does not name that port. The
// later rows break one of these conditions each.
TEST(SysproxyDecide, LegacyBackupIsStaleOnlyForAnOldPortNothingPointsAt) {
    const std::vector<int32_t> own = {36600, 36601};
    struct Case {
        const char* name;
        RestoreTrust trust;
        BackupState state;
        int32_t backupPort;
        RestoreKind kind;
        const char* liveServer;
        bool stale;
    };
    // With the backup on 50000, a live server on 36600 does not keep it: only the backup's own
    // port matters. A live server on 50000 does keep it even though the proxy is switched off,
    // since the setting still points at the port the backup was made for.
    const std::vector<Case> cases = {
        {"old port, proxy off", kEvidence, kValid, 50000, RestoreKind::skip_no_proxy, nullptr,
         true},
        {"old port, foreign proxy", kEvidence, kValid, 50000, RestoreKind::skip_foreign,
         "proxy.corp:80", true},
        {"old port, live on an own port", kEvidence, kValid, 50000, RestoreKind::skip_foreign,
         "127.0.0.1:36600", true},
        {"old port, live still on it", kEvidence, kValid, 50000, RestoreKind::skip_no_proxy,
         "127.0.0.1:50000", false},
        {"trust live", kLive, kValid, 50000, RestoreKind::skip_no_proxy, nullptr, false},
        {"unusable", kEvidence, kUnusable, 50000, RestoreKind::skip_no_proxy, nullptr, false},
        {"absent", kEvidence, kAbsent, 50000, RestoreKind::skip_no_proxy, nullptr, false},
        {"own port", kEvidence, kValid, 36601, RestoreKind::skip_no_proxy, nullptr, false},
        {"restored", kEvidence, kValid, 50000, RestoreKind::restored, nullptr, false},
        {"cleared", kEvidence, kValid, 50000, RestoreKind::cleared, nullptr, false},
    };
    for (const Case& c : cases) {
        RestoreInputs inputs;
        inputs.trust = c.trust;
        inputs.backupState = c.state;
        inputs.backupPort = c.backupPort;
        inputs.hintPorts = own;
        // Enable is 0 in every row and `kind` comes from the table instead of DecideRestore, so
        // the rows test this one function by itself. That is why a row may pair skip_foreign with
        // a proxy that is off.
        EXPECT_EQ(IsLegacyBackupStale(DecideLive(true, 0, c.liveServer), inputs, c.kind, own),
                  c.stale)
            << c.name;
    }
}

}  // namespace
