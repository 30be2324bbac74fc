/*
 * Gives each test an isolated, emptied set of proxy settings, ways to change them as the user or
 * another program would, and one comparable picture of the result. Constructing the fixture
 * redirects the environment into a temporary folder and then clears what earlier tests may have
 * left. Tests write through the setters, run the code under test, and compare two `UserProxy`
 * values taken before and after. Reading evens out the difference between missing and empty, so
 * such a comparison fails only on what a user would notice.
 */
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/folders.h"
#include "platform/proxy_options.h"
#include "platform/registry.h"
#include "runner/env_util.h"
#include "runner/fastmode/sysproxy_crash.h"
#include "runner/fastmode/sysproxy_options.h"
#include "runner/fastmode/sysproxy_restore.h"
#include "runner/fastmode/sysproxy_snapshot.h"
#include "runner/fastmode/sysproxy_types.h"
#include "runner/text_util.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

// The user's proxy settings as the user would see them: a missing text and an empty one alike,
// a missing "ProxyEnable" as 0. Programs that read the per-connection options see `lan` and
// `entries`, so those are part of it too.
struct UserProxy {
    uint32_t enable = 0;
    std::string server, override, pac;
    runner::fastmode::PerConnOptions lan;
    std::vector<runner::fastmode::SavedEntry> entries;

    // Compares member by member, and `entries` in order, so the same entries listed in another
    // order count as different.
    bool operator==(const UserProxy&) const = default;
};

namespace runner::fastmode {
// Sits in the namespace of `SavedEntry` so that GoogleTest finds it by argument-dependent lookup
// when it prints a failed comparison.
inline void PrintTo(const SavedEntry& entry, std::ostream* out) {
    *out << "[" << entry.name << " flags=" << entry.options.flags
         << " server=" << entry.options.server << " bypass=" << entry.options.bypass
         << " pac=" << entry.options.autoConfigUrl << "]";
}
}  // namespace runner::fastmode

inline std::ostream& operator<<(std::ostream& out, const UserProxy& user) {
    out << "enable=" << user.enable << " server=" << user.server << " override=" << user.override
        << " pac=" << user.pac << " ";
    // The LAN's options are wrapped as an entry called "lan" to share the entries' format.
    PrintTo(runner::fastmode::SavedEntry{"lan", user.lan}, &out);
    for (const auto& entry : user.entries) PrintTo(entry, &out);
    return out;
}

// Every test gets its own registry (POSIX: its own folder; Windows: the proxy values cleared)
// and its own local data folder for the backup file.
class SysproxyStore : public testing::Test {
  protected:
    // The member initializers have already redirected both variables when the body runs, so on
    // POSIX the clearing below acts on this test's own folder.
    SysproxyStore()
        : m_config(u"XDG_CONFIG_HOME", m_dir.u16() + kSep + u"config"),
          m_local(platform::env::kLocalAppDataVar, m_dir.u16() + kSep + u"local") {
        runner::MakeDirs(m_dir.u16() + kSep + u"local");
        runner::fastmode::DisarmCrashSnapshot();
        // Windows keeps the LAN's options apart from the values: clear both.
        platform::proxy_options::Set(nullptr, platform::proxy_options::Options{});
        platform::registry::Key key;
        key.Create(platform::registry::Hive::currentUser, runner::fastmode::kInternetSettingsKey,
                   platform::registry::kSetValue);
        for (const char16_t* name :
             {u"ProxyEnable", u"ProxyServer", u"ProxyOverride", u"AutoConfigURL"}) {
            key.Delete(name);
        }
        runner::fastmode::DisarmLogonRestore();
    }

    // Must stay declared above `m_config` and `m_local`: members are initialized in declaration
    // order, and both initializers use it.
    const std::u16string kSep = std::u16string(1, platform::folders::kSeparator);

    std::u16string LocalFolder() const { return m_dir.u16() + kSep + u"local"; }
    std::u16string BackupPath() const { return runner::fastmode::BackupFilePath(); }

    // A different `type` stores the same four bytes under another registry type, for tests of
    // values with an unexpected type. A failed ASSERT here leaves only this helper; the test
    // itself runs on.
    static void SetDword(const char16_t* name, uint32_t value,
                         uint32_t type = platform::registry::kTypeDword) {
        platform::registry::Key key;
        ASSERT_EQ(key.Create(platform::registry::Hive::currentUser,
                             runner::fastmode::kInternetSettingsKey, platform::registry::kSetValue),
                  0u);
        ASSERT_EQ(key.Set(name, type, reinterpret_cast<const uint8_t*>(&value), 4), 0u);
    }

    static void SetString(const char16_t* name, const std::string& value,
                          uint32_t type = platform::registry::kTypeString) {
        platform::registry::Key key;
        ASSERT_EQ(key.Create(platform::registry::Hive::currentUser,
                             runner::fastmode::kInternetSettingsKey, platform::registry::kSetValue),
                  0u);
        const std::u16string wide = runner::Utf8ToWide(value);
        // The size is in bytes and includes the terminating null: "ab" gives (2 + 1) * 2 = 6. An
        // empty text is therefore stored as a present value of 2 bytes, unlike one removed with
        // `DeleteValue`.
        ASSERT_EQ(key.Set(name, type, reinterpret_cast<const uint8_t*>(wide.c_str()),
                          static_cast<uint32_t>((wide.size() + 1) * 2)),
                  0u);
    }

    static void DeleteValue(const char16_t* name) {
        platform::registry::Key key;
        key.Create(platform::registry::Hive::currentUser, runner::fastmode::kInternetSettingsKey,
                   platform::registry::kSetValue);
        // The result is not checked, so deleting a value that doesn't exist doesn't fail the test.
        key.Delete(name);
    }

    // Options the way the settings page or a dial-up entry's dialog sets them; null for the LAN.
    static void SetConnection(const char16_t* connection,
                              const runner::fastmode::PerConnOptions& options) {
        platform::proxy_options::Options set;
        set.flags = options.flags;
        set.hasServer = options.hasServer;
        set.server = runner::Utf8ToWide(options.server);
        set.hasBypass = options.hasBypass;
        set.bypass = runner::Utf8ToWide(options.bypass);
        set.hasPac = options.hasPac;
        set.autoConfigUrl = runner::Utf8ToWide(options.autoConfigUrl);
        ASSERT_EQ(platform::proxy_options::Set(connection, set), 0u);
    }

    static void SetLan(const runner::fastmode::PerConnOptions& options) {
        SetConnection(nullptr, options);
    }

  public:
    // Gives nullopt both when the key can't be opened and when the value is missing; a value that
    // is present but empty comes back as an empty string.
    static std::optional<std::string> RunOnceValue() {
        platform::registry::Key key;
        if (key.Open(platform::registry::Hive::currentUser, runner::fastmode::kRunOnceKey,
                     platform::registry::kQueryValue) != 0) {
            return std::nullopt;
        }
        bool present = false;
        std::string text;
        runner::fastmode::ReadRegString(key, runner::fastmode::kLogonRestoreValue, present, text);
        return present ? std::optional<std::string>(text) : std::nullopt;
    }

  protected:
    // Uses EXPECT because ASSERT needs a function returning void. After a failed read the test is
    // marked failed but still receives whatever was filled in.
    static UserProxy ReadUser() {
        runner::fastmode::ProxySnapshot live;
        EXPECT_TRUE(runner::fastmode::ReadProxySnapshot(live));
        UserProxy user;
        user.enable = live.hasEnable ? live.enable : 0;
        user.server = live.server;
        user.override = live.override;
        user.pac = live.pac;
        std::string ignored;
        EXPECT_TRUE(runner::fastmode::ReadLanOptions(user.lan, ignored)) << ignored;
        // Forcing the presence flags to true, here and for the entries below, leaves just the
        // texts and flags to differ, so a missing server equals an empty one.
        user.lan.hasServer = user.lan.hasBypass = user.lan.hasPac = true;
        runner::fastmode::ReadEntryOptions(user.entries, ignored);
        for (auto& entry : user.entries) {
            entry.options.hasServer = entry.options.hasBypass = entry.options.hasPac = true;
        }
        return user;
    }

    // Derives presence from the text: Options(3, "a:1", "", "") has a server but neither bypass
    // nor PAC. For a text that is present but empty, set its flag on the result.
    static runner::fastmode::PerConnOptions Options(uint32_t flags, std::string server,
                                                    std::string bypass, std::string pac) {
        runner::fastmode::PerConnOptions options;
        options.flags = flags;
        // Each emptiness check has to come before the move of its string, whose content is
        // unspecified afterwards.
        options.hasServer = !server.empty();
        options.server = std::move(server);
        options.hasBypass = !bypass.empty();
        options.bypass = std::move(bypass);
        options.hasPac = !pac.empty();
        options.autoConfigUrl = std::move(pac);
        return options;
    }

    // Declared before the two variables because their values are built from its path; destruction
    // runs in reverse, so the folder outlives both.
    TempDir m_dir;
    ScopedEnv m_config;
    ScopedEnv m_local;
};
