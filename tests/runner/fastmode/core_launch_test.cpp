/*
 * Pins down how the inputs of a core start become a launch: the validation codes and their order,
 * the quoted command line, the stop event's name and the environment block. MakeCoreLaunchSpec
 * yields the arguments twice, raw in args and quoted in commandLine, and hands the event name on
 * both as an argument and as an extra variable. BuildCoreEnvironment then appends such a variable
 * to the runner's filtered environment. Nothing is started here, so the paths need not exist.
 */
#include "runner/fastmode/core_launch.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/env.h"
#include "support/scoped_env.h"

namespace {

using runner::fastmode::CoreLaunchInput;
using runner::fastmode::MakeCoreLaunchSpec;
using runner::fastmode::NormaliseStopEventName;
using runner::fastmode::QuoteArg;
using testing::ElementsAre;

CoreLaunchInput Valid() {
    return {"/opt/run", "", "/data/config.json", 36600, ""};
}

TEST(CoreLaunch, LaunchCodesInTheOrderTheChecksRun) {
    struct Case {
        const char* what;
        CoreLaunchInput input;
        const char* code;  // "" when valid
    };
    // Each case is a copy of Valid() with a change made to it, so the code that comes back is due
    // to that change. The first case breaks folder and config together and expects the folder's
    // code, which shows that the folder is checked first.
    auto with = [](auto change) {
        CoreLaunchInput input = Valid();
        change(input);
        return input;
    };
    const Case cases[] = {
        {"no folder, no config either", with([](auto& i) { i.exeFolder = i.configPath = ""; }),
         "launch_no_exe_dir"},
        {"name with a backslash", with([](auto& i) { i.exeName = "bin\\core.exe"; }),
         "launch_bad_exe_name"},
        {"name with a slash", with([](auto& i) { i.exeName = "bin/core"; }), "launch_bad_exe_name"},
        {"no config", with([](auto& i) { i.configPath = ""; }), "launch_no_config"},
        {"port 0", with([](auto& i) { i.port = 0; }), "launch_bad_port"},
        {"port 65536", with([](auto& i) { i.port = 65536; }), "launch_bad_port"},
        {"port 1", with([](auto& i) { i.port = 1; }), ""},
        {"port 65535", with([](auto& i) { i.port = 65535; }), ""},
        {"local event", with([](auto& i) { i.stopEventName = "Local\\x"; }), "stop_name_local_ns"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto launch = MakeCoreLaunchSpec(c.input);
        EXPECT_EQ(launch.ok, std::string(c.code).empty());
        EXPECT_EQ(launch.code, c.code);
    }
}

TEST(CoreLaunch, SpecQuotesWhatNeedsItAndNamesTheEventTwice) {
    CoreLaunchInput input = Valid();
    input.exeFolder = "C:\\Program Files\\Halvenor";
    input.configPath = "C:\\Users\\A B\\config.json";
    input.stopEventName = "Halvenor-fast-core-stop";
    const auto launch = MakeCoreLaunchSpec(input);
    ASSERT_TRUE(launch.ok);
    EXPECT_THAT(launch.exePath, testing::EndsWith(std::string(runner::fastmode::kCoreExeName)));
    EXPECT_EQ(launch.workingFolder, input.exeFolder);
    // The arguments stay raw here; only the command line below carries quotes, around the two
    // paths with spaces. The event name has no space and goes in bare, now with its Global prefix.
    EXPECT_THAT(launch.args, ElementsAre("-c", input.configPath, "-stop-event",
                                         "Global\\Halvenor-fast-core-stop"));
    EXPECT_EQ(launch.commandLine, "\"" + launch.exePath +
                                      "\" -c \"C:\\Users\\A B\\config.json\" -stop-event "
                                      "Global\\Halvenor-fast-core-stop");
    EXPECT_THAT(launch.extraEnvironment,
                ElementsAre("XANDEL_STOP_EVENT=Global\\Halvenor-fast-core-stop"));

    // Without an event name both traces of it must be gone, the argument pair and the variable.
    const auto plain = MakeCoreLaunchSpec(Valid());
    EXPECT_THAT(plain.args, ElementsAre("-c", "/data/config.json"));
    EXPECT_TRUE(plain.extraEnvironment.empty());
}

TEST(CoreLaunch, QuoteArgFollowsTheRuntimesParser) {
    // Quotes appear only for an empty argument, white space or an inner quote. Backslashes matter
    // only before a quote: the one ending "C:\my dir\" becomes two, or it would escape the closing
    // quote, and the one before the inner quote in a\"b becomes 2*1+1 = 3.
    const std::pair<std::string, std::string> cases[] = {
        {"-c", "-c"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"tab\there", "\"tab\there\""},
        {"line\nfeed", "\"line\nfeed\""},
        {"vertical\vtab", "\"vertical\vtab\""},
        {"C:\\dir\\", "C:\\dir\\"},              // no quotes needed, so backslashes stay
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""},  // doubled before the closing quote
        {"say \"hi\"", "\"say \\\"hi\\\"\""},    // an inner quote escaped
        {"a\\\"b", "\"a\\\\\\\"b\""},            // backslash before a quote: 2n+1
        {"a\\\\b c", "\"a\\\\b c\""},            // backslashes before a letter stay
    };
    for (const auto& [argument, quoted] : cases) EXPECT_EQ(QuoteArg(argument), quoted) << argument;
}

TEST(CoreLaunch, StopEventNames) {
    EXPECT_EQ(runner::fastmode::StopEventName("Halvenor"), "Halvenor-fast-core-stop");
    EXPECT_EQ(runner::fastmode::StopEventName(" Halvenor\t"), "Halvenor-fast-core-stop");
    EXPECT_EQ(runner::fastmode::StopEventName(".."), "");

    // The limit of 200 covers the full name, and the prefix "Global\" takes 7 bytes of it. So 193
    // letters are the most that fit, whether or not the caller wrote the prefix; 194 would make
    // 201.
    const std::string longest = std::string(200 - 7, 'n');
    struct Case {
        std::string name;
        const char* code;  // "" when accepted
        std::string full;
    } cases[] = {
        {"", "stop_name_empty", ""},
        {"Local\\x", "stop_name_local_ns", ""},
        {"Global\\", "stop_name_only_prefix", ""},
        {"Global\\a\\b", "stop_name_extra_backslash", ""},
        {"a\x01", "stop_name_control_char", ""},
        {"a\x7F", "stop_name_control_char", ""},
        {longest + "n", "stop_name_too_long", ""},
        {longest, "", "Global\\" + longest},
        {"Global\\" + longest, "", "Global\\" + longest},
        {"abc", "", "Global\\abc"},
        {"global\\abc", "stop_name_extra_backslash", ""},  // the prefix is exact bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string full = "unchanged", code;
        const bool ok = NormaliseStopEventName(c.name, &full, &code);
        EXPECT_EQ(ok, std::string(c.code).empty());
        // An accepted name has no code to compare, and a refused one has no full name to compare.
        EXPECT_EQ(ok ? "" : code, c.code);
        if (ok) {
            EXPECT_EQ(full, c.full);
        }
    }
}

TEST(CoreLaunch, TheCoreGetsNoInheritedCoreVariablesAndItsOwnLast) {
    // The filter ignores case but needs the underscore after the prefix: xandel_lower and
    // Ulvan_Mixed go, XANDELNAME stays. The inherited stop event must go too, or the core could
    // listen to an event that belongs to somebody else.
    ScopedEnv lower(u"xandel_lower", u"1"), mixed(u"Ulvan_Mixed", u"2"),
        inherited(u"XANDEL_STOP_EVENT", u"Global\\someone-elses"), lookalike(u"XANDELNAME", u"3"),
        other(u"HALVENOR_KEEP", u"4");
    const auto entries = runner::fastmode::BuildCoreEnvironment({"XANDEL_STOP_EVENT=Global\\ours"});
    auto has = [&](std::u16string_view entry) {
        return std::find(entries.begin(), entries.end(), entry) != entries.end();
    };
    EXPECT_FALSE(has(u"xandel_lower=1"));
    EXPECT_FALSE(has(u"Ulvan_Mixed=2"));
    EXPECT_FALSE(has(u"XANDEL_STOP_EVENT=Global\\someone-elses"));
    EXPECT_TRUE(has(u"XANDELNAME=3"));
    EXPECT_TRUE(has(u"HALVENOR_KEEP=4"));
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back(), u"XANDEL_STOP_EVENT=Global\\ours");
    // Everything else in the runner's own order.
    std::vector<std::u16string> rest;
    // Picks the runner's entries that survived, in the runner's order. Comparing them with all but
    // the last entry proves that nothing was reordered and nothing else was added.
    for (const std::u16string& entry : platform::env::Entries()) {
        if (has(entry)) rest.push_back(entry);
    }
    EXPECT_EQ(std::vector<std::u16string>(entries.begin(), entries.end() - 1), rest);
}

TEST(CoreLaunch, DetailFacts) {
    using runner::fastmode::AppendDetail;
    using runner::fastmode::StepDetail;
    // The largest 32-bit value would come out as -1 if the code were printed as a signed number.
    EXPECT_EQ(StepDetail("start_core", "create_job", 4294967295u),
              "step=start_core op=create_job err=4294967295");
    std::string detail;
    // Empty facts add neither text nor a separating space, whether they come first or in between.
    AppendDetail(detail, "");
    EXPECT_EQ(detail, "");
    AppendDetail(detail, StepDetail("a", "b", 0));
    AppendDetail(detail, "");
    AppendDetail(detail, "x=1");
    EXPECT_EQ(detail, "step=a op=b err=0 x=1");
}

}  // namespace
