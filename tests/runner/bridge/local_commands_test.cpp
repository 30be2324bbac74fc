/*
 * Tests the commands the runner handles without the helper: finding the rule-set folder, checking
 * a file name, writing the file, and building JSON replies. WriteRuleSet runs the name check
 * first, then writes a ".tmp" file beside the target and moves it into place, so a failure leaves
 * the old file whole. The fixture points the local data variable at a fresh folder, which keeps
 * the writes away from the user's own data. Log lines are captured from stderr and compared along
 * with the file content.
 */
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/folders.h"
#include "runner/bridge/local_commands.h"
#include "runner/fastmode/fast_mode.h"
#include "runner/text_util.h"
#include "support/scoped_env.h"
#if !defined(_WIN32)
#include "support/full_disk.h"
#endif
#include "support/temp_dir.h"
#include "support/test_files.h"

using namespace runner;
using namespace runner::bridge;
using namespace runner::fastmode;

using testing::HasSubstr;

namespace {

using test_files::Join;
using test_files::Read;

std::vector<uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// The rule-set folder lives under a fresh local application data folder.
class RuleSetFiles : public testing::Test {
  protected:
    // Converts the name from UTF-8 to UTF-16, so the test looks for the same file that a non-ASCII
    // name should produce.
    std::u16string PathOf(std::string_view name) const { return Join(m_folder, Utf8ToWide(name)); }

    TempDir m_dir;
    ScopedEnv m_local{platform::env::kLocalAppDataVar, m_dir.u16()};
    // Depends on m_dir and so must be declared after it. The path is put together by hand and not
    // taken from RuleSetDir, so a wrong folder there would show up.
    std::u16string m_folder = Join(Join(m_dir.u16(), u"Halvenor"), u"rulesets");
};

TEST(RuleSetFolders, FollowTheLocalDataThenTheTemporaryVariable) {
    // Starts from an absolute system folder because a relative value is treated as unset, as the
    // loop below checks. The folder is only named here and nothing is written to it.
    const std::u16string localRoot =
        Join(std::u16string(platform::folders::kDefaultProgramData), u"local-root");
    ScopedEnv local(platform::env::kLocalAppDataVar, localRoot);
    ScopedEnv home(platform::env::kUserProfileVar, u"home-root");
    ScopedEnv temp(platform::env::kTempVar, u"temp-root");
    EXPECT_EQ(UserDataDir(), Join(localRoot, u"Halvenor"));
    EXPECT_EQ(RuleSetDir(), Join(Join(localRoot, u"Halvenor"), u"rulesets"));
    // An empty optional removes the variable; the second value is set but relative. Both have to
    // lead through the same fallbacks.
    for (const std::optional<std::u16string>& unusable :
         {std::optional<std::u16string>(), std::optional<std::u16string>(u"local-root")}) {
        // Unset, or relative (read against whatever folder the runner started in): the same.
        ScopedEnv no_local(platform::env::kLocalAppDataVar, unusable);
        // POSIX: the local data folder's default inside the home comes before the temporary one.
        const std::u16string inHome =
            u"home-root" + std::u16string(platform::env::kLocalAppDataInProfile);
        // On a platform whose in-profile default is empty there is no such step, and the search
        // goes from the local variable straight to the temporary folder.
        if (!platform::env::kLocalAppDataInProfile.empty()) {
            EXPECT_EQ(UserDataDir(), Join(inHome, u"Halvenor"));
        }
        // Takes the home away as well, so only the temporary variable is left. These guards nest
        // and restore their values at the end of each pass, which lets the second value start from
        // the same state.
        ScopedEnv no_home(platform::env::kUserProfileVar, std::nullopt);
        EXPECT_EQ(UserDataDir(), Join(u"temp-root", u"Halvenor"));
        EXPECT_EQ(RuleSetDir(), Join(Join(u"temp-root", u"Halvenor"), u"rulesets"));

        // No shared fallback folder: without either variable there is nowhere to write.
        ScopedEnv no_temp(platform::env::kTempVar, std::nullopt);
        EXPECT_EQ(UserDataDir(), u"");
        EXPECT_EQ(RuleSetDir(), u"");
        // With no folder at all the write has to fail, and not fall back to the current directory.
        EXPECT_FALSE(WriteRuleSet("rules.json", Bytes("x")));
    }
}

// Checks the result code of each name and that WriteRuleSet obeys it. 0 accepts the name; any
// other code refuses the write with a log line.
TEST_F(RuleSetFiles, NamesAreCheckedBeforeWriting) {
    struct Case {
        std::string name;
        int code;
    };
    // Names that break several rules fix the order of the checks: 129 dots give 2 (length) and not
    // 4, "../x" gives 4 before the slash can give 3, "a/b." gives 3 before the final dot can give
    // 7, and "con." gives 7 before the device name can give 6. Device names go by the part before
    // the first dot, with blanks at its end ignored, so "NUL .srs" is refused. The digits 0 and
    // superscript one and three count after COM or LPT, while "com10" passes.
    const std::vector<Case> cases = {
        {"", 1},
        {std::string(128, 'a'), 0},
        {std::string(129, 'a'), 2},
        {std::string(129, '.'), 2},
        {"a..b", 4},
        {"../x", 4},
        {std::string("a\0b", 3), 5},
        {"a\x1f", 5},
        {"a\x7f", 5},
        {"a\"b", 5},
        {"a*b", 5},
        {"a<b", 5},
        {"a>b", 5},
        {"a?b", 5},
        {"a|b", 5},
        {"a/b", 3},
        {"a:b", 3},
        {"a\\b", 3},
        {"a/b.", 3},
        {"rules.", 7},
        {"rules ", 7},
        {"con.", 7},
        {"CON.txt", 6},
        {"Com1.json", 6},
        {"lpt9", 6},
        {"nul", 6},
        {"aux.srs", 6},
        {"PRN.tar.gz", 6},
        {"com0", 6},
        {"LPT0.srs", 6},
        {"COM\xC2\xB9.json", 6},
        {"lpt\xC2\xB3", 6},
        {"conin$", 6},
        {"CONOUT$.txt", 6},
        {"NUL .srs", 6},
        {"com1  .json", 6},
        {"conin$ .txt", 6},
        {"com\xC2\xB4", 0},
        {"conin", 0},
        {"con2", 0},
        {"com10", 0},
        {"console.txt", 0},
        {"geoip-\xe4\xb8\xad\xe5\x9b\xbd.srs", 0},
    };
    for (const auto& c : cases) {
        // Prints the name in escaped form, so control bytes and the embedded NUL stay visible in a
        // failure message.
        SCOPED_TRACE(testing::PrintToString(c.name));
        EXPECT_EQ(CheckRuleSetName(c.name), c.code);
        testing::internal::CaptureStderr();
        EXPECT_EQ(WriteRuleSet(c.name, Bytes("body")), c.code == 0);
        std::string log = testing::internal::GetCapturedStderr();
        if (c.code == 0) {
            EXPECT_EQ(Read(PathOf(c.name)), "body");
            EXPECT_EQ(log, "");
        } else {
            // The log is expected to hold the name byte for byte, including the NUL in the middle
            // of one case, which std::string keeps when it is joined.
            EXPECT_THAT(log,
                        HasSubstr("[halvenor/vpn] ★规则集文件名不合规,拒绝写入:" + c.name + "\n"));
        }
    }
    // A lone 0x80 and 0xFF are not valid UTF-8, so the name check does not double as an encoding
    // check.
    EXPECT_EQ(CheckRuleSetName("\x80\xff"), 0) << "bytes from 0x80 are not judged";
}

TEST_F(RuleSetFiles, WritesLargeAndEmptyFilesOverOldOnes) {
    // Two and a half MiB, so a writer working in 1 MiB pieces needs two full ones and a shorter
    // last one.
    std::vector<uint8_t> large(2 * 1024 * 1024 + 512 * 1024);
    // A period that does not divide 1 MiB, so a misplaced piece changes the content.
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i % 251);

    // The large content replaces a short file and is then replaced by an empty one, so bytes left
    // over from an earlier version would show.
    ASSERT_TRUE(WriteRuleSet("geosite.srs", Bytes("old")));
    ASSERT_TRUE(WriteRuleSet("geosite.srs", large));
    EXPECT_EQ(Read(PathOf("geosite.srs")), std::string(large.begin(), large.end()));

    // An empty body is valid content: the file must exist with length zero and not be skipped or
    // deleted.
    ASSERT_TRUE(WriteRuleSet("geosite.srs", {}));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(PathOf("geosite.srs"))));
    EXPECT_EQ(Read(PathOf("geosite.srs")), "");

    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(PathOf("geosite.srs.tmp"))));
}

#if !defined(_WIN32)
// A full disk fails the write, not the create: said with its code, and the old file stays whole.
TEST(RuleSetFullDisk, AFailedWriteIsLoggedAndTheOldFileStays) {
    FullDisk disk;
    // Skipped and not failed, because mounting a file system needs rights that a normal test run
    // may lack.
    if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small file system here";
    ScopedEnv local(platform::env::kLocalAppDataVar, disk.path().u16string());
    const std::u16string path = Join(RuleSetDir(), u"geosite.srs");
    ASSERT_TRUE(WriteRuleSet("geosite.srs", Bytes("old")));
    // Filled only after the old file is stored, so that the next write is the one that runs out of
    // space.
    disk.fill();
    testing::internal::CaptureStderr();
    // The 8000 bytes are meant to exceed what is left on the disk, so the data and not the file's
    // creation hits the limit.
    EXPECT_FALSE(WriteRuleSet("geosite.srs", std::vector<uint8_t>(8000, 'n')));
    // 112 is the Windows number for a full disk; it is expected here although this test is built
    // only for other systems, so the log reads alike on all platforms.
    EXPECT_THAT(
        testing::internal::GetCapturedStderr(),
        HasSubstr(WideToUtf8(u"[halvenor/vpn] ★规则集写不进去:" + path + u".tmp(错误码 112)\n")));
    EXPECT_EQ(Read(path), "old");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(path + u".tmp")));
    disk.empty();
}
#endif

// Blocks the two steps of a write in turn by putting a folder in the way. Error 5, access denied,
// is reported in both cases, but the text and the path tell which step failed: the ".tmp" path for
// creating, the final path for moving.
TEST_F(RuleSetFiles, FailedCreateOrMoveIsLoggedAndLeavesNoTemporaryFile) {
    ASSERT_TRUE(WriteRuleSet("a.json", Bytes("old")));
    // A folder where the temporary file goes: it cannot be created, the old file stays.
    std::filesystem::create_directory(std::filesystem::path(PathOf("a.json.tmp")));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(WriteRuleSet("a.json", Bytes("new")));
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr(WideToUtf8(u"[halvenor/vpn] ★规则集写不进去:" + PathOf("a.json.tmp") +
                                     u"(错误码 5)\n")));
    EXPECT_EQ(Read(PathOf("a.json")), "old");

    // A folder where the file goes: the move fails and the temporary file is removed.
    std::filesystem::create_directory(std::filesystem::path(PathOf("b.json")));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(WriteRuleSet("b.json", Bytes("new")));
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr(WideToUtf8(u"[halvenor/vpn] ★规则集改名失败:" + PathOf("b.json") +
                                     u"(错误码 5)\n")));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(PathOf("b.json.tmp"))));
    // The folder in the way must survive: a failed move may clean up its own temporary file but
    // not the target.
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(PathOf("b.json"))));
}

TEST(LocalReplyJson, EscapesOnlyQuoteBackslashAndControlBytes) {
    EXPECT_EQ(JsonEscape(""), "\"\"");
    EXPECT_EQ(JsonEscape("a\"b\\c\td"), R"("a\"b\\c\u0009d")");
    // The explicit length of 3 keeps the final NUL, which a plain string literal would lose.
    EXPECT_EQ(JsonEscape(std::string("\n\x1f\0", 3)), R"("\u000a\u001f\u0000")");
    EXPECT_EQ(JsonEscape("\x7f\x80\xff\xe4\xb8\xad/"), "\"\x7f\x80\xff\xe4\xb8\xad/\"");
}

TEST(LocalReplyJson, FastModeAndConflictLists) {
    // Pins the member order as well as the values, since the JSON is compared as text. The port is
    // left out of the two failing replies, where it is 0 and -5, so a meaningless number is not
    // sent.
    EXPECT_EQ(FastModeReplyJson({true, "ok", "", 36600}),
              R"({"ok":true,"code":"ok","detail":"","port":36600})");
    EXPECT_EQ(FastModeReplyJson({false, "port_busy", "端口 \"36600\" 被占", 0}),
              R"({"ok":false,"code":"port_busy","detail":"端口 \"36600\" 被占"})");
    EXPECT_EQ(FastModeReplyJson({false, "x", "y", -5}), R"({"ok":false,"code":"x","detail":"y"})");

    EXPECT_EQ(FastModeSnapshotJson({true, 41601, true, "", ""}),
              R"({"running":true,"port":41601,"proxyIsOurs":true})");
    // In a snapshot the port stays present and -1 is written as 0, unlike in the reply above,
    // which drops it.
    EXPECT_EQ(FastModeSnapshotJson({false, -1, false, "", ""}),
              R"({"running":false,"port":0,"proxyIsOurs":false})");
    // The two reassert members appear only with a failure to report; the rows above have empty
    // texts and leave them out.
    EXPECT_EQ(FastModeSnapshotJson({true, 41601, false, "wininet_failed", "op=lan_apply err=5"}),
              R"({"running":true,"port":41601,"proxyIsOurs":false,)"
              R"("reassertFailed":"wininet_failed","reassertDetail":"op=lan_apply err=5"})");
    // The sixth field adds its member only when it is true, so the common snapshot keeps its short
    // form.
    EXPECT_EQ(FastModeSnapshotJson({false, 0, false, "", "", true}),
              R"({"running":false,"port":0,"proxyIsOurs":false,"proxyLeftBehind":true})");

    // An empty list must still be a valid array. The second case shows that each entry is escaped
    // on its own before the commas are added.
    EXPECT_EQ(ConflictListJson({}), "[]");
    EXPECT_EQ(ConflictListJson({"Clash \"for\" C:\\x\tpid 1", "v2rayN"}),
              R"(["Clash \"for\" C:\\x\u0009pid 1","v2rayN"])");
}

}  // namespace
