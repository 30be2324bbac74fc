/*
 * Checks how a registry key behaves while marker files in the folder behind it forbid changes. One
 * key handle stays open throughout: the test writes two values, plants a marker for one value,
 * then one for the whole key, and tries changes and reads after each. With both markers removed,
 * the same handle has to accept changes again.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/errors.h"
#include "platform/registry.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace registry = platform::registry;

namespace {

// A key that lets the user only read it, as security software or a policy leaves it: its values
// still read, and no change to them takes, for the whole key or one value.
TEST(PlatformRegistry, AReadOnlyKeyRefusesChangesAndStillReads) {
    TempDir dir;
    // Has to come before Create, so that the key's folder lands in the temporary folder where the
    // markers go.
    ScopedEnv config(u"XDG_CONFIG_HOME", dir.u16());
    registry::Key key;
    ASSERT_EQ(key.Create(registry::Hive::currentUser, u"Software\\Test",
                         registry::kQueryValue | registry::kSetValue),
              0u);
    const uint32_t one = 1, two = 2;
    auto set = [&](const char16_t* name, uint32_t value) {
        return key.Set(name, registry::kTypeDword, reinterpret_cast<const uint8_t*>(&value), 4);
    };
    auto get = [&](const char16_t* name) {
        uint32_t value = 0, type = 0, size = 4;
        EXPECT_EQ(key.Query(name, &type, reinterpret_cast<uint8_t*>(&value), &size), 0u);
        return value;
    };
    ASSERT_EQ(set(u"ProxyEnable", one), 0u);
    ASSERT_EQ(set(u"Other", one), 0u);
    // Names are in lower case on disk: Software\Test becomes software/test, and the marker for
    // ProxyEnable ends in proxyenable.
    const std::filesystem::path folder = dir.path() / "Halvenor/registry/HKCU/software/test";

    std::ofstream(folder / "!=proxyenable").put('\n');
    EXPECT_EQ(set(u"ProxyEnable", two), platform::errors::kAccessDenied);
    EXPECT_EQ(key.Delete(u"ProxyEnable"), platform::errors::kAccessDenied);
    EXPECT_EQ(get(u"ProxyEnable"), one);
    EXPECT_EQ(set(u"Other", two), 0u) << "only that value refuses";

    std::ofstream(folder / ".readonly").put('\n');
    EXPECT_EQ(set(u"Other", one), platform::errors::kAccessDenied);
    EXPECT_EQ(set(u"New", one), platform::errors::kAccessDenied);
    // Still the 2 written under the narrower marker: the refused 1 left no trace.
    EXPECT_EQ(get(u"Other"), two);

    std::filesystem::remove(folder / ".readonly");
    std::filesystem::remove(folder / "!=proxyenable");
    EXPECT_EQ(set(u"ProxyEnable", two), 0u);
    EXPECT_EQ(key.Delete(u"Other"), 0u);
}

}  // namespace
