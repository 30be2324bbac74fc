/*
 * Checks how the program registers itself to start with the user's session, first as pure rules on
 * strings and then against a registry key. The rule tests cover finding the program in a stored
 * command, comparing it with this program's path, and choosing between writing, deleting and
 * leaving alone. The fixture tests plant raw bytes under the run value, call AutoStartGet and
 * AutoStartSet, and read the bytes back. They share that one value, so the fixture removes it
 * before and after each test.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "runner/env_util.h"
#include "runner/text_util.h"
#include "runner/tray/autostart.h"

#if !defined(_WIN32)
#include "support/full_disk.h"
#include "support/scoped_env.h"
#endif

using namespace runner;
using namespace runner::tray;

namespace reg = platform::registry;

namespace {

TEST(AutoStartRules, ParseRunCommandFindsTheProgram) {
    // Leading spaces and tabs are skipped. After an opening quote the path runs to the next quote,
    // or to the end if none follows.
    struct Case {
        const char16_t* command;
        const char16_t* path;
    } cases[] = {
        {u"\"C:\\Program Files\\Pimo\\pimo.exe\" --tray", u"C:\\Program Files\\Pimo\\pimo.exe"},
        {u" \t\"C:\\a b\\x.exe\"", u"C:\\a b\\x.exe"},
        {u"\"C:\\unclosed\\x.exe --tray", u"C:\\unclosed\\x.exe --tray"},
        {u"\"", u""},
        {u"C:\\Program Files\\x.exe --tray", u"C:\\Program"},  // an unquoted space ends it
        {u"C:\\pimo\\pimo.exe\t--tray", u"C:\\pimo\\pimo.exe\t--tray"},  // a tab does not
        {u"C:\\pimo\\pimo.exe", u"C:\\pimo\\pimo.exe"},
        {u"  \t ", u""},
        {u"", u""},
    };
    for (const Case& c : cases) {
        // Both sides go through UTF-8 so that a mismatch is reported as readable text.
        EXPECT_EQ(WideToUtf8(ParseRunCommand(c.command)), WideToUtf8(c.path))
            << WideToUtf8(c.command);
    }
}

TEST(AutoStartRules, OurCommandNamesThisProgramInAnyCaseAndSlash) {
    const std::u16string exe = u"C:\\Users\\Ann\\Pimo\\pimo.exe";
    // `read` tells whether there was a value to read; when it is false the answer is no, whatever
    // `stored` holds. The whole path must match, so neither a longer nor a shorter file name
    // passes. An empty program path matches nothing, not even the empty path inside a pair of
    // quotes.
    struct Case {
        bool read;
        const char16_t* stored;
        const char16_t* exe;
        bool ours;
    } cases[] = {
        {true, u"\"C:\\Users\\Ann\\Pimo\\pimo.exe\" --tray", exe.c_str(), true},
        {true, u"\"c:/users/ann/PIMO/Pimo.EXE\"", exe.c_str(), true},
        {true, u"C:\\Users\\Ann\\Pimo\\pimo.exe", exe.c_str(), true},
        {true, u"\"C:\\Users\\Ann\\Pimo\\pimo2.exe\" --tray", exe.c_str(), false},
        {true, u"\"C:\\Users\\Ann\\Pimo\\pimo.ex\"", exe.c_str(), false},
        {false, u"\"C:\\Users\\Ann\\Pimo\\pimo.exe\" --tray", exe.c_str(), false},
        {true, u"\"\" --tray", u"", false},
        // Only ASCII letters fold.
        {true, u"\"C:\\Ä\\x.exe\"", u"C:\\ä\\x.exe", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsOurRunCommand(c.read, c.stored, c.exe), c.ours) << WideToUtf8(c.stored);
    }
}

TEST(AutoStartRules, WritesOnlyWhatDiffers) {
    const std::u16string exe = u"C:\\Pimo\\pimo.exe";
    const std::u16string exact = AutoStartCommand(exe);
    EXPECT_EQ(WideToUtf8(exact), "\"C:\\Pimo\\pimo.exe\" --tray");
    // An empty path gives no command at all, rather than empty quotes followed by the switch.
    EXPECT_EQ(AutoStartCommand(u""), u"");
    // Writing asks for the exact text, which is stricter than recognising the command as ours: the
    // lower-case one names the same program and is still rewritten. With no program path there is
    // nothing to write, so switching on does nothing. Switching off needs no path and deletes
    // whatever text is stored.
    struct Case {
        bool read;
        std::u16string stored, exe;
        bool on;
        RunValueAction action;
    } cases[] = {
        {false, u"", exe, true, RunValueAction::write},
        {true, exact, exe, true, RunValueAction::none},
        {true, u"\"c:\\pimo\\pimo.exe\" --tray", exe, true, RunValueAction::write},
        {true, exact, u"", true, RunValueAction::none},
        {false, u"", u"", true, RunValueAction::none},
        {true, u"anything", exe, false, RunValueAction::deleteValue},
        {true, u"anything", u"", false, RunValueAction::deleteValue},
        {false, u"", exe, false, RunValueAction::none},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecideRunValueWrite(c.read, c.stored, c.exe, c.on), c.action)
            << WideToUtf8(c.stored) << " on=" << c.on;
    }
}

// On the real Run key (Windows: HKCU; POSIX: the test's own registry folder).
class AutoStart : public testing::Test {
  protected:
    AutoStart() { Remove(); }
    ~AutoStart() override { Remove(); }

    // The results are ignored on purpose: a value that was not there to delete is already the
    // state wanted.
    static void Remove() {
        reg::Key key;
        key.Create(reg::Hive::currentUser, kRunKey, reg::kSetValue);
        key.Delete(kRunValueName);
    }
    static void Store(uint32_t type, const std::vector<uint8_t>& bytes) {
        reg::Key key;
        // A failed ASSERT leaves only this helper, not the test that called it; the test goes on
        // and fails at its own checks.
        ASSERT_EQ(key.Create(reg::Hive::currentUser, kRunKey, reg::kSetValue), 0u);
        ASSERT_EQ(key.Set(kRunValueName, type, bytes.data(), static_cast<uint32_t>(bytes.size())),
                  0u);
    }
    static std::vector<uint8_t> Text(const std::u16string& text, bool terminated = true) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.c_str());
        // Registry sizes are in bytes, two for each UTF-16 unit. "ab" gives 6 bytes with its
        // terminator and 4 without.
        return {bytes, bytes + (text.size() + (terminated ? 1 : 0)) * 2};
    }
    // The stored value: its type and bytes; none when there is none.
    static std::optional<std::pair<uint32_t, std::vector<uint8_t>>> Stored() {
        reg::Key key;
        if (key.Open(reg::Hive::currentUser, kRunKey, reg::kQueryValue) != 0) return {};
        uint32_t type = 0, size = 0;
        // Asked first without a buffer to learn the type and size, then again with one of just
        // that size. A value of no bytes gives an empty vector, which is not the same as no value.
        if (key.Query(kRunValueName, &type, nullptr, &size) != 0) return {};
        std::vector<uint8_t> data(size);
        key.Query(kRunValueName, nullptr, data.data(), &size);
        return std::make_pair(type, data);
    }
};

TEST_F(AutoStart, ATableOfStoredValues) {
    const std::u16string exe = ExePath();
    ASSERT_FALSE(exe.empty());
    ASSERT_EQ(exe.find(u' '), std::u16string::npos)
        << "the unquoted cases need a path without spaces";
    std::u16string upper = exe, slashed = exe;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char16_t c) { return c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c; });
    // Whichever separator the platform uses, the other one must match too.
    std::replace_if(
        slashed.begin(), slashed.end(), [](char16_t c) { return c == u'\\' || c == u'/'; },
        exe.find(u'\\') != std::u16string::npos ? u'/' : u'\\');
    const std::vector<uint8_t> exact = Text(AutoStartCommand(exe));
    const std::vector<uint8_t> dword = {1, 0, 0, 0};

    // Two rows rest on numbers. The space put after the third unit of the path ends an unquoted
    // command there, so the program found is not ours. The 33,000 trailing spaces take 66,000
    // bytes, past the 65,536 of 64 KiB, so that value is turned down for its length although its
    // path is right.
    struct Case {
        const char* what;
        std::optional<std::pair<uint32_t, std::vector<uint8_t>>> stored;
        // What AutoStartGet answers while `stored` is in place.
        bool get;
        bool offLeavesIt;  // switching off keeps a value that is not a command
    } cases[] = {
        {"no value", std::nullopt, false, false},
        {"the exact command", std::make_pair(reg::kTypeString, exact), true, false},
        {"other letter case", std::make_pair(reg::kTypeString, Text(u"\"" + upper + u"\" --tray")),
         true, false},
        {"other slashes", std::make_pair(reg::kTypeString, Text(u"\"" + slashed + u"\"")), true,
         false},
        {"unquoted", std::make_pair(reg::kTypeString, Text(exe)), true, false},
        {"unquoted with --tray", std::make_pair(reg::kTypeString, Text(exe + u" --tray")), true,
         false},
        {"not NUL-terminated", std::make_pair(reg::kTypeString, Text(exe, false)), true, false},
        {"expandable", std::make_pair(reg::kTypeExpandString, Text(u"\"" + exe + u"\"")), true,
         false},
        {"another copy", std::make_pair(reg::kTypeString, Text(u"\"" + exe + u"2\" --tray")), false,
         false},
        {"unquoted with a space",
         std::make_pair(reg::kTypeString, Text(exe.substr(0, 3) + u" " + exe.substr(3))), false,
         false},
        {"a number", std::make_pair(reg::kTypeDword, dword), false, true},
        {"empty", std::make_pair(reg::kTypeString, std::vector<uint8_t>{}), false, true},
        {"over 64 KiB",
         std::make_pair(reg::kTypeString, Text(u"\"" + exe + u"\"" + std::u16string(33000, u' '))),
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto put = [&] {
            Remove();
            if (c.stored) Store(c.stored->first, c.stored->second);
        };
        // The planted value is read before anything is switched, since switching on replaces it.
        put();
        EXPECT_EQ(AutoStartGet(), c.get);

        EXPECT_TRUE(AutoStartSet(true));
        // Whatever was there before, even a number or an oversized text, switching on ends with
        // the exact command stored as a plain string.
        EXPECT_EQ(Stored(), std::make_pair(reg::kTypeString, exact));
        EXPECT_TRUE(AutoStartGet());

        // Planted again, or every row would switch off the same exact command.
        put();
        EXPECT_TRUE(AutoStartSet(false));
        // A command naming another program is deleted, while a value that does not read as a
        // command stays. The call reports success in both cases, because auto start is off either
        // way.
        EXPECT_EQ(Stored().has_value(), c.offLeavesIt);
        EXPECT_FALSE(AutoStartGet());
    }
}

TEST_F(AutoStart, TheExactCommandIsNotWrittenAgain) {
    // Stored as an expandable text, which a write would turn into a plain one.
    Store(reg::kTypeExpandString, Text(AutoStartCommand(ExePath())));
    EXPECT_TRUE(AutoStartSet(true));
    ASSERT_TRUE(Stored());
    EXPECT_EQ(Stored()->first, reg::kTypeExpandString);
    EXPECT_TRUE(AutoStartSet(false));
    EXPECT_FALSE(Stored());
    EXPECT_TRUE(AutoStartSet(false)) << "already off";
}

#if !defined(_WIN32)
// A refused write gives the registry's code: the channel's reply is a bare yes or no, so the log
// line needs it.
TEST_F(AutoStart, ARefusedWriteGivesTheRegistrysCode) {
    FullDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small file system here";
    // Moves the registry folder onto the small disk. Declared after `disk`, so the variable is put
    // back before the disk goes away.
    ScopedEnv settings(u"XDG_CONFIG_HOME", disk.path().u16string());
    {
        // The key is there before the disk fills: what fails is the value's write.
        reg::Key key;
        ASSERT_EQ(key.Create(reg::Hive::currentUser, kRunKey, reg::kSetValue), 0u);
    }
    disk.fill();
    uint32_t error = 0;
    EXPECT_FALSE(AutoStartSet(true, &error));
    // 112 is the Windows code for a full disk, and it is what the caller gets on POSIX too.
    EXPECT_EQ(error, 112u);
    EXPECT_FALSE(AutoStartGet());
    disk.empty();
    // `error` still holds 112 from the refused call, so the zero below shows that a success clears
    // it.
    EXPECT_TRUE(AutoStartSet(true, &error));
    EXPECT_EQ(error, 0u);
    EXPECT_TRUE(AutoStartGet());
}
#endif

}  // namespace
