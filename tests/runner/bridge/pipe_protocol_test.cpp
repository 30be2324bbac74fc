/*
 * Pins the wire protocol between the App and its helper from end to end: the names derived from
 * the brand id, the steps for opening the pipe, the check on who serves it, the request line, the
 * reply parser and the final outcome class. The tests are tables of plain values in which the
 * order of the checks matters as much as the results, so many inputs break two rules at once.
 * Output arguments start with marker text to show whether a function wrote to them. A decoded
 * reply reaches ClassifyOutcome through a ReplySummary, as the last test does.
 */
#include <gmock/gmock.h>

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "runner/bridge/pipe_names.h"
#include "runner/bridge/pipe_reply.h"
#include "runner/bridge/pipe_request.h"

using namespace runner::bridge;

namespace {

using namespace std::string_literals;

// Lets gtest compare and print scoped enums as plain numbers. The same numbers index the text
// tables further down.
template <class Enum>
int Code(Enum value) {
    return static_cast<int>(value);
}

// Control bytes and non-ASCII shown as \xNN, so a failing case names its input readably.
std::string Shown(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        // Without the cast a byte from 0x80 up could be negative where char is signed, and the
        // shift below would then give a wrong index into hex.
        auto c = static_cast<unsigned char>(ch);
        // Printable ASCII only. 0x7F is left out of the range, so DEL appears as \x7F and not as
        // an invisible character.
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(ch);
        } else {
            out += "\\x";
            // High half first, then the low half: 0xC3 gives C (12) and 3, shown as \xC3.
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Brand id and names

const std::string kBrandEmpty = "品牌标识是空的(必须由调用方给出,不许在这里写死默认品牌)";
// The limit applies after trimming: 64 letters with two blanks on each side pass, 65 letters do
// not.
const std::string kBrandTooLong = "品牌标识太长(上限 64 字节)";
// Only "." and ".." have this text. Three dots are caught by the dot edge rule instead, and "a..b"
// is accepted.
const std::string kBrandTraversal = "品牌标识是路径穿越的形状";
// Tested before the character rule, so "a/b." is reported for its final dot and not for its slash.
const std::string kBrandDotEdge = "品牌标识不许以点开头或结尾(Windows 会悄悄吃掉结尾的点)";
const std::string kBrandBadChar = "品牌标识里有不允许的字符(只许 ASCII 字母、数字、'-'、'_'、'.')";
// Comes last, so "nul/" is reported for its slash. The part before the first dot decides, which is
// why "NUL.tar" is refused too.
const std::string kBrandReserved =
    "品牌标识撞上了 Windows 的保留设备名(CON/PRN/AUX/NUL/COM1-9/LPT1-9)";

// The rules run in a fixed order: empty, too long, path traversal, dot at an edge, bad character,
// reserved name. Only the first broken rule is reported, so moving a check changes which message
// the user sees.
TEST(BrandId, AcceptsTheTrimmedIdOrNamesTheFirstBrokenRule) {
    struct Case {
        std::string raw;
        bool valid;
        std::string result;  // the trimmed id, or the error text
    };
    const std::string max(64, 'b');
    const std::vector<Case> cases = {
        {"Halvenor", true, "Halvenor"},
        {" Halvenor ", true, "Halvenor"},
        {"\t\n\v\f\rHalvenor\r\n", true, "Halvenor"},
        {"A-b_c.9", true, "A-b_c.9"},
        {"a..b", true, "a..b"},
        {"x", true, "x"},
        {max, true, max},
        {"  " + max + "  ", true, max},  // trimmed before the length test
        {"com0", true, "com0"},
        {"console", true, "console"},
        {"lpt10", true, "lpt10"},
        {"nul-x", true, "nul-x"},

        {"", false, kBrandEmpty},
        {" \t\r\n ", false, kBrandEmpty},
        {max + "b", false, kBrandTooLong},
        {max + "/", false, kBrandTooLong},  // length before the character rule
        {".", false, kBrandTraversal},
        {"..", false, kBrandTraversal},
        {" .. ", false, kBrandTraversal},
        {"...", false, kBrandDotEdge},
        {".x", false, kBrandDotEdge},
        {"x.", false, kBrandDotEdge},
        {"a/b.", false, kBrandDotEdge},  // dot rule before the character rule
        {"a/b", false, kBrandBadChar},
        {"a b", false, kBrandBadChar},
        {"a\\b", false, kBrandBadChar},
        {"a:b", false, kBrandBadChar},
        {"a\0b"s, false, kBrandBadChar},
        {"\xC3\xA4", false, kBrandBadChar},
        {"nul/", false, kBrandBadChar},  // character rule before the reserved names
        {"nul", false, kBrandReserved},
        {"NUL.tar", false, kBrandReserved},
        {"com1", false, kBrandReserved},
        {"lpt9.x", false, kBrandReserved},
        {"Aux", false, kBrandReserved},
        {"PRN.a.b", false, kBrandReserved},
    };
    for (const auto& c : cases) {
        // Both outputs start with marker text: success must clear the error, and failure must
        // leave the id alone.
        std::string id = "untouched", error = "stale";
        EXPECT_EQ(ValidateBrandId(c.raw, &id, &error), c.valid) << Shown(c.raw);
        if (c.valid) {
            EXPECT_EQ(id, c.result) << Shown(c.raw);
            EXPECT_EQ(error, "") << Shown(c.raw);
        } else {
            EXPECT_EQ(error, c.result) << Shown(c.raw);
            EXPECT_EQ(id, "untouched") << Shown(c.raw);
        }
        // Both outputs are optional, and leaving them out must not change the verdict.
        EXPECT_EQ(ValidateBrandId(c.raw, nullptr, nullptr), c.valid) << Shown(c.raw);
    }
}

// The comparison ignores case and takes the text before the first dot, so "con." and "AUX.x.y" are
// reserved while ".con" has an empty stem and is not. COM and LPT need exactly one digit from 1 to
// 9: "COM0", "LPT10" and "COM" pass. The rule-set name check is stricter and also refuses a 0 or a
// superscript digit.
TEST(BrandId, ReservedDeviceNamesGoByTheStemBeforeTheFirstDot) {
    struct Case {
        std::string text;
        bool reserved;
    };
    const std::vector<Case> cases = {
        {"CON", true},          {"con", true},     {"Prn", true},     {"aux", true},
        {"NUL", true},          {"nul.x", true},   {"NUL.tar", true}, {"con.", true},
        {"Com7", true},         {"COM1", true},    {"com9", true},    {"LPT1", true},
        {"lpt9.x", true},       {"AUX.x.y", true},

        {"COM0", false},        {"CONX", false},   {"LPT10", false},  {"console", false},
        {"COM", false},         {"LPT", false},    {"CO", false},     {"", false},
        {".con", false},        {"x.con", false},  {"COMa", false},   {"NUL-x", false},
        {"COM\xC2\xB9", false},  // superscript one is not a digit
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsReservedDeviceName(c.text), c.reserved) << Shown(c.text);
}

// The pipe and the service names must both come from the trimmed id; a stray blank in one of them
// would make the App look for a helper that does not exist.
TEST(HelperNames, DeriveThePipeAndTheServiceFromTheTrimmedBrandId) {
    struct Case {
        std::string raw, pipe, service;
    };
    // The longest id that passes. The pipe name adds 9 characters in front and 7 behind, which
    // gives 80; the service name adds 6, which gives 70.
    const std::string max(64, 'z');
    const std::vector<Case> cases = {
        {"Halvenor", R"(\\.\pipe\Halvenor-helper)", "HalvenorHelper"},
        {" Halvenor\t", R"(\\.\pipe\Halvenor-helper)", "HalvenorHelper"},
        {"a..b", R"(\\.\pipe\a..b-helper)", "a..bHelper"},
        // The longest id gives 80 and 70 bytes, well inside the 200- and 256-byte limits.
        {max, R"(\\.\pipe\)" + max + "-helper", max + "Helper"},
    };
    for (const auto& c : cases) {
        std::string pipe, service, error = "stale";
        std::u16string widePipe, wideService;
        ASSERT_TRUE(PipeNameForBrand(c.raw, &pipe, &error)) << error;
        ASSERT_TRUE(ServiceNameForBrand(c.raw, &service, &error)) << error;
        ASSERT_TRUE(PipeNameForBrandW(c.raw, &widePipe, &error)) << error;
        ASSERT_TRUE(ServiceNameForBrandW(c.raw, &wideService, &error)) << error;
        EXPECT_EQ(pipe, c.pipe);
        EXPECT_EQ(service, c.service);
        // Copying each char into a char16_t is a correct conversion here, because an accepted id
        // is pure ASCII.
        EXPECT_EQ(widePipe, std::u16string(c.pipe.begin(), c.pipe.end()));
        EXPECT_EQ(wideService, std::u16string(c.service.begin(), c.service.end()));
    }

    std::u16string widePipe, wideService;
    // Repeats one brand with the names spelled out as literals and without an error pointer, which
    // is how a caller uses it that does not need the reason.
    ASSERT_TRUE(PipeNameForBrandW("Halvenor", &widePipe, nullptr));
    ASSERT_TRUE(ServiceNameForBrandW("Halvenor", &wideService, nullptr));
    EXPECT_EQ(widePipe, u"\\\\.\\pipe\\Halvenor-helper");
    EXPECT_EQ(wideService, u"HalvenorHelper");
}

// One input for each brand rule. The name makers add no wording of their own and return the text
// from ValidateBrandId.
TEST(HelperNames, PassTheBrandIdErrorOnAndLeaveTheNameAlone) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", kBrandEmpty},       {std::string(65, 'a'), kBrandTooLong},
        {"..", kBrandTraversal}, {".x", kBrandDotEdge},
        {"a/b", kBrandBadChar},  {"nul", kBrandReserved},
    };
    for (const auto& [raw, text] : cases) {
        std::string name = "untouched", error;
        std::u16string wide = u"untouched";
        EXPECT_FALSE(PipeNameForBrand(raw, &name, &error));
        EXPECT_EQ(error, text) << raw;
        EXPECT_FALSE(ServiceNameForBrand(raw, &name, &error));
        EXPECT_EQ(error, text) << raw;
        EXPECT_EQ(name, "untouched");
        // Emptied so that the wide variant has to write the text itself; a value left from the
        // narrow call would otherwise satisfy the check.
        error.clear();
        EXPECT_FALSE(PipeNameForBrandW(raw, &wide, &error));
        EXPECT_EQ(error, text) << raw;
        error.clear();
        EXPECT_FALSE(ServiceNameForBrandW(raw, &wide, &error));
        EXPECT_EQ(error, text) << raw;
        EXPECT_EQ(wide, u"untouched");
    }
}

// Cuts 0x20 and 0x09 to 0x0D from both ends and leaves inner blanks alone. A NUL is not blank, so
// "\0 x \0" keeps the spaces behind it.
TEST(TextChecks, TrimAsciiSpaceCutsOnlyBlanksAndTabToCarriageReturn) {
    struct Case {
        std::string text, trimmed;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"  a b  ", "a b"},
        {"\r\nx\t\vy\f ", "x\t\vy"},
        {"\x08x\x0E", "\x08x\x0E"},  // 0x08 and 0x0E sit just outside 0x09..0x0D
        {"\x1Cx\x1F", "\x1Cx\x1F"},
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // no-break space is not ASCII
        {"\0 x \0"s, "\0 x \0"s},
    };
    for (const auto& c : cases) EXPECT_EQ(TrimAsciiSpace(c.text), c.trimmed) << Shown(c.text);
}

// Strict means that each character has just one accepted encoding: overlong forms, surrogates and
// values above U+10FFFF are all refused.
TEST(TextChecks, IsValidUtf8IsStrict) {
    struct Case {
        std::string text;
        bool valid;
    };
    // The valid rows sit at the edges of each length, and the invalid ones just beyond them. For
    // example, E0 A0 80 is U+0800, the first character that needs three bytes, while E0 9F BF
    // would decode to U+07FF, which fits in two. In the same way ED 9F BF is the last value before
    // the surrogates and ED A0 80 the first surrogate, and F4 90 80 80 is one past the top of
    // Unicode.
    const std::vector<Case> cases = {
        {"", true},
        {"plain ASCII \x7F", true},
        {"\0"s, true},
        {"\xC2\x80", true},          // U+0080
        {"\xDF\xBF", true},          // U+07FF
        {"\xE0\xA0\x80", true},      // U+0800
        {"\xED\x9F\xBF", true},      // U+D7FF
        {"\xEE\x80\x80", true},      // U+E000
        {"\xEF\xBF\xBF", true},      // U+FFFF
        {"\xF0\x90\x80\x80", true},  // U+10000
        {"\xF0\x9F\x98\x80", true},  // U+1F600
        {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
        {"\xE9\xA6\x99\xE6\xB8\xAF 01", true},

        {"\xC0\x80", false},          // overlong zero
        {"\xC1\xBF", false},          // overlong U+007F
        {"\xE0\x80\x80", false},      // overlong zero
        {"\xE0\x9F\xBF", false},      // overlong U+07FF
        {"\xF0\x8F\xBF\xBF", false},  // overlong U+FFFF
        {"\xED\xA0\x80", false},      // U+D800
        {"\xED\xBF\xBF", false},      // U+DFFF
        {"\xF4\x90\x80\x80", false},  // U+110000
        {"\xF5\x80\x80\x80", false},
        {"\xF8\x88\x80\x80\x80", false},
        {"\xFE", false},
        {"\xFF", false},
        {"\x80", false},  // continuation without a lead
        {"a\xBF", false},
        {"\xC2", false},  // cut off at the end
        {"a\xE2\x82", false},
        {"\xF0\x9F\x98", false},
        {"\xC2\x41", false},  // lead followed by a non-continuation
        {"\xE2\x82\x41", false},
        {"\xF0\x9F\x98\xC0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << Shown(c.text);
}

// ---------------------------------------------------------------------------------------------
// Opening the pipe and checking its server

TEST(ConnectStep, GivesUpAtOnceOrWaitsOutTheBusyBudget) {
    using D = ConnectDecision;
    // One failed or successful attempt to open the pipe, together with the answer expected for it.
    struct Case {
        // In order: whether the pipe opened, the Windows error, the milliseconds spent so far, and
        // the number of this attempt, counted from 1.
        ConnectAttempt attempt;
        int32_t budget;
        D::Action action;
        int32_t waitMs;  // read only for kWait
        ConnectFailure failure;
    };
    // Errors 2 and 3 mean that the pipe does not exist, so waiting is pointless even with budget
    // left; 5 is access denied. Only 231, all pipe instances busy, is worth a wait, and its
    // neighbours 230 and 232 are not. After 1200 ms of a 3000 ms budget the wait is 1800. A
    // negative elapsed time counts as zero, so -50 gives 3000 and not 3050, and INT32_MIN does not
    // overflow the subtraction. An opened pipe proceeds even when the budget is long spent.
    const std::vector<Case> cases = {
        {{true, 0, 10, 1}, 3000, D::kProceed, 0, ConnectFailure::kNone},
        {{true, 0, 9000, 64}, 3000, D::kProceed, 0, ConnectFailure::kNone},
        {{false, 2, 0, 1}, 3000, D::kGiveUp, 0, ConnectFailure::kNotRunning},
        {{false, 3, 0, 1}, 3000, D::kGiveUp, 0, ConnectFailure::kNotRunning},
        {{false, 2, 1500, 7}, 3000, D::kGiveUp, 0, ConnectFailure::kNotRunning},  // vanished
        {{false, 5, 0, 1}, 3000, D::kGiveUp, 0, ConnectFailure::kDenied},
        {{false, 0, 0, 1}, 3000, D::kGiveUp, 0, ConnectFailure::kOther},
        {{false, 6, 0, 1}, 3000, D::kGiveUp, 0, ConnectFailure::kOther},
        {{false, 230, 0, 1}, 3000, D::kGiveUp, 0, ConnectFailure::kOther},
        {{false, 232, 0, 1}, 3000, D::kGiveUp, 0, ConnectFailure::kOther},

        // Busy: each wait takes all of the remaining budget.
        {{false, 231, 0, 1}, 3000, D::kWait, 3000, ConnectFailure::kNone},
        {{false, 231, 1200, 2}, 3000, D::kWait, 1800, ConnectFailure::kNone},
        {{false, 231, 2999, 5}, 3000, D::kWait, 1, ConnectFailure::kNone},
        {{false, 231, -50, 1}, 3000, D::kWait, 3000, ConnectFailure::kNone},
        {{false, 231, INT32_MIN, 1}, 3000, D::kWait, 3000, ConnectFailure::kNone},
        {{false, 231, 3000, 5}, 3000, D::kGiveUp, 0, ConnectFailure::kBusy},
        {{false, 231, 3001, 5}, 3000, D::kGiveUp, 0, ConnectFailure::kBusy},
        {{false, 231, INT32_MAX, 5}, 3000, D::kGiveUp, 0, ConnectFailure::kBusy},
        {{false, 231, 0, 1}, 0, D::kGiveUp, 0, ConnectFailure::kBusy},
        {{false, 231, 0, 1}, INT32_MAX, D::kWait, INT32_MAX, ConnectFailure::kNone},
        // At most 64 attempts, however much budget is left.
        {{false, 231, 100, 63}, 3000, D::kWait, 2900, ConnectFailure::kNone},
        {{false, 231, 100, 64}, 3000, D::kGiveUp, 0, ConnectFailure::kBusy},
        {{false, 231, 100, 65}, 3000, D::kGiveUp, 0, ConnectFailure::kBusy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "opened " << c.attempt.opened << " error " << c.attempt.error << " elapsed "
                     << c.attempt.elapsedMs << " attempt " << c.attempt.attempt << " budget "
                     << c.budget);
        const ConnectDecision d = DecideConnectStep(c.attempt, c.budget);
        EXPECT_EQ(Code(d.action), Code(c.action));
        EXPECT_EQ(Code(d.failure), Code(c.failure));
        // waitMs has no meaning for the other actions, so it is not compared there and those rows
        // may hold any value.
        if (c.action == D::kWait) {
            EXPECT_EQ(d.waitMs, c.waitMs);
        }
    }
    // The rows with attempts 63, 64 and 65 are built around this limit and have to move with it.
    EXPECT_EQ(kMaxConnectAttempts, 64);
}

// The facts are judged in this order: the pid of the pipe's server, the service status, a stopped
// service, equal pids, the service configuration, the account. A later good fact cannot make up
// for an earlier bad one.
TEST(ServerIdentity, TheFirstMissingOrWrongFactDecides) {
    using V = IdentityVerdict;
    struct Case {
        // Three facts as pairs, each a flag saying that it was read and then its value: the
        // server's pid, the service's pid, the service's account.
        ServerIdentity identity;
        V verdict;
    };
    // A value counts only when its flag is set, so the second row fails although 42 equals 42. Pid
    // 0 means "none": as the server's pid it is unknown, as the service's pid it means stopped,
    // and two zeros must not pass as a match. The last row uses the largest 32-bit pid, which a
    // signed comparison or conversion could damage.
    const std::vector<Case> cases = {
        {{false, 0, false, 0, false, ""}, V::kServerPidUnknown},
        {{false, 42, true, 42, true, "LocalSystem"}, V::kServerPidUnknown},
        {{true, 0, true, 0, true, "LocalSystem"}, V::kServerPidUnknown},  // 0 == 0 is no match
        {{true, 42, false, 42, false, ""}, V::kServiceStatusFailed},
        {{true, 42, false, 42, true, "LocalSystem"}, V::kServiceStatusFailed},
        {{true, 42, true, 0, false, ""}, V::kServiceStopped},
        {{true, 42, true, 0, true, "LocalSystem"}, V::kServiceStopped},
        {{true, 42, true, 43, false, ""}, V::kPidMismatch},
        {{true, 42, true, 43, true, "LocalSystem"}, V::kPidMismatch},
        {{true, 42, true, 42, false, "LocalSystem"}, V::kServiceConfigFailed},
        {{true, 42, true, 42, true, "NT AUTHORITY\\LocalService"}, V::kWrongAccount},
        {{true, 42, true, 42, true, ".\\halvenor"}, V::kWrongAccount},
        {{true, 42, true, 42, true, ""}, V::kWrongAccount},
        {{true, 42, true, 42, true, "LocalSystem"}, V::kTrusted},
        {{true, 42, true, 42, true, " localsystem\t"}, V::kTrusted},
        {{true, 4294967295u, true, 4294967295u, true, "NT AUTHORITY\\SYSTEM"}, V::kTrusted},
    };
    for (const auto& c : cases) {
        const ServerIdentity& i = c.identity;
        // The message lists the facts in the order they are judged, so a failing row can be
        // followed by eye.
        EXPECT_EQ(Code(JudgeServerIdentity(i)), Code(c.verdict))
            << i.serverPidRead << "/" << i.serverPid << " " << i.serviceStatusRead << "/"
            << i.servicePid << " " << i.serviceConfigRead << "/" << i.serviceAccount;
    }
}

// The service account is what separates the real helper from a program run by an ordinary user, so
// the comparison accepts whole names only: LocalSystem, or SYSTEM or LocalSystem behind the NT
// AUTHORITY prefix.
TEST(ServerIdentity, OnlyTheThreeLocalSystemSpellingsPass) {
    struct Case {
        std::string account;
        bool system;
    };
    // Letter case and ASCII blanks at the ends do not matter, but nothing else is forgiven: a bare
    // SYSTEM, a slash for the backslash or a doubled inner blank all fail. A NUL after the name
    // fails too, which shows that the whole length is compared and not a C string.
    const std::vector<Case> cases = {
        {"LocalSystem", true},
        {"localsystem", true},
        {"LOCALSYSTEM", true},
        {" \t\n\v\f\rlocalsystem \r\n", true},
        {"NT AUTHORITY\\SYSTEM", true},
        {"nt authority\\system", true},
        {"NT AUTHORITY\\LocalSystem", true},
        {"Nt Authority\\LOCALSYSTEM", true},

        {"", false},
        {"   ", false},
        {"SYSTEM", false},
        {"Local System", false},
        {"LocalSystem2", false},
        {"LocalSyste", false},
        {".\\LocalSystem", false},
        {"NT AUTHORITY/SYSTEM", false},
        {"NT  AUTHORITY\\SYSTEM", false},
        {"NT AUTHORITY\\LocalService", false},
        {"NT AUTHORITY\\NetworkService", false},
        {"LocalSystem\0"s, false},
        {"\xC2\xA0LocalSystem", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsLocalSystemAccount(c.account), c.system) << Shown(c.account);
}

// ---------------------------------------------------------------------------------------------
// Request encoding

const std::vector<std::string> kEncodeTexts = {
    "",
    "没填指令名",
    "指令名太长",
    "不是小助手认识的指令",
    "协议版本号填错了",
    "start 必须带配置",
    "配置太大(上限 3 MiB)",
    "配置不是合法的 UTF-8",
    "这条指令不该带配置",
    "这条指令必须带参数",
    "参数太长(上限 4096 字节)",
    "参数不是合法的 UTF-8",
    "参数里有控制字符",
    "这条指令不该带参数",
    "模式只能是 rule / global / direct",
    "整条报文超过 4 MiB",
};

// Protocol 2 is the default, so only the rows about a wrong version have to name one.
HelperRequest Req(std::string cmd, std::string config = "", std::string arg = "",
                  int32_t proto = 2) {
    return HelperRequest{std::move(cmd), std::move(config), std::move(arg), proto};
}

// The order is command, protocol, configuration, argument, and within each part a first failure
// ends the check. A refused request must not disturb a line the caller already holds.
TEST(EncodeRequest, RefusesWithTheFirstFailingCheckAndLeavesTheLineAlone) {
    struct Case {
        std::string label;
        HelperRequest request;
        // Doubles as an index into kEncodeTexts, so that table has to stay in the order of the
        // enum.
        EncodeResult code;
    };
    using R = EncodeResult;
    // Rows with two faults fix the order. 3145729 is 3 MiB plus one byte: made of blanks it counts
    // as a missing configuration, made of 0xFF as too large and not as bad UTF-8. For an argument,
    // whether it is allowed comes before its length, then UTF-8, control characters and the mode.
    // A single blank is still a value: stop refuses it as configuration and version refuses it as
    // argument. The DEL row splits its literal because "\x7F01" would be read as one longer hex
    // escape.
    const std::vector<Case> cases = {
        {"empty cmd", Req(""), R::kCmdEmpty},
        {"empty cmd with bad proto", Req("", "", "", 3), R::kCmdEmpty},
        {"33-byte cmd", Req(std::string(33, 's')), R::kCmdTooLong},
        {"33-byte cmd led by status", Req("status" + std::string(27, ' ')), R::kCmdTooLong},
        {"32-byte cmd", Req(std::string(32, 's')), R::kCmdUnknown},
        {"capital Start", Req("Start", "{}"), R::kCmdUnknown},
        {"STATUS", Req("STATUS"), R::kCmdUnknown},
        {"exitip", Req("exitip"), R::kCmdUnknown},
        {"cmd with a blank", Req("status "), R::kCmdUnknown},
        {"cmd with a NUL", Req("status\0"s), R::kCmdUnknown},
        {"unknown cmd with bad proto", Req("restart", "", "", 3), R::kCmdUnknown},
        {"proto 3", Req("status", "", "", 3), R::kBadProto},
        {"proto 0", Req("version", "", "", 0), R::kBadProto},
        {"proto -2", Req("stop", "", "", -2), R::kBadProto},
        {"proto before config", Req("start", "", "", 1), R::kBadProto},
        {"start without config", Req("start"), R::kConfigMissing},
        {"start with blank config", Req("start", " \n\t\v\f\r "), R::kConfigMissing},
        {"start blank before size", Req("start", std::string(3145729, ' ')), R::kConfigMissing},
        {"config 3 MiB + 1", Req("start", std::string(3145729, 'a')), R::kConfigTooLarge},
        {"size before UTF-8", Req("start", std::string(3145729, '\xFF')), R::kConfigTooLarge},
        {"overlong config", Req("start", "{\"a\":\"\xC0\x80\"}"), R::kConfigNotUtf8},
        {"surrogate config", Req("start", "\xED\xA0\x80"), R::kConfigNotUtf8},
        {"cut-off config", Req("start", "{}\xE2\x82"), R::kConfigNotUtf8},
        {"config before arg", Req("start", "\xFF", "x"), R::kConfigNotUtf8},
        {"stop with a blank config", Req("stop", " "), R::kConfigNotAllowed},
        {"status with config", Req("status", "{}"), R::kConfigNotAllowed},
        {"version with config", Req("version", "x"), R::kConfigNotAllowed},
        {"switchNode with config", Req("switchNode", "x"), R::kConfigNotAllowed},
        {"setMode with config and arg", Req("setMode", "x", "rule"), R::kConfigNotAllowed},
        {"switchNode without tag", Req("switchNode"), R::kArgMissing},
        {"setMode without mode", Req("setMode"), R::kArgMissing},
        {"arg 4097", Req("switchNode", "", std::string(4097, 'n')), R::kArgTooLong},
        {"arg size before control", Req("switchNode", "", std::string(4097, '\x01')),
         R::kArgTooLong},
        {"arg size before mode", Req("setMode", "", std::string(4097, 'R')), R::kArgTooLong},
        {"arg lone 0xFF", Req("switchNode", "", "HK\xFF"), R::kArgNotUtf8},
        {"arg cut off", Req("switchNode", "", "HK\xE9\xA6"), R::kArgNotUtf8},
        {"arg surrogate", Req("setMode", "", "\xED\xBF\xBF"), R::kArgNotUtf8},
        {"arg tab", Req("switchNode", "", "HK\t01"), R::kArgControlChar},
        {"arg DEL",
         Req("switchNode", "",
             "HK\x7F"
             "01"),
         R::kArgControlChar},
        {"arg line feed", Req("switchNode", "", "\n"), R::kArgControlChar},
        {"arg NUL", Req("switchNode", "", "a\0"s), R::kArgControlChar},
        {"arg 0x1F", Req("switchNode", "", "\x1F"), R::kArgControlChar},
        {"control before mode", Req("setMode", "", "rule\n"), R::kArgControlChar},
        {"status with arg", Req("status", "", "x"), R::kArgNotAllowed},
        {"version with a blank arg", Req("version", "", " "), R::kArgNotAllowed},
        {"start with arg", Req("start", "{}", "x"), R::kArgNotAllowed},
        {"not-allowed before size", Req("stats", "", std::string(4097, 'x')), R::kArgNotAllowed},
        {"mode with trailing blank", Req("setMode", "", "global "), R::kBadMode},
        {"mode cut short", Req("setMode", "", "globa"), R::kBadMode},
        {"mode with accent", Req("setMode", "", "r\xC3\xBCle"), R::kBadMode},
        {"full-width mode", Req("setMode", "", "\xEF\xBD\x92ule"), R::kBadMode},
        {"mode proxy", Req("setMode", "", "proxy"), R::kBadMode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string line = "previous line\n", error = "stale";
        EXPECT_EQ(Code(EncodeRequest(c.request, &line, &error)), Code(c.code));
        EXPECT_EQ(error, kEncodeTexts[size_t(c.code)]);
        // The earlier line is kept for all of these codes; only kLineTooLarge, in the size test
        // below, empties it.
        EXPECT_EQ(line, "previous line\n");
        // Validating alone refuses the same way.
        error = "stale";
        // A null line asks for validation without output and has to reach the same code and text.
        EXPECT_EQ(Code(EncodeRequest(c.request, nullptr, &error)), Code(c.code));
        EXPECT_EQ(error, kEncodeTexts[size_t(c.code)]);
        EXPECT_EQ(Code(EncodeRequest(c.request, nullptr, nullptr)), Code(c.code));
    }
}

// Compares whole lines, so member order and spacing are fixed: cmd, then config or arg, then
// proto, then one line feed. A config or arg that is not used is left out and not sent as an empty
// string.
TEST(EncodeRequest, WritesOneGoldenLinePerValidRequest) {
    struct Case {
        HelperRequest request;
        std::string line;
    };
    // The start configuration travels as a JSON string inside the JSON line and so is escaped
    // once: {"log":{}} becomes {\"log\":{}}. The slash in "a/b" stays unescaped.
    const std::vector<Case> cases = {
        {Req("version"), "{\"cmd\":\"version\",\"proto\":2}\n"},
        {Req("stop"), "{\"cmd\":\"stop\",\"proto\":2}\n"},
        {Req("status"), "{\"cmd\":\"status\",\"proto\":2}\n"},
        {Req("stats"), "{\"cmd\":\"stats\",\"proto\":2}\n"},
        {Req("delays"), "{\"cmd\":\"delays\",\"proto\":2}\n"},
        {Req("urltest"), "{\"cmd\":\"urltest\",\"proto\":2}\n"},
        {Req("exitIP"), "{\"cmd\":\"exitIP\",\"proto\":2}\n"},
        {Req("start", "{\"log\":{}}"),
         "{\"cmd\":\"start\",\"config\":\"{\\\"log\\\":{}}\",\"proto\":2}\n"},
        // The configuration goes out untrimmed; line feed escaped, DEL and UTF-8 raw.
        {Req("start", " a\nb\x7F/\xC3\xBC\t"),
         "{\"cmd\":\"start\",\"config\":\" a\\nb\x7F/\xC3\xBC\\t\",\"proto\":2}\n"},
        {Req("switchNode", "", "\xE9\xA6\x99\xE6\xB8\xAF \"01\" \\ x"),
         "{\"cmd\":\"switchNode\",\"arg\":\"\xE9\xA6\x99\xE6\xB8\xAF \\\"01\\\" \\\\ "
         "x\",\"proto\":2}\n"},
        {Req("switchNode", "", "a/b"), "{\"cmd\":\"switchNode\",\"arg\":\"a/b\",\"proto\":2}\n"},
        // The mode is compared folded but sent as given.
        {Req("setMode", "", "GLOBAL"), "{\"cmd\":\"setMode\",\"arg\":\"GLOBAL\",\"proto\":2}\n"},
        {Req("setMode", "", "Rule"), "{\"cmd\":\"setMode\",\"arg\":\"Rule\",\"proto\":2}\n"},
        {Req("setMode", "", "direct"), "{\"cmd\":\"setMode\",\"arg\":\"direct\",\"proto\":2}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Shown(c.line));
        std::string line = "stale", error = "stale";
        // An ASSERT, because a refused request leaves no line worth comparing.
        ASSERT_EQ(Code(EncodeRequest(c.request, &line, &error)), 0) << error;
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(error, "");
        // Validating alone leaves the error text as it was.
        error = "untouched";
        EXPECT_EQ(Code(EncodeRequest(c.request, nullptr, &error)), 0);
        EXPECT_EQ(error, "untouched");
        EXPECT_EQ(Code(EncodeRequest(c.request, nullptr, nullptr)), 0);
        line = "stale";
        // Leaves out just the error text; the line must be replaced and not appended to the stale
        // one.
        EXPECT_EQ(Code(EncodeRequest(c.request, &line, nullptr)), 0);
        EXPECT_EQ(line, c.line);
    }
}

// Probes both sides of three limits: 3 MiB of configuration, 4096 bytes of argument and 4 MiB for
// the finished line. The first two count raw bytes, the last counts bytes after escaping.
TEST(EncodeRequest, SizeLimitsOfConfigArgAndLine) {
    // The line with an empty configuration, 38 bytes long with its line feed. Its size plus the
    // escaped text is the size of the finished line.
    const std::string startFrame = "{\"cmd\":\"start\",\"config\":\"\",\"proto\":2}\n";
    const std::string switchFrame = "{\"cmd\":\"switchNode\",\"arg\":\"\",\"proto\":2}\n";
    const size_t kMiB = 1048576;
    // A full-size configuration whose line feeds (two bytes each once escaped) bring the line to
    // exactly 4 MiB, then one byte over.
    const size_t feedsAtLimit = 4 * kMiB - startFrame.size() - 3 * kMiB;
    // Swaps letters for line feeds while the total stays at 3 MiB, so the configuration limit is
    // met in each case and only the line limit can decide.
    auto configWithFeeds = [&](size_t feeds) {
        return std::string(3 * kMiB - feeds, 'c') + std::string(feeds, '\n');
    };

    struct Case {
        std::string label;
        HelperRequest request;
        EncodeResult code;
        size_t lineSize;  // read only for kOk
    };
    using R = EncodeResult;
    const std::vector<Case> cases = {
        {"config 3 MiB", Req("start", std::string(3 * kMiB, 'c')), R::kOk,
         startFrame.size() + 3 * kMiB},
        {"config 3 MiB + 1", Req("start", std::string(3 * kMiB + 1, 'c')), R::kConfigTooLarge, 0},
        {"arg 4096", Req("switchNode", "", std::string(4096, 'n')), R::kOk,
         switchFrame.size() + 4096},
        {"arg 4097", Req("switchNode", "", std::string(4097, 'n')), R::kArgTooLong, 0},
        {"line of 4 MiB", Req("start", configWithFeeds(feedsAtLimit)), R::kOk, 4 * kMiB},
        {"line of 4 MiB + 1", Req("start", configWithFeeds(feedsAtLimit + 1)), R::kLineTooLarge, 0},
        {"config of control bytes", Req("start", std::string(3 * kMiB, '\x01')), R::kLineTooLarge,
         0},
        {"config of quotes", Req("start", std::string(3 * kMiB, '"')), R::kLineTooLarge, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string line = "previous line\n", error = "stale";
        EXPECT_EQ(Code(EncodeRequest(c.request, &line, &error)), Code(c.code));
        EXPECT_EQ(error, kEncodeTexts[size_t(c.code)]);
        // Three outcomes for the line: written in full, emptied when the finished line is too
        // long, or left as it was when an earlier check refuses the request.
        if (c.code == R::kOk) {
            EXPECT_EQ(line.size(), c.lineSize);
            EXPECT_EQ(line.back(), '\n');
            EXPECT_EQ(line.find('\n'), line.size() - 1);  // every inner line feed is escaped
        } else if (c.code == R::kLineTooLarge) {
            EXPECT_EQ(line, "");  // the half-built line is discarded
        } else {
            EXPECT_EQ(line, "previous line\n");
        }
    }
}

// Tests the escaper by itself with bytes a request would be refused for, such as a lone 0xFF. It
// trusts its caller to have checked the UTF-8.
TEST(EncodeRequest, AppendJsonStringEscapesEachByteClass) {
    struct Case {
        std::string text, literal;
    };
    const std::vector<Case> cases = {
        {"", "\"\""},
        {"\"", "\"\\\"\""},
        {"\\", "\"\\\\\""},
        {"\x08\x09\x0A\x0C\x0D", "\"\\b\\t\\n\\f\\r\""},
        {"\0"s, "\"\\u0000\""},
        {"\x01\x07", "\"\\u0001\\u0007\""},
        {"\x0B", "\"\\u000b\""},
        {"\x0E\x1A\x1F", "\"\\u000e\\u001a\\u001f\""},
        {" /'\x7F", "\" /'\x7F\""},
        {"\x80\xBF\xC0\xFF", "\"\x80\xBF\xC0\xFF\""},  // bytes from 0x80 up pass as they are
        {"\xE2\x82\xAC", "\"\xE2\x82\xAC\""},
        {"a\"b\\c\nd\x02", "\"a\\\"b\\\\c\\nd\\u0002\""},
    };
    for (const auto& c : cases) {
        // The text already in the string shows that the function appends and does not overwrite.
        std::string out = "x:";
        AppendJsonString(out, c.text);
        EXPECT_EQ(out, "x:" + c.literal) << Shown(c.text);
    }
}

// INT32_MIN is the case to watch: its positive counterpart does not fit in 32 bits, so code that
// negates first would overflow.
TEST(EncodeRequest, AppendInt32WritesPlainDecimal) {
    const std::vector<std::pair<int32_t, std::string>> cases = {
        {0, "0"},
        {2, "2"},
        {10, "10"},
        {-1, "-1"},
        {INT32_MAX, "2147483647"},
        {INT32_MIN, "-2147483648"},
    };
    for (const auto& [value, text] : cases) {
        std::string out = "p:";
        AppendInt32(out, value);
        EXPECT_EQ(out, "p:" + text);
    }
}

// ---------------------------------------------------------------------------------------------
// Reply decoding

const std::vector<std::string> kDecodeTexts = {
    "",
    "小助手回了个空回复",
    "小助手的回复超过 8 MiB",
    "小助手的回复不是合法 JSON",
    "小助手的回复不是一个 JSON 对象",
    "小助手的回复里有字段类型不对",
    "小助手的回复嵌套太深",
    "小助手的回复后面还跟着多余内容",
};

using ReplyFields =
    std::tuple<bool, std::string, std::string, std::string, std::string, int32_t, std::string>;

// Packs the reply into a tuple, which brings equality over all seven fields at once. A field added
// to HelperReply has to be added here, or no test will compare it.
ReplyFields Fields(const HelperReply& r) {
    return {r.ok, r.status, r.data, r.error, r.code, r.proto, r.helper};
}

// A reply with no field at its default. After a failure it must come back unchanged; after a
// success no trace of it may remain.
HelperReply Sentinel() {
    return HelperReply{true, "s", "d", "e", "c", 77, "h"};
}

// Arrays(2, "1") gives [[1]]. The content sits inside the innermost array, which matters for the
// depth limit.
std::string Arrays(int depth, const std::string& inside) {
    return std::string(size_t(depth), '[') + inside + std::string(size_t(depth), ']');
}

// `depth` nested objects, the innermost empty: {"k":{"k":{}}} for 3.
std::string NestedObjects(int depth) {
    std::string out;
    // Starts at 1 because the innermost {} is one level already: depth 3 opens twice, adds {} and
    // closes twice, while depth 1 gives just {}.
    for (int i = 1; i < depth; ++i) out += "{\"k\":";
    out += "{}";
    out += std::string(size_t(depth - 1), '}');
    return out;
}

// A reply line of exactly `size` bytes whose "data" fills the rest.
std::string ReplyOfSize(size_t size) {
    // The frame is 11 bytes, so a size below that would wrap around in the subtraction; the tests
    // pass sizes of 8 MiB and more.
    const std::string frame = "{\"data\":\"\"}";
    return "{\"data\":\"" + std::string(size - frame.size(), 'x') + "\"}";
}

// Covers what the decoder accepts, which is wider than strict JSON in some places: a plus sign or
// leading zeros in proto, and numbers of any shape under unknown names.
TEST(DecodeReply, GoldenRepliesDecodeIntoEveryField) {
    struct Case {
        std::string line;
        HelperReply reply;
    };
    // U+FFFD in UTF-8, the replacement character that stands in for half a surrogate pair.
    const std::string fffd = "\xEF\xBF\xBD";
    const std::vector<Case> cases = {
        {R"({"ok":true,"status":"running","data":"12,34","error":"","code":"","proto":2,"helper":"3"})",
         {true, "running", "12,34", "", "", 2, "3"}},
        {R"({"helper":"3","proto":2,"code":"busy","error":"x","data":"d","status":"stopped","ok":false})",
         {false, "stopped", "d", "x", "busy", 2, "3"}},
        {"{}", {}},
        {" \t{ }\r\n\v\f", {}},
        {"{ \"ok\" : true ,\r\n\"proto\"\t:\n2 }", {true, "", "", "", "", 2, ""}},
        // Later members win; null leaves what the field held.
        {R"({"ok":true,"ok":false,"status":"a","status":"b","proto":3,"proto":2})",
         {false, "b", "", "", "", 2, ""}},
        {R"({"ok":true,"ok":null,"status":"a","status":null,"proto":2,"proto":null,"helper":null})",
         {true, "a", "", "", "", 2, ""}},
        {R"({"ok":null,"data":null,"proto":null})", {}},
        // Unknown members of every kind are skipped, numbers without a grammar check.
        {R"({"n":-1.5e+3,"w":1-2+3e.E,"s":"}\"]","a":[1,"]",{"k":[]},true,false,null,[]],)"
         R"("o":{"k":{"m":[ ]},"j":{ }},"t":true,"f":false,"z":null,"ok":true,"proto":2})",
         {true, "", "", "", "", 2, ""}},
        // Names are decoded, then compared byte for byte and case-sensitively.
        {R"({"\u006fk":true,"OK":false,"Proto":3,"proto ":4})", {true, "", "", "", "", 0, ""}},
        {R"({"proto":+2})", {false, "", "", "", "", 2, ""}},
        {R"({"proto":0002})", {false, "", "", "", "", 2, ""}},
        {R"({"proto":-1})", {false, "", "", "", "", -1, ""}},
        {R"({"proto":-0})", {false, "", "", "", "", 0, ""}},
        {R"({"proto":2147483647})", {false, "", "", "", "", INT32_MAX, ""}},
        {R"({"proto":-2147483648})", {false, "", "", "", "", INT32_MIN, ""}},
        // Strings.
        {R"({"data":"\"\\\/\b\f\n\r\t"})", {false, "", "\"\\/\b\f\n\r\t", "", "", 0, ""}},
        {R"({"data":"\u0041\u00e9\u20AC\u07FF\u0800\uFFFF"})",
         {false, "", "A\xC3\xA9\xE2\x82\xAC\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF", "", "", 0, ""}},
        {R"({"data":"a\u0000b"})", {false, "", "a\0b"s, "", "", 0, ""}},
        {R"({"status":"\ud83d\ude00"})", {false, "\xF0\x9F\x98\x80", "", "", "", 0, ""}},
        {R"({"status":"\uD800\uDC00\uDBFF\uDFFF"})",
         {false, "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", "", "", "", 0, ""}},
        {R"({"status":"\ud83d"})", {false, fffd, "", "", "", 0, ""}},
        {R"({"status":"\ude00x"})", {false, fffd + "x", "", "", "", 0, ""}},
        {R"({"status":"\ud83dx"})", {false, fffd + "x", "", "", "", 0, ""}},
        {R"({"status":"\ud83d\u0041"})", {false, fffd + "A", "", "", "", 0, ""}},
        {R"({"status":"\ud83d\n"})", {false, fffd + "\n", "", "", "", 0, ""}},
        {R"({"status":"\ud83d\ud83d\ude00"})",
         {false, fffd + "\xF0\x9F\x98\x80", "", "", "", 0, ""}},
        // Raw bytes from 0x20 up are copied, the reply's UTF-8 is not checked.
        {"{\"error\":\"\xE5\xBF\x99 \x7F\xFF\"}",
         {false, "", "", "\xE5\xBF\x99 \x7F\xFF", "", 0, ""}},
        {R"({"data":"{\"k\":[1,2]}"})", {false, "", "{\"k\":[1,2]}", "", "", 0, ""}},
        // Nesting: 32 levels are fine, the 32nd level may hold a number.
        {"{\"x\":" + Arrays(32, "") + ",\"ok\":true}", {true, "", "", "", "", 0, ""}},
        {"{\"x\":" + Arrays(31, "1") + ",\"ok\":true}", {true, "", "", "", "", 0, ""}},
        {"{\"x\":" + Arrays(31, "\"s\"") + ",\"ok\":true}", {true, "", "", "", "", 0, ""}},
        {"{\"x\":" + NestedObjects(32) + ",\"ok\":true}", {true, "", "", "", "", 0, ""}},
    };
    for (const auto& c : cases) {
        // Cut to 160 bytes so that the deeply nested lines do not flood a failure message.
        SCOPED_TRACE(Shown(c.line.substr(0, 160)));
        // Starting from the marker reply shows that fields absent from the line are reset: "{}"
        // has to give an entirely default reply and not the old values.
        HelperReply reply = Sentinel();
        std::string error = "stale";
        ASSERT_EQ(Code(DecodeReply(c.line, &reply, &error)), 0) << error;
        EXPECT_EQ(Fields(reply), Fields(c.reply));
        EXPECT_EQ(error, "");
        // Decoding without outputs must still accept the line.
        EXPECT_EQ(Code(DecodeReply(c.line, nullptr, nullptr)), 0);
    }
}

// The limit is inclusive. The whole line is 8388608 bytes and the frame takes 11 of them, so data
// holds the rest.
TEST(DecodeReply, ALineOfExactly8MiBIsParsed) {
    const std::string line = ReplyOfSize(kMaxReplyBytes);
    ASSERT_EQ(line.size(), 8388608u);
    HelperReply reply;
    std::string error = "stale";
    ASSERT_EQ(Code(DecodeReply(line, &reply, &error)), 0) << error;
    EXPECT_EQ(reply.data.size(), 8388608u - 11);
    EXPECT_EQ(error, "");
}

// Whatever was parsed before the fault must not reach the caller: a line that fails at its last
// byte leaves the reply as untouched as an empty one.
TEST(DecodeReply, RefusalsNameTheFirstProblemAndLeaveTheOutputAlone) {
    struct Case {
        std::string label;
        // Lines with a NUL carry the s suffix, since a plain literal would end at the NUL and the
        // test would lose the byte it is about.
        std::string line;
        // The decoder stops at the first problem it meets: 40 nested arrays followed by a wrongly
        // typed ok give kTooDeep.
        DecodeResult code;
    };
    using R = DecodeResult;
    // Size is tested first, so 8 MiB + 1 of blanks is too large and not empty. Form feed and
    // vertical tab count as blanks around the object but not inside it. A misspelt literal goes by
    // its first letter: "tru" is a wrong type, "nul" is not JSON. A proto with a fraction or an
    // exponent is a wrong type, while "2x" breaks the JSON. 4294967297 is refused, since cut to 32
    // bits it would turn into 1. Depth also counts the values inside: the 32nd array may be empty
    // but may not hold a number.
    const std::vector<Case> cases = {
        {"empty", "", R::kEmptyReply},
        {"blanks and tabs", "  \t \t", R::kEmptyReply},
        {"form feed", "\f", R::kEmptyReply},
        {"vertical tab", "\v", R::kEmptyReply},
        {"all blanks", " \r\n\t\v\f ", R::kEmptyReply},

        {"8 MiB + 1 of JSON", ReplyOfSize(kMaxReplyBytes + 1), R::kReplyTooLarge},
        {"8 MiB + 1 of blanks", std::string(kMaxReplyBytes + 1, ' '), R::kReplyTooLarge},

        {"missing closing brace", R"({"ok":true)", R::kNotJson},
        {"missing colon", R"({"ok" true})", R::kNotJson},
        {"bare name", R"({ok:true})", R::kNotJson},
        {"trailing comma", R"({"ok":true,})", R::kNotJson},
        {"lone comma", R"({,})", R::kNotJson},
        {"missing comma", R"({"ok":true "proto":2})", R::kNotJson},
        {"vertical tab between members", "{\"ok\":true\v,\"proto\":2}", R::kNotJson},
        {"form feed between members", "{\"ok\":true,\f\"proto\":2}", R::kNotJson},
        {"vertical tab after the brace", "{\v\"ok\":true}", R::kNotJson},
        {"literal run on", R"({"ok":truex})", R::kNotJson},
        {"proto run on", R"({"proto":2x})", R::kNotJson},
        {"known null misspelt", R"({"ok":nul})", R::kNotJson},
        {"known nil", R"({"proto":nil})", R::kNotJson},
        {"status null misspelt", R"({"status":nULL})", R::kNotJson},
        {"unknown null misspelt", R"({"x":nul})", R::kNotJson},
        {"unknown without value", R"({"x":})", R::kNotJson},
        {"unknown at the end", R"({"x":)", R::kNotJson},
        {"unknown plus sign", R"({"x":+1})", R::kNotJson},
        {"unknown capital True", R"({"x":True})", R::kNotJson},
        {"array trailing comma", R"({"x":[1,]})", R::kNotJson},
        {"array unclosed", R"({"x":[1,2)", R::kNotJson},
        {"array missing comma", R"({"x":[1 2]})", R::kNotJson},
        {"object number name", R"({"x":{1:2}})", R::kNotJson},
        {"object missing colon", R"({"x":{"a" 1}})", R::kNotJson},
        {"object unclosed", R"({"x":{"a":1})", R::kNotJson},
        {"object trailing comma", R"({"x":{"a":1,}})", R::kNotJson},
        {"raw tab in a string", "{\"status\":\"a\tb\"}", R::kNotJson},
        {"raw 0x01 in a string", "{\"data\":\"a\x01\"}", R::kNotJson},
        {"raw line feed in a name", "{\"o\nk\":true}", R::kNotJson},
        {"unknown escape", R"({"status":"\x41"})", R::kNotJson},
        {"capital U escape", R"({"status":"\U0041"})", R::kNotJson},
        {"short u escape", R"({"status":"\u12"})", R::kNotJson},
        {"u escape at the end", "{\"status\":\"\\u12", R::kNotJson},
        {"non-hex u escape", R"({"status":"\u12G4"})", R::kNotJson},
        {"bad escape after a high surrogate", R"({"status":"\ud83d\uZZZZ"})", R::kNotJson},
        {"short low surrogate", R"({"status":"\ud83d\ude0"})", R::kNotJson},
        {"unclosed string", R"({"status":"abc})", R::kNotJson},
        {"backslash at the end", "{\"status\":\"ab\\", R::kNotJson},
        {"bad escape in a name", R"({"o\qk":true})", R::kNotJson},
        {"bad escape in an unknown value", R"({"x":"\q"})", R::kNotJson},

        {"digit", "5", R::kNotObject},
        {"array", "[]", R::kNotObject},
        {"array of an object", R"([{"ok":true}])", R::kNotObject},
        {"string", R"("ok")", R::kNotObject},
        {"null", "null", R::kNotObject},
        {"junk before the object", "x{}", R::kNotObject},
        {"NUL before the object", "\0{}"s, R::kNotObject},

        {"ok as a string", R"({"ok":"true"})", R::kBadFieldType},
        {"ok as a number", R"({"ok":1})", R::kBadFieldType},
        {"ok misspelt", R"({"ok":tru})", R::kBadFieldType},
        {"ok capital", R"({"ok":True})", R::kBadFieldType},
        {"ok falsy", R"({"ok":falsy})", R::kBadFieldType},
        {"ok missing", R"({"ok":})", R::kBadFieldType},
        {"proto 2.0", R"({"proto":2.0})", R::kBadFieldType},
        {"proto 2e0", R"({"proto":2e0})", R::kBadFieldType},
        {"proto 2E0", R"({"proto":2E0})", R::kBadFieldType},
        {"proto as a string", R"({"proto":"2"})", R::kBadFieldType},
        {"proto true", R"({"proto":true})", R::kBadFieldType},
        {"proto sign alone", R"({"proto":+})", R::kBadFieldType},
        {"proto minus alone", R"({"proto":-})", R::kBadFieldType},
        {"proto sign then blank", R"({"proto":- 2})", R::kBadFieldType},
        {"proto two signs", R"({"proto":+-2})", R::kBadFieldType},
        {"proto missing", R"({"proto":})", R::kBadFieldType},
        {"proto 2^32 + 1", R"({"proto":4294967297})", R::kBadFieldType},
        {"proto 20 digits", R"({"proto":99999999999999999999})", R::kBadFieldType},
        // A proto outside the signed 32-bit range is refused, never wrapped.
        {"proto 2^32", R"({"proto":4294967296})", R::kBadFieldType},
        {"proto -2^32", R"({"proto":-4294967296})", R::kBadFieldType},
        {"proto 2^31", R"({"proto":2147483648})", R::kBadFieldType},
        {"proto -2^31 - 1", R"({"proto":-2147483649})", R::kBadFieldType},
        {"status as a number", R"({"status":5})", R::kBadFieldType},
        {"data as true", R"({"data":true})", R::kBadFieldType},
        {"error as an array", R"({"error":["x"]})", R::kBadFieldType},
        {"code as an object", R"({"code":{}})", R::kBadFieldType},
        {"helper as a number", R"({"helper":3})", R::kBadFieldType},
        {"status at the end", R"({"status":)", R::kBadFieldType},
        {"unknown misspelt true", R"({"x":tru})", R::kBadFieldType},
        {"unknown misspelt false", R"({"x":[falsy]})", R::kBadFieldType},

        {"33 nested arrays", "{\"x\":" + Arrays(33, "") + "}", R::kTooDeep},
        {"number inside the 32nd array", "{\"x\":" + Arrays(32, "1") + "}", R::kTooDeep},
        {"string inside the 32nd array", "{\"x\":" + Arrays(32, "\"s\"") + "}", R::kTooDeep},
        {"33 nested objects", "{\"x\":" + NestedObjects(33) + "}", R::kTooDeep},
        {"too deep before a later error", "{\"x\":" + Arrays(40, "1") + ",\"ok\":1}", R::kTooDeep},

        {"second object", "{}{}", R::kTrailingData},
        {"second object after blanks", R"({"ok":true} {"ok":false})", R::kTrailingData},
        {"junk after the object", "{}x", R::kTrailingData},
        {"extra closing brace", R"({"ok":true}})", R::kTrailingData},
        {"comma after the object", "{} ,", R::kTrailingData},
        {"vertical tab then an object", "{}\v{}", R::kTrailingData},
        {"NUL after the object", "{}\0"s, R::kTrailingData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        HelperReply reply = Sentinel();
        std::string error = "stale";
        EXPECT_EQ(Code(DecodeReply(c.line, &reply, &error)), Code(c.code));
        // The text is looked up by the code's number, so kDecodeTexts follows the order of
        // DecodeResult.
        EXPECT_EQ(error, kDecodeTexts[size_t(c.code)]);
        EXPECT_EQ(Fields(reply), Fields(Sentinel()));
        EXPECT_EQ(Code(DecodeReply(c.line, nullptr, nullptr)), Code(c.code));
    }
    // The known codes run from 0 to 7, so 8 and -1 lie just outside on either side and must give
    // the fallback text and not read past a table.
    EXPECT_STREQ(DecodeResultText(static_cast<DecodeResult>(8)), "未知的解码错误");
    EXPECT_STREQ(DecodeResultText(static_cast<DecodeResult>(-1)), "未知的解码错误");
}

// ---------------------------------------------------------------------------------------------
// Outcome classes

TEST(ClassifyOutcome, TransportFailuresIgnoreTheReplySummary) {
    using T = TransportKind;
    using C = OutcomeClass;
    using F = ConnectFailure;
    using V = IdentityVerdict;
    // The failure and the verdict are given in each row, even where the kind makes them
    // irrelevant.
    struct Case {
        T kind;
        F failure;
        V verdict;
        C cls;
        std::string name;
    };
    // The kind decides which extra fact is read: the connect failure for kConnectFailed, the
    // verdict for kIdentityFailed. Rows that set both show that the other one is ignored.
    // Combinations that contradict themselves still need a name: a failed connect without a reason
    // gives pipe_error, and a failed identity check with the verdict kTrusted gives
    // identity_unknown and stays untrusted.
    const std::vector<Case> cases = {
        {T::kRequestTooLarge, F::kNone, V::kTrusted, C::kNotSent, "request_too_large"},
        {T::kConnectFailed, F::kNotRunning, V::kTrusted, C::kNoConnection, "helper_not_running"},
        {T::kConnectFailed, F::kBusy, V::kTrusted, C::kNoConnection, "helper_busy"},
        {T::kConnectFailed, F::kDenied, V::kTrusted, C::kNoConnection, "pipe_denied"},
        {T::kConnectFailed, F::kOther, V::kTrusted, C::kNoConnection, "pipe_error"},
        {T::kConnectFailed, F::kNone, V::kTrusted, C::kNoConnection, "pipe_error"},
        {T::kConnectFailed, F::kNotRunning, V::kPidMismatch, C::kNoConnection,
         "helper_not_running"},
        {T::kIdentityFailed, F::kNone, V::kServerPidUnknown, C::kUntrusted, "identity_unknown"},
        {T::kIdentityFailed, F::kNone, V::kTrusted, C::kUntrusted, "identity_unknown"},
        {T::kIdentityFailed, F::kNone, V::kServiceStatusFailed, C::kUntrusted,
         "identity_query_failed"},
        {T::kIdentityFailed, F::kNone, V::kServiceConfigFailed, C::kUntrusted,
         "identity_query_failed"},
        {T::kIdentityFailed, F::kNone, V::kServiceStopped, C::kUntrusted,
         "identity_service_stopped"},
        {T::kIdentityFailed, F::kNone, V::kPidMismatch, C::kUntrusted, "identity_pid_mismatch"},
        {T::kIdentityFailed, F::kNone, V::kWrongAccount, C::kUntrusted, "identity_account"},
        {T::kIdentityFailed, F::kBusy, V::kWrongAccount, C::kUntrusted, "identity_account"},
        {T::kTimedOut, F::kNone, V::kTrusted, C::kTimeout, "helper_timeout"},
        {T::kFirstWriteTooSlow, F::kNone, V::kTrusted, C::kTimeout, "first_write_too_slow"},
        {T::kWriteFailed, F::kNone, V::kTrusted, C::kBrokenCall, "helper_io"},
        {T::kNoReplyLine, F::kNone, V::kTrusted, C::kBrokenCall, "helper_io"},
        {T::kReplyTooLarge, F::kNone, V::kTrusted, C::kBadReply, "reply_too_large"},
    };
    // Would be classed as "ok" after a real reply, which makes it the summary most likely to hide
    // a transport failure.
    const ReplySummary answered{true, true, "", 2};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << Code(c.kind) << " failure " << Code(c.failure)
                                        << " verdict " << Code(c.verdict));
        // Each row runs with an empty and with a good summary and has to give the same result,
        // since no reply belongs to a failed call.
        for (const ReplySummary& summary : {ReplySummary{}, answered}) {
            const PipeOutcome outcome = ClassifyOutcome(c.kind, summary, c.failure, c.verdict);
            EXPECT_EQ(Code(outcome.cls), Code(c.cls));
            EXPECT_EQ(std::string(outcome.name), c.name);
        }
    }
}

// Once a line has been decoded the protocol number comes first, because the meaning of code and ok
// depends on it.
TEST(ClassifyOutcome, RepliesAreJudgedByProtoThenCodeThenOk) {
    using C = OutcomeClass;
    struct Case {
        ReplySummary summary;
        C cls;
        std::string name;
    };
    // Below 2 the helper is too old, above 2 the App is, even when the code is unknown_cmd.
    // Protocol 1 therefore counts as too old here, although DecideHelperAction accepts it from a
    // probe. At protocol 2, unknown_cmd and proto_mismatch still mean an old helper, even with ok
    // set. Other codes do not count against a reply with ok, so "busy" with ok is "ok". Codes are
    // compared exactly: a capital letter or a trailing blank makes an ordinary helper_error.
    const std::vector<Case> cases = {
        {{false, true, "", 2}, C::kBadReply, "reply_unparsable"},
        {{false, false, "unknown_cmd", 3}, C::kBadReply, "reply_unparsable"},
        {{true, false, "", 0}, C::kVersionMismatch, "helper_too_old"},
        {{true, true, "", 0}, C::kVersionMismatch, "helper_too_old"},
        {{true, true, "", 1}, C::kVersionMismatch, "helper_too_old"},
        {{true, true, "", -1}, C::kVersionMismatch, "helper_too_old"},
        {{true, true, "", INT32_MIN}, C::kVersionMismatch, "helper_too_old"},
        {{true, true, "", 3}, C::kVersionMismatch, "app_too_old"},
        {{true, false, "", 3}, C::kVersionMismatch, "app_too_old"},
        {{true, false, "unknown_cmd", 3}, C::kVersionMismatch, "app_too_old"},
        {{true, true, "", INT32_MAX}, C::kVersionMismatch, "app_too_old"},
        {{true, true, "unknown_cmd", 2}, C::kVersionMismatch, "helper_too_old"},
        {{true, false, "unknown_cmd", 2}, C::kVersionMismatch, "helper_too_old"},
        {{true, false, "proto_mismatch", 2}, C::kVersionMismatch, "helper_too_old"},
        {{true, true, "", 2}, C::kAnswered, "ok"},
        {{true, true, "busy", 2}, C::kAnswered, "ok"},
        {{true, false, "", 2}, C::kHelperError, "helper_error"},
        {{true, false, "start_failed", 2}, C::kHelperError, "helper_error"},
        {{true, false, "Unknown_cmd", 2}, C::kHelperError, "helper_error"},
        {{true, false, "unknown_cmd ", 2}, C::kHelperError, "helper_error"},
    };
    for (const auto& c : cases) {
        const ReplySummary& s = c.summary;
        SCOPED_TRACE(testing::Message() << "decoded " << s.decoded << " ok " << s.ok << " code '"
                                        << s.code << "' proto " << s.proto);
        // A replied call ignores the connect failure and the verdict.
        for (auto [failure, verdict] :
             {std::pair{ConnectFailure::kNone, IdentityVerdict::kTrusted},
              std::pair{ConnectFailure::kBusy, IdentityVerdict::kPidMismatch}}) {
            // The second pair describes a busy pipe and a wrong process; after a real reply
            // neither may change the class.
            const PipeOutcome outcome =
                ClassifyOutcome(TransportKind::kReplied, s, failure, verdict);
            EXPECT_EQ(Code(outcome.cls), Code(c.cls));
            EXPECT_EQ(std::string(outcome.name), c.name);
        }
    }
    // A default outcome reads as success, so code that returns one has to fill it in for each
    // failure.
    EXPECT_EQ(Code(PipeOutcome{}.cls), 0);
    EXPECT_EQ(std::string(PipeOutcome{}.name), "ok");
}

// Joins the decoder to the classifier. The line "{}" is valid JSON but leaves proto at 0, so a
// helper that sends no version is treated as too old and not as a broken reply.
TEST(ClassifyOutcome, DecodedLinesClassifyThroughTheirSummary) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{}", "helper_too_old"},
        {R"({"ok":true,"proto":2,"helper":"3"})", "ok"},
        {R"({"ok":true,"proto":3})", "app_too_old"},
        {R"({"ok":false,"code":"proto_mismatch","proto":2})", "helper_too_old"},
        {R"({"ok":false,"code":"not_running","proto":2})", "helper_error"},
    };
    for (const auto& [line, name] : cases) {
        HelperReply reply;
        ASSERT_EQ(Code(DecodeReply(line, &reply, nullptr)), 0) << line;
        // The first field says that decoding worked; the ASSERT above guarantees it before the
        // reply's fields are used.
        const ReplySummary summary{true, reply.ok, reply.code, reply.proto};
        const PipeOutcome outcome = ClassifyOutcome(
            TransportKind::kReplied, summary, ConnectFailure::kNone, IdentityVerdict::kTrusted);
        EXPECT_EQ(std::string(outcome.name), name) << line;
    }
}

}  // namespace
