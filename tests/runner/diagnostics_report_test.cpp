/*
 * Tests the diagnostics report from its parts up to the whole text. The first tests feed tables of
 * input to the text helpers, the log section writers and the file tail reader, with system error
 * codes passed in as plain numbers. The fixture then redirects the program data and local data
 * folders into a temporary directory, lays out log files there, builds the real report and
 * compares it with a golden text whose placeholders are filled in for this machine. The log folder
 * must be made before a helper or core log is put in it.
 */
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/folders.h"
#include "runner/bridge/local_commands.h"
#include "runner/bridge/work_lanes.h"
#include "runner/diagnostics_report.h"
#include "runner/env_util.h"
#include "runner/fastmode/fast_mode.h"
#include "runner/text_util.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

using namespace runner;

using test_files::Join;

namespace {

// The platform's own separator as a one-byte string; the cast is enough because both separators
// are ASCII.
const std::string kSep(1, static_cast<char>(platform::folders::kSeparator));

// Binary mode keeps "\r\n" and broken bytes exactly as given; text mode on Windows would turn each
// "\n" into "\r\n" and shift the byte counts that the tail tests depend on. Opening the stream
// also empties an existing file, so a path can be used again.
void Put(const std::u16string& path, std::string_view bytes) {
    std::ofstream(std::filesystem::path(path), std::ios::binary) << bytes;
}

std::string Numbered(const std::string& prefix, int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += prefix + std::to_string(i) + "\n";
    return text;
}

std::string Repeat(std::string_view unit, size_t count) {
    std::string text;
    text.reserve(unit.size() * count);
    for (size_t i = 0; i < count; ++i) text.append(unit);
    return text;
}

// Line ends are normalised and the last one is dropped. In the final row the expected text starts
// after the first 40 lines: "l1" to "l40" take 9 * 3 + 31 * 4 = 151 bytes, all 100 lines take 392,
// and one more byte goes for the closing line feed, which leaves 240 bytes from offset 151.
TEST(DiagnosticsReport, LastLines) {
    struct Case {
        std::string text;
        size_t n;
        std::string expected;
    } cases[] = {
        {"", 5, ""},
        {"a\nb", 0, ""},
        {"a\nb\nc\n", 2, "b\nc"},
        {"a\r\nb\r\n", 5, "a\nb"},
        {"a\n\n\nb", 9, "a\n\n\nb"},  // empty lines in the middle count
        {"a\r\r\n", 1, "a\r"},        // one CR goes, not two
        {"only", 3, "only"},
        {"x\nlast\r", 1, "last"},
        {"\n", 3, ""},
        {Numbered("l", 100), 60,
         Numbered("l", 100).substr(Numbered("l", 40).size(),
                                   Numbered("l", 100).size() - Numbered("l", 40).size() - 1)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LastLines(c.text, c.n), c.expected) << testing::PrintToString(c.text);
    }
}

// A broken sequence becomes one U+FFFD for its longest valid start. E4 B8 could begin a character,
// so the two bytes give one mark; ED cannot be followed by A0, nor F4 by 90, so there each byte
// gets its own. The literals are split before "b" because a hex escape would otherwise swallow
// that letter as another digit.
TEST(DiagnosticsReport, ValidUtf8ReplacesEachBrokenSequenceOnce) {
    struct Case {
        std::string text, expected;
    } cases[] = {
        {"plain 中文 \xF0\x9F\x98\x80", "plain 中文 \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xE4\xB8", "\xEF\xBF\xBD"},  // a character cut at the end
        {"\xE4\xB8"
         "x",
         "\xEF\xBF\xBD"
         "x"},                                                     // the longest valid start is one
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"\xF4\x90\x80\x80", Repeat("\xEF\xBF\xBD", 4)},           // above U+10FFFF
        {std::string("nul\0kept", 8), std::string("nul\0kept", 8)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ValidUtf8(c.text), c.expected) << testing::PrintToString(c.text);
    }
}

// Trailing separators of both kinds are stripped from the base before the platform's own one is
// added, so "/var/lib//\\" gives no doubled separator. An empty base is not refused: the result
// then begins with a separator.
TEST(DiagnosticsReport, HelperLogDir) {
    struct Case {
        const char* base;
        std::string expected;
    } cases[] = {
        {"C:\\ProgramData", "C:\\ProgramData" + kSep + "Halvenor" + kSep + "logs"},
        {"/var/lib//\\", "/var/lib" + kSep + "Halvenor" + kSep + "logs"},
        {"", kSep + "Halvenor" + kSep + "logs"},
    };
    for (const Case& c : cases) EXPECT_EQ(HelperLogDir(c.base), c.expected) << c.base;
}

// The tail's fields are success, error code and data. Codes 2 (no file) and 3 (no folder) share
// one message, 5 gets the advice on permissions with the folder filled in twice, and other codes
// are shown as a number. A file that was read but is empty is a success with a text of its own.
TEST(DiagnosticsReport, LogSectionsByTail) {
    const std::string folder = "C:\\ProgramData\\Halvenor\\logs";
    struct Case {
        const char* what;
        FileTail tail;
        std::string expected;
    } cases[] = {
        {"lines", {true, 0, "a\r\nb\n"}, "a\nb\n"},
        {"empty", {true, 0, ""}, "(文件是空的)\n"},
        {"no file",
         {false, 2, ""},
         "还没有这个文件(多半是后台小助手/内核从来没跑起来过)。\n目录:" + folder + "\n"},
        {"no folder",
         {false, 3, ""},
         "还没有这个文件(多半是后台小助手/内核从来没跑起来过)。\n目录:" + folder + "\n"},
        {"another error", {false, 32, ""}, "读不到(系统错误码 32)。\n目录:" + folder + "\n"},
        {"access denied",
         {false, 5, ""},
         "读不到(系统拒绝访问)。\n"
         "这台机器上的日志目录只放行了管理员和系统账号,而本程序是普通权限运行的。\n"
         "修法二选一:\n"
         "  1) 用【管理员】身份的 PowerShell 跑一句:\n"
         "     icacls \"C:\\ProgramData\\Halvenor\\logs\" /grant \"*S-1-5-4:(OI)(CI)(RX)\"\n"
         "  2) 或者用管理员身份重新运行一次安装程序(它会把权限设对)。\n"
         "在那之前,可以用管理员身份的资源管理器直接打开这个目录查看:\n"
         "  C:\\ProgramData\\Halvenor\\logs\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppendLogFileSection("后台小助手 helper.log", folder, c.tail),
                  "==== 后台小助手 helper.log ====\n" + c.expected)
            << c.what;
    }
}

// Unlike the sections above, a missing file or folder leaves out the whole section, heading
// included, and code 5 gets the plain number without the advice on permissions. The heading starts
// with a line feed to set it apart from the text before it.
TEST(DiagnosticsReport, FastCoreLogSectionOnlyForALogThatWasWritten) {
    const std::string head = "\n==== 快速模式的内核 core.log ====\n文件:C:\\x\\core.log\n";
    struct Case {
        const char* what;
        std::string path;
        FileTail tail;
        std::string expected;
    } cases[] = {
        {"no path", "", {false, 0, ""}, ""},
        {"never written", "C:\\x\\core.log", {false, 2, ""}, ""},
        {"no folder", "C:\\x\\core.log", {false, 3, ""}, ""},
        {"unreadable", "C:\\x\\core.log", {false, 5, ""}, head + "读不到(系统错误码 5)。\n"},
        {"empty", "C:\\x\\core.log", {true, 0, ""}, head + "(文件是空的)\n"},
        {"lines", "C:\\x\\core.log", {true, 0, "x\ny\n"}, head + "x\ny\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FastCoreLogSection(c.path, c.tail), c.expected) << c.what;
    }
}

// At most three continuation bytes are skipped at the cut, as a UTF-8 character has no more than
// three after its lead byte. "中文" is 6 bytes: with a limit of 4 the read starts at the third byte
// of the first character, drops it and returns "文". Five bytes of "a", four stray 0x80 and "z"
// hold all four strays, so one remains.
TEST(DiagnosticsReport, ReadFileTailStartsAfterACutCharacter) {
    TempDir dir;
    const std::u16string path = Join(dir.u16(), u"log.txt");
    struct Case {
        const char* what;
        std::string file;
        uint64_t max;
        std::string expected;
    } cases[] = {
        {"smaller than the limit", "abc", 8, "abc"},
        {"exactly the limit", "abcdefgh", 8, "abcdefgh"},
        {"ASCII at the cut", "0123456789", 4, "6789"},
        {"a lead byte at the cut", "xx中文", 6, "中文"},
        {"one byte of three kept", "中文", 4, "文"},
        {"two bytes of three kept", "中文", 5, "文"},
        {"three of four kept", "\xF0\x9F\x98\x80z", 4, "z"},
        {"stray continuation bytes beyond three", "a\x80\x80\x80\x80z", 5, "\x80z"},
        {"empty", "", 8, ""},
    };
    for (const Case& c : cases) {
        Put(path, c.file);
        const FileTail tail = ReadFileTail(path, c.max);
        EXPECT_TRUE(tail.ok) << c.what;
        EXPECT_EQ(tail.error, 0u) << c.what;
        EXPECT_EQ(tail.data, c.expected) << c.what;
    }

    std::filesystem::create_directory(dir.path() / "folder");
    // The codes are the Windows numbers on every platform, which the section writers rely on: 2
    // when just the file is missing, 3 when its folder is missing too, and 5 for a folder opened
    // as a file.
    struct Failure {
        std::u16string path;
        uint32_t error;
    } failures[] = {
        {Join(dir.u16(), u"missing.log"), 2},
        {Join(Join(dir.u16(), u"missing"), u"x.log"), 3},
        {Join(dir.u16(), u"folder"), 5},
    };
    for (const Failure& f : failures) {
        const FileTail tail = ReadFileTail(f.path, 8);
        EXPECT_FALSE(tail.ok) << WideToUtf8(f.path);
        EXPECT_EQ(tail.error, f.error) << WideToUtf8(f.path);
    }
}

// The whole report against golden texts, in a machine of the test's own: its program data
// folder, its local data folder and its registry.
class ReportGolden : public testing::Test {
  protected:
    // The log folder is left out on purpose, so that a test can see the state before installation.
    // The members are already built when this body runs.
    ReportGolden() {
        std::filesystem::create_directories(m_dir.path() / "ProgramData");
        std::filesystem::create_directories(m_dir.path() / "local");
    }

    // Built with HelperLogDir itself, so the fixture's logs land where that function points; its
    // own result is pinned by the table above.
    std::u16string LogDir() {
        return Utf8ToWide(HelperLogDir(WideToUtf8(Join(m_dir.u16(), u"ProgramData"))));
    }
    void MakeLogDir() { MakeDirs(LogDir()); }
    void PutLog(const char16_t* name, std::string_view bytes) { Put(Join(LogDir(), name), bytes); }
    // Cuts the path at its last separator to get the folder, which has to exist before the stream
    // can create a file in it. The path depends on the redirected local data folder, so it is
    // asked for here rather than kept from an earlier time.
    void PutFastLog(std::string_view bytes) {
        MakeDirs(fastmode::CoreLogPath().substr(
            0, fastmode::CoreLogPath().rfind(platform::folders::kSeparator)));
        Put(fastmode::CoreLogPath(), bytes);
    }

    std::string Report(const std::string& warnings = "") {
        bridge::LaneContext context(nullptr, nullptr);
        {
            // The inner block frees the mutex before the context is handed on; a builder that
            // takes the same lock would otherwise wait for ever.
            std::lock_guard lock(context.warningsMutex);
            context.lastWarnings = warnings;
        }
        return BuildDiagnosticsReport(context);
    }

    // The golden text with this machine's values in place of its {names}.
    std::string Golden(const std::string& name,
                       const std::vector<std::pair<std::string, std::string>>& more = {}) {
        // Read in binary so that the line ends are compared byte for byte. EXPECT is used because
        // ASSERT cannot appear in a function that returns a value; a missing file gives an empty
        // text, and the comparison fails as well.
        std::ifstream in(std::filesystem::path(HALVENOR_REPORT_GOLDEN_DIR) / (name + ".txt"),
                         std::ios::binary);
        EXPECT_TRUE(in) << "missing golden text " << name;
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const bridge::AppVersion version = bridge::BuildAppVersion();
        std::vector<std::pair<std::string, std::string>> values = {
            {"{system}", WindowsVersionText()},
            {"{version}", version.name + " (" + std::to_string(version.code) + ")"},
            {"{exe}", WideToUtf8(ExePath())},
            {"{rights}", IsProcessElevated() ? "管理员(已提权)" : "普通用户(没有提权,这是正常的)"},
            {"{logdir}", WideToUtf8(LogDir())},
            {"{rulesets}", WideToUtf8(bridge::RuleSetDir())},
            {"{corelog}", WideToUtf8(fastmode::CoreLogPath())},
            {"{sep}", kSep},
        };
        // Appended last, so a test's own placeholders are filled after the common ones. Later keys
        // are also searched for inside values already put in, which makes the order matter if a
        // value ever contains a placeholder.
        values.insert(values.end(), more.begin(), more.end());
        for (const auto& [key, value] : values) {
            // The search goes on behind the inserted value, not at its start; a value containing
            // its own key would otherwise be replaced without end.
            for (size_t at = text.find(key); at != std::string::npos;
                 at = text.find(key, at + value.size())) {
                text.replace(at, key.size(), value);
            }
        }
        return text;
    }

    // Declaration order matters: both overrides are built from m_dir's path, and being destroyed
    // in reverse order they end before the directory does.
    TempDir m_dir;
    ScopedEnv m_programData{platform::env::kProgramDataVar, Join(m_dir.u16(), u"ProgramData")};
    ScopedEnv m_local{platform::env::kLocalAppDataVar, Join(m_dir.u16(), u"local")};
};

// Without MakeLogDir the whole log folder is missing, not just the files in it.
TEST_F(ReportGolden, NeverInstalled) {
    EXPECT_EQ(Report(), Golden("never_installed"));
}

// One log exists but is empty, the other has Windows line ends and a blank line inside. The first
// warning holds non-ASCII text and quotes, which must come through unchanged.
TEST_F(ReportGolden, EmptyAndWindowsLineEndsWithWarnings) {
    MakeLogDir();
    PutLog(u"ulvan-core.log", "");
    PutLog(u"helper.log", "first\r\nsecond\r\n\r\nthird\r\n");
    EXPECT_EQ(Report("outbound 香港 01: unknown field \"flow\"\nrule 3: bad cidr"),
              Golden("empty_crlf_warnings"));
}

// The helper's log is over 512 KiB and the cut falls on the second byte of a character; the
// last 512 KiB hold only three line feeds, so the first line shown is the cut one.
TEST_F(ReportGolden, HundredLinesAndACutCharacter) {
    MakeLogDir();
    PutLog(u"ulvan-core.log", Numbered("core ", 100));
    const std::string head = "开头\n";
    const size_t chars = 180000;
    const std::string rest = "\nbad \xFF byte\nlast line!!\n";
    PutLog(u"helper.log", head + Repeat("字", chars) + rest);
    const size_t size = head.size() + 3 * chars + rest.size();
    // How far into the long line the tail begins: 540031 - 524288 - 7 = 15736 bytes. That is 5245
    // whole characters and one byte more, so the tail starts with the last two bytes of a
    // character.
    const size_t intoLine = size - kLogTailBytes - head.size();
    ASSERT_EQ(intoLine % 3, 1u) << "the fixture must cut inside a character";
    // The whole characters before the cut are gone, and so is the one it splits: 180000 - 5245 - 1
    // = 174754 remain.
    const std::string cut = Repeat("字", chars - intoLine / 3 - 1);
    PutFastLog("fast 1\nfast 2\n");
    EXPECT_EQ(Report(), Golden("hundred_lines_cut",
                               {{"{cutline}", cut}, {"{helpersize}", std::to_string(size)}}));
}

TEST_F(ReportGolden, FastLogThatIsAFolder) {
    MakeLogDir();
    PutLog(u"ulvan-core.log", "only line");
    // Makes a folder at the log file's own path. Reading it fails with code 5 instead of 2 or 3,
    // so the section must appear with its error rather than be left out as for a log that was not
    // written.
    MakeDirs(fastmode::CoreLogPath());
    EXPECT_EQ(Report(), Golden("fast_log_folder"));
}

}  // namespace
