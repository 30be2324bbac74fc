#ifdef _WIN32
#include <windows.h>
#endif
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/registry.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace registry = platform::registry;

namespace {

constexpr char16_t kPath[] = u"Software\\HalvenorTest\\Watch";
constexpr char16_t kChild[] = u"Software\\HalvenorTest\\Watch\\Child";

// Windows keeps the test's keys between runs (POSIX: a new folder each test): a subkey left
// from the last run would not be new.
void RemoveTestKeys() {
#ifdef _WIN32
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\HalvenorTest");
#endif
}

class RegistryWatch : public testing::Test {
  public:
    RegistryWatch() {
        RemoveTestKeys();
        EXPECT_EQ(m_key.Create(registry::Hive::currentUser, kPath,
                               registry::kQueryValue | registry::kSetValue),
                  0u);
        EXPECT_EQ(m_child.Create(registry::Hive::currentUser, kChild,
                                 registry::kQueryValue | registry::kSetValue),
                  0u);
        Set(m_key, u"Kept", 1);
    }
    ~RegistryWatch() override {
        m_key.Close();
        m_child.Close();
        RemoveTestKeys();
    }

    static uint32_t Set(registry::Key& key, const char16_t* name, uint32_t value) {
        return key.Set(name, registry::kTypeDword, reinterpret_cast<const uint8_t*>(&value), 4);
    }

    TempDir m_dir;
    ScopedEnv m_config{u"XDG_CONFIG_HOME", m_dir.u16()};
    registry::Key m_key;
    registry::Key m_child;
    uint32_t m_writes = 100;
};

// Each change to the key's own values or its list of subkeys shows, and keeps showing until the
// watch is armed again; a quiet key and a subkey's own values do not.
TEST_F(RegistryWatch, ShowsEachChangeOfTheKeyUntilArmedAgain) {
    struct Row {
        const char* name;
        bool shows;
        std::function<void(RegistryWatch&)> change;
    };
    const Row rows[] = {
        {"a new value", true, [](RegistryWatch& t) { Set(t.m_key, u"Added", 7); }},
        {"a value set again", true, [](RegistryWatch& t) { Set(t.m_key, u"Kept", ++t.m_writes); }},
        {"a value deleted", true, [](RegistryWatch& t) { t.m_key.Delete(u"Kept"); }},
        {"a new subkey", true,
         [](RegistryWatch&) {
             registry::Key made;
             made.Create(registry::Hive::currentUser, u"Software\\HalvenorTest\\Watch\\Made",
                         registry::kQueryValue);
         }},
        {"a subkey's value", false,
         [](RegistryWatch& t) { Set(t.m_child, u"Inner", ++t.m_writes); }},
        {"nothing", false, [](RegistryWatch&) {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        registry::KeyWatch watch;
        ASSERT_TRUE(watch.Arm(registry::Hive::currentUser, kPath));
        EXPECT_FALSE(watch.Changed());
        row.change(*this);
        EXPECT_EQ(watch.Changed(), row.shows);
        EXPECT_EQ(watch.Changed(), row.shows) << "asked twice";
        ASSERT_TRUE(watch.Arm(registry::Hive::currentUser, kPath));
        EXPECT_FALSE(watch.Changed()) << "armed again";
        // A value written with the data it holds is no change to some systems.
        Set(m_key, u"Kept", ++m_writes);
        EXPECT_TRUE(watch.Changed()) << "and sees the next change";
    }
}

TEST_F(RegistryWatch, AWatchNotArmedOrClosedCannotTellAndSaysChanged) {
    registry::KeyWatch watch;
    EXPECT_TRUE(watch.Changed());
    ASSERT_TRUE(watch.Arm(registry::Hive::currentUser, kPath));
    EXPECT_FALSE(watch.Changed());
    watch.Close();
    EXPECT_TRUE(watch.Changed());
}

}  // namespace
