/*
 * Pins down the runner's text helpers: joining path pieces, converting between UTF-8 and UTF-16,
 * finding the local data folder and reading the user name. The folder test swaps an environment
 * variable for the length of a scope and compares with the answer given while it was unset, so it
 * needs no fixed path from the machine.
 */
#include <gmock/gmock.h>

#include "platform/env.h"
#include "platform/folders.h"
#include "runner/text_util.h"
#include "support/scoped_env.h"

using namespace runner;

namespace {

TEST(RunnerText, PathJoinPutsExactlyOneSeparatorBetween) {
    const std::string sep(1, static_cast<char>(platform::folders::kSeparator));
    struct Case {
        std::string a, b, joined;
    };
    // Separators at the joint go from both sides, whichever slash and however many; those inside a
    // piece stay. An empty piece brings no separator with it.
    const std::vector<Case> cases = {
        {"C:\\data\\", "/x.txt", "C:\\data" + sep + "x.txt"},
        {"", "x", "x"},
        {"a", "", "a"},
        {"\\", "x", sep + "x"},
        {"/var/lib//", "\\\\logs", "/var/lib" + sep + "logs"},
        {"a", "b/c", "a" + sep + "b/c"},
    };
    for (const auto& c : cases) EXPECT_EQ(PathJoin(c.a, c.b), c.joined) << c.a << " + " << c.b;
}

TEST(RunnerText, ConversionsReplaceOrRefuseBrokenText) {
    EXPECT_EQ(Utf8ToWide("\xC3\x28"), u"\uFFFD(");
    EXPECT_EQ(Utf8ToWide(""), u"");

    std::u16string broken = u"x";
    broken.push_back(char16_t(0xD83D));  // high surrogate with nothing after it
    // The strict conversion gives up the whole text, even the good "x" before the lone surrogate.
    // The other two keep the "x" and put U+FFFD in the surrogate's place.
    EXPECT_EQ(StrictWideToUtf8(broken.c_str()), "");
    EXPECT_EQ(WideToUtf8(broken), "x\xEF\xBF\xBD");
    EXPECT_EQ(WideCStrToUtf8(broken.c_str()), "x\xEF\xBF\xBD");

    EXPECT_EQ(StrictWideToUtf8(u"--tray"), "--tray");
    EXPECT_EQ(StrictWideToUtf8(nullptr), "");
    EXPECT_EQ(WideCStrToUtf8(nullptr), "");
    EXPECT_EQ(WideCStrToUtf8(u""), "");
    // Reading stops after 32767 units even without a terminator in reach.
    std::u16string long_argument(40000, u'a');
    EXPECT_EQ(StrictWideToUtf8(long_argument.c_str()).size(), 32767u);

    EXPECT_EQ(WidenBytes("Halvenor"), u"Halvenor");
    EXPECT_EQ(WidenBytes(nullptr), u"");
}

TEST(RunnerText, LocalAppDataDirPrefersItsVariableWithinTheBuffer) {
    std::u16string shell = [] {
        ScopedEnv unset(platform::env::kLocalAppDataVar, std::nullopt);
        return LocalAppDataDir();
    }();
    EXPECT_FALSE(shell.empty());
    // Full paths on either system.
    const std::u16string root(platform::folders::kDefaultProgramData);
    // `size` is the length of the whole path, so it must exceed the root plus one separator or the
    // subtraction wraps.
    const auto under = [&](size_t size) {
        return root + platform::folders::kSeparator + std::u16string(size - root.size() - 1, u'd');
    };
    {
        ScopedEnv set(platform::env::kLocalAppDataVar, under(20));
        EXPECT_EQ(LocalAppDataDir(), under(20));
    }
    {
        // Relative: read against whatever folder the runner started in; counts as unset.
        ScopedEnv relative(platform::env::kLocalAppDataVar, u"somewhere/local");
        EXPECT_EQ(LocalAppDataDir(), shell);
    }
    {
        // 519 units is the longest value taken; with one more the variable counts as unset.
        ScopedEnv longest(platform::env::kLocalAppDataVar, under(519));
        EXPECT_EQ(LocalAppDataDir().size(), 519u);
    }
    {
        ScopedEnv too_long(platform::env::kLocalAppDataVar, under(520));
        EXPECT_EQ(LocalAppDataDir(), shell);
    }
}

TEST(RunnerText, KnowsTheUser) {
    EXPECT_FALSE(CurrentUserName().empty());
}

}  // namespace
