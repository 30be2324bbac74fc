#include <gmock/gmock.h>

#include "runner/fastmode/sysproxy_apply.h"
#include "runner/fastmode/sysproxy_restore.h"
#include "runner/fastmode/sysproxy_snapshot.h"

using namespace runner::fastmode;
using ::testing::ElementsAreArray;

namespace {

// The twenty bypass entries every merged list starts with, written out rather than generated.
constexpr const char* kDefaults =
    "localhost;127.*;10.*;172.16.*;172.17.*;172.18.*;172.19.*;172.20.*;172.21.*;172.22.*;"
    "172.23.*;172.24.*;172.25.*;172.26.*;172.27.*;172.28.*;172.29.*;172.30.*;172.31.*;192.168.*";

ProxySnapshot Live(bool hasEnable, uint32_t enable, const char* server, const char* pac = nullptr) {
    ProxySnapshot s;
    s.hasEnable = hasEnable;
    s.enable = enable;
    s.hasServer = server != nullptr;
    s.server = server ? server : "";
    s.hasPac = pac != nullptr;
    s.pac = pac ? pac : "";
    return s;
}

TEST(SysproxyText, TrimBlankTakesOnlyBlanksTabsAndLineEnds) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {" \t\r\nab c\n\t ", "ab c"}, {"", ""}, {" \t\r\n", ""}, {"\vx\f", "\vx\f"},
        {"\xC2\xA0x", "\xC2\xA0x"},
    };
    for (const Case& c : cases) EXPECT_EQ(TrimBlank(c.in), c.out) << c.in;
}

TEST(SysproxyText, SplitTextKeepsEmptyPieces) {
    struct Case {
        std::string in;
        std::vector<std::string> out;
    };
    const std::vector<Case> cases = {
        {"", {""}},        {"abc", {"abc"}}, {";", {"", ""}}, {"a;;b;", {"a", "", "b", ""}},
        {";a", {"", "a"}},
    };
    for (const Case& c : cases) EXPECT_THAT(SplitText(c.in, ';'), ElementsAreArray(c.out)) << c.in;
}

TEST(SysproxyText, ParseHostPort) {
    struct Case {
        std::string in;
        bool ok;
        std::string host;
        int32_t port;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1:36600", true, "127.0.0.1", 36600},
        {" \tlocalhost:8080\r\n", true, "localhost", 8080},
        {"[::1]:36600", true, "[::1]", 36600},
        {"[fe80::1%eth0]:1", true, "[fe80::1%eth0]", 1},
        {"host:65535", true, "host", 65535},
        {"host:00080", true, "host", 80},
        {"::1:80", false, "", 0},
        {"fe80::1", false, "", 0},
        {"[::1]", false, "", 0},
        {"[::1]80", false, "", 0},
        {"[::1:80", false, "", 0},
        {":80", false, "", 0},
        {"host:", false, "", 0},
        {"[::1]:", false, "", 0},
        {"host:0", false, "", 0},
        {"host:65536", false, "", 0},
        {"host:4294967296", false, "", 0},
        {"host:00000000080", false, "", 0},
        {"host:+80", false, "", 0},
        {"host:-1", false, "", 0},
        {"host: 80", false, "", 0},
        {"host:8 0", false, "", 0},
        {"host", false, "", 0},
        {"", false, "", 0},
        {"  ", false, "", 0},
    };
    for (const Case& c : cases) {
        const HostPort got = ParseHostPort(c.in);
        EXPECT_EQ(got.ok, c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(got.host, c.host) << c.in;
            EXPECT_EQ(got.port, c.port) << c.in;
        }
    }
}

TEST(SysproxyText, LoopbackHostsAreLocalhostBracketedOneAndAny127Address) {
    struct Case {
        std::string host;
        bool loopback;
    };
    const std::vector<Case> cases = {
        {"localhost", true},
        {"LOCALHOST", true},
        {"[::1]", true},
        {"::1", true},
        {"[LocalHost]", true},
        {"127.0.0.1", true},
        {"127.1.2.3", true},
        {"127.255.255.255", true},
        {"0127.000.000.001", true},
        {"127.0.1", false},
        {"127.0.0.1.", false},
        {"127..0.1", false},
        {"127.0.0.256", false},
        {"127.0.0.4294967296", false},
        {"128.0.0.1", false},
        {"10.0.0.1", false},
        {"::ffff:127.0.0.1", false},
        {"[::ffff:127.0.0.1]", false},
        {"0:0:0:0:0:0:0:1", false},
        {"[0::1]", false},
        {"localhost.", false},
        {"localhost.localdomain", false},
        {" 127.0.0.1", false},
        {"[", false},
        {"[]", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << c.host;

    // The IPv4 form alone: names are not addresses.
    EXPECT_TRUE(IsLoopbackIPv4("127.0.0.01"));
    EXPECT_FALSE(IsLoopbackIPv4("localhost"));
    EXPECT_FALSE(IsLoopbackIPv4("127.0.0.-1"));
    EXPECT_FALSE(IsLoopbackIPv4(""));
}

TEST(SysproxyText, ServerListTests) {
    struct Case {
        std::string servers;
        bool allLoopback;
        bool ours36600;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1:36600", true, true},
        {"http=127.0.0.1:36600;https=localhost:36600", true, true},
        {" [::1]:36600 ; ", true, true},
        {"LocalHost:36600", true, true},
        {"127.0.0.2:36600", true, true},
        {"socks = 127.0.0.1:36600", true, true},
        {"127.0.0.1:36601", true, false},
        {"http=127.0.0.1:36600;https=127.0.0.1:36601", true, false},
        {"http=127.0.0.1:36600;https=proxy.corp:36600", false, false},
        {"localhost", true, false},
        {"socks=127.0.0.1", true, false},
        {"127.0.0.1:1080;localhost", true, false},
        {"192.168.1.1:8080", false, false},
        {"proxy.corp", false, false},
        {"http=", false, false},
        {"localhost:0", false, false},
        {"http://127.0.0.1:36600", false, false},
        {";", false, false},
        {" ; ;", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AllServersLoopback(c.servers), c.allLoopback) << c.servers;
        EXPECT_EQ(IsOurServer(c.servers, 36600), c.ours36600) << c.servers;
    }
    for (int32_t port : {0, -1, 65536}) {
        EXPECT_FALSE(IsOurServer("127.0.0.1:" + std::to_string(port), port)) << port;
    }

    const std::vector<int32_t> own = {36600, 36601, 41600};
    EXPECT_TRUE(IsOurServerAnyPort("127.0.0.1:41600", own));
    EXPECT_TRUE(IsOurServerAnyPort("http=127.0.0.1:36601;https=localhost:36601", own));
    EXPECT_FALSE(IsOurServerAnyPort("127.0.0.1:41601", own));
    // Each port must hold for the whole list: two of ours mixed is not one setting of ours.
    EXPECT_FALSE(IsOurServerAnyPort("http=127.0.0.1:36600;https=127.0.0.1:36601", own));
    EXPECT_FALSE(IsOurServerAnyPort("127.0.0.1:36600", {}));
}

TEST(SysproxyText, LoopbackPacUrls) {
    struct Case {
        std::string url;
        bool loopback;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:8080/proxy.pac", true},
        {"https://user:secret@localhost/x.pac", true},
        {"  HTTP://LOCALHOST:1/x.pac\r\n", true},
        {"http://[::1]:8080/p", true},
        {"http://127.0.0.1?x=1", true},
        {"http://localhost#frag", true},
        {"http://127.0.0.1", true},
        {"http://wpad.corp@127.0.0.1/p", true},
        {"http://127.0.0.1@wpad.corp/p", false},
        {"http://a@b@localhost:80/p", true},
        {"http://a@localhost@wpad.corp/p", false},
        {"http://wpad.corp/wpad.dat", false},
        {"http://10.0.0.1:8080/p", false},
        {"http://", false},
        {"https://", false},
        {"http:///x.pac", false},
        {"http://user@/x.pac", false},
        {"file:///C:/proxy.pac", false},
        {"ftp://127.0.0.1/p", false},
        {"127.0.0.1/proxy.pac", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsLoopbackPacUrl(c.url), c.loopback) << c.url;
}

TEST(SysproxyText, ForeignLocalProxyIsAnotherLoopbackPortOrALocalPac) {
    const std::vector<int32_t> own = {36600, 41600};
    struct Case {
        const char* name;
        ProxySnapshot snapshot;
        bool foreign;
    };
    const std::vector<Case> cases = {
        {"other local port", Live(true, 1, "127.0.0.1:8888"), true},
        {"bare localhost", Live(true, 1, "localhost"), true},
        {"per protocol local", Live(true, 1, "http=127.0.0.1:7890;https=127.0.0.1:7890"), true},
        {"ours", Live(true, 1, "127.0.0.1:36600"), false},
        {"ours second list port", Live(true, 1, "localhost:41600"), false},
        {"local but off", Live(true, 0, "127.0.0.1:8888"), false},
        {"local, enable absent", Live(false, 0, "127.0.0.1:8888"), false},
        {"remote proxy", Live(true, 1, "proxy.corp:8080"), false},
        {"partly remote", Live(true, 1, "http=127.0.0.1:8888;https=proxy.corp:80"), false},
        {"empty server", Live(true, 1, ""), false},
        {"local pac, proxy off", Live(true, 0, nullptr, "http://127.0.0.1:9090/pac"), true},
        {"local pac beside ours", Live(true, 1, "127.0.0.1:36600", "http://localhost/p"), true},
        {"remote pac", Live(true, 0, nullptr, "http://wpad.corp/wpad.dat"), false},
        {"empty pac", Live(true, 0, nullptr, ""), false},
        {"nothing", Live(false, 0, nullptr), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsForeignLocalProxy(c.snapshot, own), c.foreign) << c.name;
}

TEST(SysproxyText, VerifyAndClassifyTheLiveProxy) {
    struct Case {
        const char* name;
        ProxySnapshot live;
        int32_t port;
        VerifyResult verify;
        LiveProxyOwner owner;
    };
    const char* ours = "127.0.0.1:36600";
    const std::vector<Case> cases = {
        {"nothing", Live(false, 0, nullptr), 36600, VerifyResult::verify_not_enabled,
         LiveProxyOwner::no_proxy},
        {"ours but off", Live(true, 0, ours), 36600, VerifyResult::verify_not_enabled,
         LiveProxyOwner::no_proxy},
        {"ours, enable 2", Live(true, 2, ours), 36600, VerifyResult::verify_not_enabled,
         LiveProxyOwner::no_proxy},
        {"ours, enable absent", Live(false, 1, ours), 36600, VerifyResult::verify_not_enabled,
         LiveProxyOwner::no_proxy},
        {"ours", Live(true, 1, ours), 36600, VerifyResult::applied, LiveProxyOwner::ours},
        {"ours, empty pac", Live(true, 1, ours, ""), 36600, VerifyResult::applied,
         LiveProxyOwner::ours},
        {"ours, pac left", Live(true, 1, ours, "http://wpad/x.pac"), 36600,
         VerifyResult::verify_pac_still_there, LiveProxyOwner::ours},
        {"per protocol ours", Live(true, 1, "http=127.0.0.1:36600;https=127.0.0.1:36600"), 36600,
         VerifyResult::applied, LiveProxyOwner::ours},
        {"per protocol, one elsewhere", Live(true, 1, "http=127.0.0.1:36600;https=proxy:36600"),
         36600, VerifyResult::verify_wrong_server, LiveProxyOwner::foreign},
        {"other port", Live(true, 1, "127.0.0.1:36601"), 36600, VerifyResult::verify_wrong_server,
         LiveProxyOwner::foreign},
        {"no server", Live(true, 1, nullptr), 36600, VerifyResult::verify_wrong_server,
         LiveProxyOwner::foreign},
        {"no port found", Live(true, 1, ours), 0, VerifyResult::verify_wrong_server,
         LiveProxyOwner::foreign},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VerifyResultName(VerifyProxyApplied(c.live, c.port)), VerifyResultName(c.verify))
            << c.name;
        EXPECT_EQ(LiveProxyOwnerName(ClassifyLiveProxy(c.live, c.port)),
                  LiveProxyOwnerName(c.owner))
            << c.name;
    }
}

TEST(SysproxyText, NotesAreBlankSeparated) {
    std::string detail;
    AppendNote(detail, "backup_open", 5);
    EXPECT_EQ(detail, "op=backup_open err=5");
    AppendText(detail, "op=read_snapshot err=0");
    AppendNote(detail, "reg_write", 4294967295u);
    EXPECT_EQ(detail, "op=backup_open err=5 op=read_snapshot err=0 op=reg_write err=4294967295");
}

TEST(SysproxyText, OwnServerTextOnlyForRealPorts) {
    EXPECT_EQ(OwnServerText(36600), "127.0.0.1:36600");
    EXPECT_EQ(OwnServerText(1), "127.0.0.1:1");
    EXPECT_EQ(OwnServerText(65535), "127.0.0.1:65535");
    for (int32_t port : {0, -1, 65536}) EXPECT_EQ(OwnServerText(port), "") << port;
}

TEST(SysproxyText, MergeBypassListPutsDefaultsFirstAndLocalLastOnce) {
    const std::string defaults = kDefaults;
    EXPECT_EQ(DefaultBypassList().size(), 20u);
    struct Case {
        std::vector<std::string> caller;
        std::string merged;
    };
    const std::vector<Case> cases = {
        {{}, defaults + ";<local>"},
        {{" LOCALHOST ;corp.example;CORP.Example;<local>;"}, defaults + ";corp.example;<local>"},
        {{"Intra.Lan", "b;intra.lan", "<LOCAL>", ""}, defaults + ";Intra.Lan;b;<local>"},
        {{"\t*.lan\r\n", " ; "}, defaults + ";*.lan;<local>"},
        {{"172.20.*", "192.168.*;10.*"}, defaults + ";<local>"},
        {{"a b", "é.example"}, defaults + ";a b;é.example;<local>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MergeBypassList(c.caller), c.merged) << ::testing::PrintToString(c.caller);
    }
}

TEST(SysproxyText, LogonRestoreCommandQuotesThePath) {
    EXPECT_EQ(LogonRestoreCommand("C:\\Program Files\\Halvenor\\halvenor-runner.exe"),
              "\"C:\\Program Files\\Halvenor\\halvenor-runner.exe\" --restore-sysproxy");
    EXPECT_EQ(LogonRestoreCommand("/opt/Halvenör/runner"),
              "\"/opt/Halvenör/runner\" --restore-sysproxy");
    EXPECT_EQ(LogonRestoreCommand(""), "");
    EXPECT_EQ(LogonRestoreCommand("C:\\a\"b\\runner.exe"), "");
    EXPECT_EQ(LogonRestoreCommand("\""), "");
}

TEST(SysproxyText, RestoreSwitchIsOneWholeArgument) {
    struct Case {
        std::vector<std::string> args;
        bool has;
    };
    const std::vector<Case> cases = {
        {{"--restore-sysproxy"}, true},
        {{"runner.exe", "--tray", "--restore-sysproxy"}, true},
        {{"--restore-sysproxy=1"}, false},
        {{"--restore-sysproxyx"}, false},
        {{"--Restore-Sysproxy"}, false},
        {{" --restore-sysproxy"}, false},
        {{"-restore-sysproxy"}, false},
        {{"--restore-sysproxy --tray"}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HasRestoreSysproxySwitch(c.args), c.has) << ::testing::PrintToString(c.args);
    }
}

}  // namespace
