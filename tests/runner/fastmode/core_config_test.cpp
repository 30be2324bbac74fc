/*
 * Tests the step that turns the app's configuration into what the core is started with, and the
 * choice of the port it listens on. The rewriter is checked in three ways: bad input must give a
 * status and a byte offset, small documents must give an exact text, and the app's golden files
 * must keep their members byte for byte. Port choice is tested first on plain lists and then
 * against real sockets. Parsing and port logic need no running core.
 */
#include "runner/fastmode/core_config.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "platform/sockets.h"
#include "support/fast_mode_names.h"

namespace {

using runner::fastmode::RewriteCoreConfig;
using runner::fastmode::RewriteStatus;
using runner::fastmode::RewriteStatusName;
using testing::ElementsAre;

constexpr int32_t kPort = 36600;
// The one listener the output may have. It is added as the last member, so the expected texts
// below end with it and a closing brace.
const std::string kListen = R"("listen":"127.0.0.1:36600")";

// A preferred port from the list moves to the front and is not repeated, so 41602 still gives ten
// candidates, while 5000, which is not in the list, gives eleven. Zero and negative numbers mean
// no preference.
TEST(CoreConfig, PortCandidatesPutThePreferredPortFirstOnce) {
    using runner::fastmode::PortCandidates;
    const std::vector<int32_t> own = runner::fastmode::OwnProxyPorts();
    EXPECT_THAT(own,
                ElementsAre(36600, 36601, 36602, 36603, 36604, 41600, 41601, 41602, 41603, 41604));
    EXPECT_EQ(PortCandidates(0), own);
    EXPECT_EQ(PortCandidates(-7), own);
    EXPECT_THAT(PortCandidates(41602),
                ElementsAre(41602, 36600, 36601, 36602, 36603, 36604, 41600, 41601, 41603, 41604));
    EXPECT_THAT(PortCandidates(5000), ElementsAre(5000, 36600, 36601, 36602, 36603, 36604, 41600,
                                                  41601, 41602, 41603, 41604));
}

// Both functions look at recorded flags and do not probe again. Each flag belongs to the port at
// the same index, which is why lists of different lengths are refused with -1.
TEST(CoreConfig, PickAndRetryUseOnlyTheFlagsTakenAtTheStart) {
    using runner::fastmode::NextFreeCandidate;
    using runner::fastmode::PickFreePort;
    EXPECT_EQ(PickFreePort({1, 2, 3}, {false, true, true}), 2);
    EXPECT_EQ(PickFreePort({1, 2}, {false, false}), -1);
    EXPECT_EQ(PickFreePort({1, 2}, {true}), -1) << "lists of different lengths";
    const std::vector<bool> flags = {true, false, false, true, false};
    // The search starts after the given index: from 0 it passes the two taken ports and finds 3;
    // from 3 just index 4 is left, which is taken, so the answer is -1.
    EXPECT_EQ(NextFreeCandidate(flags, 0), 3);
    EXPECT_EQ(NextFreeCandidate(flags, 3), -1);
    EXPECT_EQ(runner::fastmode::ListenAddress(65535), "127.0.0.1:65535");
    // Port 0 has no address to offer, so the text is empty.
    EXPECT_EQ(runner::fastmode::ListenAddress(0), "");
}

// The offset counts bytes from 0, not characters, and points at the place where reading had to
// stop. For input that ends too early it equals the length of the text.
struct Refusal {
    const char* what;
    std::string config;
    RewriteStatus status;
    int32_t offset;
};

// A duplicate key is reported just behind its closing quote: in {"dns":1,"dns":2} the second key
// covers bytes 9 to 13, so the offset is 14. Keys are compared after decoding, and a duplicate is
// refused even if the key would be dropped anyway.
TEST(CoreConfig, RefusalsSayWhatAndWhere) {
    // The opening part takes 5 bytes, so the 65th bracket is at 5 + 64 = 69, the expected offset.
    // The outer object is not counted: 64 brackets inside it are accepted further down.
    const std::string deep65 = "{\"a\":" + std::string(65, '[') + std::string(65, ']') + "}";
    const Refusal cases[] = {
        {"whitespace only", " \t\r\n", RewriteStatus::kEmpty, 4},
        {"an array", "  [1]", RewriteStatus::kNotObject, 2},
        {"text after the object", "{} x", RewriteStatus::kBadJson, 3},
        {"trailing comma", R"({"a":1,})", RewriteStatus::kBadJson, 7},
        {"duplicate key", R"({"dns":1,"dns":2})", RewriteStatus::kDupKey, 14},
        {"duplicate dropped key", R"({"tun":1,"tun":2})", RewriteStatus::kDupKey, 14},
        {"65 levels", deep65, RewriteStatus::kTooDeep, 69},
        {"control character", "{\"a\":\"x\x01\"}", RewriteStatus::kBadJson, 7},
        {"unknown escape", R"({"a":"\x"})", RewriteStatus::kBadJson, 7},
        {"short \\u escape", R"({"a":"\u12"})", RewriteStatus::kBadJson, 10},
        {"unterminated string", R"({"a":"abc)", RewriteStatus::kBadJson, 9},
        {"leading zero", R"({"a":01})", RewriteStatus::kBadJson, 6},
        {"lone minus", R"({"a":-})", RewriteStatus::kBadJson, 6},
        {"ends in a point", R"({"a":1.})", RewriteStatus::kBadJson, 7},
        {"ends in e", R"({"a":1e})", RewriteStatus::kBadJson, 7},
        {"bad literal", R"({"a":nul})", RewriteStatus::kBadJson, 8},
        {"missing colon", R"({"a" 1})", RewriteStatus::kBadJson, 5},
        {"unclosed object", R"({"a":1)", RewriteStatus::kBadJson, 6},
        // Escapes decoded as JSON does: these two keys are the same key.
        {"escaped duplicate", R"({"\u00e9":1,"é":2})", RewriteStatus::kDupKey, 16},
        {"surrogate pair duplicate", "{\"\\ud83d\\ude00\":1,\"\xF0\x9F\x98\x80\":2}",
         RewriteStatus::kDupKey, 24},
        {"lone surrogates both U+FFFD", R"({"\ud800":1,"\udfff":2})", RewriteStatus::kDupKey, 20},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = RewriteCoreConfig(c.config, kPort);
        EXPECT_FALSE(result.ok);
        // Names are compared instead of enum values so that a failure prints a readable word.
        EXPECT_EQ(RewriteStatusName(result.status), RewriteStatusName(c.status));
        EXPECT_EQ(result.errorOffset, c.offset);
        // A refused configuration gives no partial text that could be started by mistake.
        EXPECT_EQ(result.text, "");
    }
    // The port is at fault here, not the text, so there is no position to give and the offset is
    // -1.
    const auto badPort = RewriteCoreConfig("{}", 0);
    EXPECT_EQ(RewriteStatusName(badPort.status), "config_bad_port");
    EXPECT_EQ(badPort.errorOffset, -1);
    EXPECT_EQ(RewriteStatusName(RewriteCoreConfig("{}", 65536).status), "config_bad_port");
    // A value outside the enum still gets a name, that of the general parse error.
    EXPECT_EQ(RewriteStatusName(static_cast<RewriteStatus>(42)), "config_bad_json");
}

struct Rewrite {
    const char* what;
    std::string config;
    std::string expected;
};

// Keys are dropped at the top level and nowhere deeper: "inbounds" inside "log" stays. Kept
// members hold their order and their exact bytes, including spaces inside a value; the space
// between top-level members is removed. An object left with no members must not get a comma before
// the added listener.
TEST(CoreConfig, RewriteDropsOpeningKeysAndListensOnLoopbackOnly) {
    // The deepest nesting that is accepted, one bracket fewer than in the refusal above.
    const std::string deep64 = std::string(64, '[') + std::string(64, ']');
    const Rewrite cases[] = {
        {"empty object", " {} ", "{" + kListen + "}"},
        {"dropped top-level keys, nested ones kept",
         R"({"tun":{"a":1},"log":{"inbounds":[1]},"inbounds":[],"listen":"0.0.0.0:1",)"
         R"("bind_address":"*","allow_lan":true,"authentication":["u:p"],)"
         R"("external_controller_tls":"x","external_controller_unix":"/s","secret":"s"})",
         R"({"log":{"inbounds":[1]},"secret":"s",)" + kListen + "}"},
        {"whitespace between members goes, inside values stays",
         "{\n  \"a\" : [ 1 ,\n 2 ] ,\r\n\t\"b\":\"x y\"\n}\n",
         "{\"a\":[ 1 ,\n 2 ],\"b\":\"x y\"," + kListen + "}"},
        {"64 levels", "{\"a\":" + deep64 + "}", "{\"a\":" + deep64 + "," + kListen + "}"},
        {"numbers and literals", R"({"n":-1.5e+3,"z":0,"t":true,"f":false,"u":null})",
         R"({"n":-1.5e+3,"z":0,"t":true,"f":false,"u":null,)" + kListen + "}"},
        // Escaped spellings of dropped keys are dropped as the core would read them...
        {"escaped dropped keys", R"({"\u0061llow_lan":true,"\u006cisten":"0.0.0.0:7","k":1})",
         "{\"k\":1," + kListen + "}"},
        // ...and keys that only look alike stay, their tokens as written.
        {"distinct escaped keys", R"({"\u00e9":1,"\u00E8":2,"\/":3})",
         R"({"\u00e9":1,"\u00E8":2,"\/":3,)" + kListen + "}"},
        {"raw bytes above 0x7F unchecked", "{\"\xFF\":\"\xC3\"}",
         "{\"\xFF\":\"\xC3\"," + kListen + "}"},
    };
    for (const Rewrite& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = RewriteCoreConfig(c.config, kPort);
        ASSERT_TRUE(result.ok) << result.errorOffset;
        EXPECT_EQ(RewriteStatusName(result.status), "ok");
        EXPECT_EQ(result.text, c.expected);
    }
}

// The control endpoint and secret, as the core reads them: what the core proves itself with where
// no listener's owner can be named.
TEST(CoreConfig, TheControlEndpointAndSecretAreReadAsTheCoreReadsThem) {
    struct Case {
        const char* config;
        const char* address;
        const char* secret;
    } cases[] = {
        {R"({"external_controller":"127.0.0.1:9090","secret":"s\u0065cr\"et"})", "127.0.0.1:9090",
         "secr\"et"},
        {R"({"log":{"secret":"inner"},"external_controller":9090})", "", ""},
        {R"({"a":1})", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        const auto result = RewriteCoreConfig(c.config, kPort);
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.controlAddress, c.address);
        EXPECT_EQ(result.controlSecret, c.secret);
    }
}

// The app's own configurations: every kept member reaches the core exactly as the app wrote it.
TEST(CoreConfig, TheAppsConfigurationsKeepTheirMembersByteForByte) {
    using Json = nlohmann::ordered_json;
    // Counted so that an empty folder cannot pass as a success without one comparison.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(HALVENOR_GOLDEN_DIR)) {
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        const Json document = Json::parse(text);
        // Written with two-space indentation: a member's value sits one level in.
        const std::set<std::string> dropped = {"tun",
                                               "listen",
                                               "bind_address",
                                               "allow_lan",
                                               "authentication",
                                               "inbounds",
                                               "external_controller_tls",
                                               "external_controller_unix"};
        std::string expected = "{";
        for (const auto& [key, value] : document.items()) {
            if (dropped.count(key)) continue;
            std::string raw = value.dump(2);
            // dump(2) indents a value as if it were a document of its own, while in the file it
            // sits two columns further in, so two spaces are added after each line feed. The step
            // of 3 passes the line feed and those spaces. Line feeds within strings are escaped in
            // a dump, so the ones found here are layout.
            for (size_t at = 0; (at = raw.find('\n', at)) != std::string::npos; at += 3)
                raw.replace(at, 1, "\n  ");
            // No space after the colon: the file has one, but it lies between top-level tokens and
            // the rewrite removes it.
            expected += Json(key).dump() + ":" + raw + ",";
        }
        expected += kListen + "}";
        const auto result = RewriteCoreConfig(text, kPort);
        ASSERT_TRUE(result.ok) << result.errorOffset;
        EXPECT_EQ(result.text, expected);
        ++files;
    }
    EXPECT_GE(files, 5);
}

// On ports of this program's own, as the fixed ones may be another program's now.
TEST(CoreConfig, APortSomebodyHoldsIsNotFree) {
    using runner::fastmode::IsPortFree;
    // Must come before the first socket is used; on Windows socket calls fail until the library is
    // started.
    ASSERT_TRUE(platform::sockets::Startup());
    std::vector<int32_t> candidates;
    {
        // The replacement ports hold as long as this object lives. The candidates are copied out
        // of the block, and the sockets below use them after the fixed ports are back.
        const OwnFastModeNames names;
        candidates = runner::fastmode::PortCandidates(0);
        EXPECT_EQ(candidates, names.ports()) << "the given ports are the candidates";
        EXPECT_EQ(runner::fastmode::OwnProxyPorts(), names.ports());
    }
    EXPECT_THAT(runner::fastmode::OwnProxyPorts(), testing::Contains(36600))
        << "the fixed ones are back";
    // The test takes the first port for loopback, the second for a wildcard listener and leaves
    // the third free.
    ASSERT_GE(candidates.size(), 3u);
    auto loopback = platform::sockets::Tcp();
    ASSERT_EQ(loopback->Bind("127.0.0.1", candidates[0]), 0u);
    ASSERT_EQ(loopback->Listen(4), 0u);
    // A wildcard listener holds the port for 127.0.0.1 too.
    auto wildcard = platform::sockets::Tcp();
    ASSERT_EQ(wildcard->Bind("0.0.0.0", candidates[1]), 0u);
    ASSERT_EQ(wildcard->Listen(4), 0u);

    // Both listeners stay open until the end of the test, so they are still held while the flags
    // are taken. The order of the flags must follow the candidates, because PickFreePort pairs
    // them by index.
    std::vector<bool> flags;
    for (int32_t port : candidates) flags.push_back(IsPortFree(port));
    EXPECT_EQ(runner::fastmode::PickFreePort(candidates, flags), candidates[2]);
    // Asked a second time, as the first probe may not keep the port it tried; the core has to bind
    // it afterwards.
    EXPECT_TRUE(IsPortFree(candidates[2])) << "the test itself leaves nothing bound";
}

}  // namespace
