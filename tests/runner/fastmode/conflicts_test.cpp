/*
 * Tests how other proxy software is recognised. Hand-made process records go through name
 * matching, the check for our own processes and the final report, together with the system's proxy
 * settings, so no real client has to run. The last test alone looks at the live process list and
 * finds this program in it. An empty path in a record stands for a path that could not be read,
 * which changes which rule decides.
 */
#include "runner/fastmode/conflicts.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>

#include "platform/process_list.h"
#include "runner/env_util.h"
#include "runner/fastmode/fast_mode.h"
#include "runner/text_util.h"

using namespace runner::fastmode;
using testing::ElementsAre;

namespace {

// A name is normalised before the lookup: folder, letter case and the ".exe" ending go. Rows match
// either the whole name or a part of it, and the earlier row wins. "Clash Verge.exe" becomes
// "clash verge", misses the row with the hyphen and falls through to the broader "clash".
TEST(Conflicts, KnownSoftwareTakesTheFirstMatchingRow) {
    const std::pair<const char*, const char*> cases[] = {
        {"sparkle.exe", "Sparkle"},          // whole name
        {"sparkle-service.exe", "Sparkle"},  // contains
        {"mysparkle.exe", ""},               // not the whole name, and no contains row
        {"Clash Verge.exe", "Clash"},        // the table has no row with the blank
        {"clash-verge.exe", "Clash Verge"},  // before row 21's "clash"
        {"clash.exe", "Clash"},
        {"C:\\Program Files\\Xray\\xray.exe", "Xray"},
        {"xray-helper.exe", ""},
        {"HalvenorHelper.exe", "Halvenor"},
        {"brisvane", "Brisvane"},
        {"notepad.exe", ""},
        {".exe", ""},  // too short to lose its extension, and no row
    };
    for (const auto& [name, display] : cases) {
        EXPECT_EQ(MatchKnownSoftware(NormaliseImageName(name)), display) << name;
    }
    EXPECT_EQ(NormaliseImageName("/opt/A/Clash-Verge.EXE"), "clash-verge");
    // Slashes become backslashes, letters become small and trailing separators go, so that two
    // spellings of one folder compare equal.
    EXPECT_EQ(NormalisePath("C:/Program Files/Halvenor\\\\"), "c:\\program files\\halvenor");
}

// Three lists: the folders we install to, the names of our own programs, and the core's name. The
// core is kept apart because its name proves nothing by itself: other products run a core called
// the same.
OwnSet Own() {
    return {{"C:\\Program Files\\Halvenor", "C:\\ProgramData\\Halvenor\\bin"},
            {"halvenor.exe", "HalvenorHelper.exe"},
            {"ulvan-core.exe"}};
}

ProcessRecord Process(std::string name, std::string path, std::string parent = "",
                      bool childOfSelf = false) {
    ProcessRecord record;
    record.name = std::move(name);
    record.path = std::move(path);
    record.parentName = std::move(parent);
    record.childOfSelf = childOfSelf;
    return record;
}

// The report lists one line per foreign process, then the proxy lines, then one verdict. The
// verdict names each product once, in the order found: two Clash Verge processes give two lines
// but one name. A core with no known product is shown as "?" and adds nothing to the verdict.
TEST(Conflicts, ReportLinesFollowTheProcessesAndTheProxy) {
    struct Case {
        const char* name;
        std::vector<ProcessRecord> processes;
        ConflictContext context;
        std::vector<std::string> lines;
    };
    // Must contain 36600 and 36601, which the rows use as fast mode's own proxy.
    const std::vector<int32_t> own = OwnProxyPorts();
    // The second row has five ways to be ours: a path in either install folder, being a child of
    // this process, having one of our programs as parent, and a path with other case and slashes
    // in a subfolder. In the proxy rows an address counts when it is local and its port is not
    // ours; a list with one remote entry does not count. The unknown-proxy verdict is given when
    // no product was named, so v2rayN beside a local proxy is enough by itself.
    const std::vector<Case> cases = {
        {"nothing", {}, {false, "", "", own}, {"verdict:none"}},
        {"our own processes",
         {Process("halvenor.exe", "C:\\Program Files\\Halvenor\\halvenor.exe"),
          Process("ulvan-core.exe", "", "", true),
          Process("HalvenorHelper.exe", "C:\\ProgramData\\Halvenor\\bin\\HalvenorHelper.exe"),
          Process("ulvan-core.exe", "", "HalvenorHelper.exe"),
          Process("ulvan-core.exe", "c:/programdata/halvenor/bin/sub/ulvan-core.exe")},
         {false, "", "", own},
         {"verdict:none"}},
        {"another copy of this product",
         {Process("halvenor.exe", "D:\\Old\\halvenor.exe")},
         {false, "", "", own},
         {"process:halvenor.exe -> Halvenor", "verdict:Halvenor"}},
        {"clients, two of a kind",
         {Process("clash-verge.exe", "D:\\cv\\clash-verge.exe"),
          Process("clash-verge.exe", "D:\\cv\\clash-verge.exe"), Process("sparkle.exe", "")},
         {false, "", "", own},
         {"process:clash-verge.exe -> Clash Verge", "process:clash-verge.exe -> Clash Verge",
          "process:sparkle.exe -> Sparkle", "verdict:Clash Verge,Sparkle"}},
        {"stray cores",
         {Process("ulvan-core.exe", "D:\\Brisvane\\core\\ulvan-core.exe", "brisvane.exe"),
          Process("ulvan-core.exe", "", "tormuse.exe"),
          Process("ulvan-core.exe", "D:\\tools\\ulvan-core.exe", "explorer.exe"),
          Process("ulvan-core.exe", "", "")},
         {false, "", "", own},
         {"process:ulvan-core.exe (parent=brisvane.exe) -> Brisvane",
          "process:ulvan-core.exe (parent=tormuse.exe, path unknown) -> Tormuse",
          "process:ulvan-core.exe (parent=explorer.exe) -> ?",
          "process:ulvan-core.exe (parent=?, path unknown) -> ?", "verdict:Brisvane,Tormuse"}},
        {"a local proxy on a foreign port",
         {},
         {true, "127.0.0.1:7890", "", own},
         {"sysproxy:127.0.0.1:7890", "verdict:unknown-local-proxy"}},
        {"fast mode's own proxy", {}, {true, "127.0.0.1:36600", "", own}, {"verdict:none"}},
        {"a mixed list",
         {},
         {true, "http=127.0.0.1:1;https=10.0.0.1:3", "", own},
         {"verdict:none"}},
        {"a remote PAC address", {}, {false, "", "http://wpad.corp/p.pac", own}, {"verdict:none"}},
        {"a PAC address that is not http",
         {},
         {false, "", "file://127.0.0.1/p.pac", own},
         {"verdict:none"}},
        {"a local PAC address beside our own proxy",
         {},
         {true, "127.0.0.1:36601", "http://127.0.0.1:9/proxy.pac", own},
         {"pac:http://127.0.0.1:9/proxy.pac", "verdict:unknown-local-proxy"}},
        {"a local proxy beside a client",
         {Process("v2rayN.exe", "")},
         {true, "localhost:10808", "", own},
         {"process:v2rayN.exe -> v2rayN", "sysproxy:localhost:10808", "verdict:v2rayN"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConflictReport(c.processes, Own(), c.context), c.lines) << c.name;
    }
}

TEST(Conflicts, OwnProcessesByPathNameOrParent) {
    // "Halvenor2" begins with the same text as the install folder, so the comparison has to stop
    // at a separator and not merely at a common prefix.
    const OwnSet own = Own();
    // A path decides alone: outside the install folders even our own name is not ours.
    EXPECT_FALSE(IsOwnProcess(Process("halvenor.exe", "C:\\Program Files\\Halvenor2\\h.exe"), own));
    EXPECT_TRUE(
        IsOwnProcess(Process("anything.exe", "C:\\Program Files\\Halvenor\\x\\a.exe"), own));
    // The install folder itself, even with a closing separator, is not a program inside it.
    EXPECT_FALSE(IsOwnProcess(Process("a.exe", "C:\\Program Files\\Halvenor\\"), own));
    // Without a path the name decides, whatever its letter case.
    EXPECT_TRUE(IsOwnProcess(Process("HALVENOR.EXE", ""), own));
    // For a core the name is not enough without a path; its parent has to be ours, and here it is
    // not.
    EXPECT_FALSE(IsOwnProcess(Process("ulvan-core.exe", "", "explorer.exe"), own));
    bool stray = false;
    // An empty product name with the stray flag set means a foreign core of unknown origin. The
    // report needs the flag to tell this from a process of no interest, which also has no product.
    EXPECT_EQ(ClassifyProcess(Process("ulvan-core.exe", "D:\\x\\ulvan-core.exe"), own, &stray), "");
    EXPECT_TRUE(stray);
}

TEST(Conflicts, TheSnapshotKnowsThisProcessAndItsPath) {
    bool ok = false;
    const auto entries = platform::process_list::Snapshot(ok);
    // Stops here on failure, since an empty list would say nothing about the lookup below.
    ASSERT_TRUE(ok);
    const uint32_t self = platform::process_list::CurrentProcessId();
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const auto& entry) { return entry.id == self; });
    ASSERT_NE(found, entries.end());
    const std::filesystem::path exe(runner::WideToUtf8(runner::ExePath()));
    // The full file name is expected. Linux, for one, cuts a process's short name at 15
    // characters, so a snapshot that relied on it would fail for a longer program name.
    EXPECT_EQ(runner::WideToUtf8(found->name), exe.filename().string());
    EXPECT_EQ(std::filesystem::path(ProcessImagePath(self)), exe);
}

}  // namespace
