/*
 * Checks the remembered "hint shown" flag through the registry layer: the reader is tried against
 * values stored by hand, then the writer's result is read back raw. Each test starts and ends with
 * the value removed, so neither an earlier run nor test order can decide a result.
 */
#include <gmock/gmock.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/registry.h"
#include "runner/close_hint.h"

using namespace runner;

namespace reg = platform::registry;

namespace {

// On the real key (Windows: HKCU\Software\Halvenor; POSIX: the test's own registry folder).
class CloseHint : public testing::Test {
  protected:
    CloseHint() { Remove(); }
    ~CloseHint() override { Remove(); }

    static void Remove() {
        reg::Key key;
        key.Create(reg::Hive::currentUser, kCloseHintKey, reg::kSetValue);
        key.Delete(kCloseHintValue);
    }
    // An ASSERT here leaves just this helper, not the test that called it; the failure is still
    // recorded.
    static void Store(uint32_t type, std::vector<uint8_t> bytes) {
        reg::Key key;
        ASSERT_EQ(key.Create(reg::Hive::currentUser, kCloseHintKey, reg::kSetValue), 0u);
        ASSERT_EQ(key.Set(kCloseHintValue, type, bytes.data(), uint32_t(bytes.size())), 0u);
    }
};

// Type and content both count. The bytes 0, 0, 2, 0 are 131072 in little-endian order, so a reader
// that tested just the low byte, or compared with 1, would fail that row.
TEST_F(CloseHint, ReadsOnlyANonZeroDword) {
    struct Case {
        const char* what;
        std::optional<std::pair<uint32_t, std::vector<uint8_t>>> stored;
        bool shown;
    } cases[] = {
        {"missing", std::nullopt, false},
        {"1", std::make_pair(reg::kTypeDword, std::vector<uint8_t>{1, 0, 0, 0}), true},
        {"any other number", std::make_pair(reg::kTypeDword, std::vector<uint8_t>{0, 0, 2, 0}),
         true},
        {"0", std::make_pair(reg::kTypeDword, std::vector<uint8_t>{0, 0, 0, 0}), false},
        {"the text 1", std::make_pair(reg::kTypeString, std::vector<uint8_t>{'1', 0, 0, 0}), false},
        {"four binary bytes", std::make_pair(reg::kTypeBinary, std::vector<uint8_t>{1, 0, 0, 0}),
         false},
    };
    for (const Case& c : cases) {
        Remove();
        if (c.stored) Store(c.stored->first, c.stored->second);
        EXPECT_EQ(ReadCloseHintShown(), c.shown) << c.what;
    }
}

TEST_F(CloseHint, WritesADwordOfOne) {
    EXPECT_FALSE(ReadCloseHintShown());
    WriteCloseHintShown();
    EXPECT_TRUE(ReadCloseHintShown());
    // Reads past ReadCloseHintShown, which would also accept a number other than 1.
    reg::Key key;
    ASSERT_EQ(key.Open(reg::Hive::currentUser, kCloseHintKey, reg::kQueryValue), 0u);
    uint32_t type = 0, value = 0, size = sizeof(value);
    ASSERT_EQ(key.Query(kCloseHintValue, &type, reinterpret_cast<uint8_t*>(&value), &size), 0u);
    EXPECT_EQ(type, reg::kTypeDword);
    EXPECT_EQ(value, 1u);
}

}  // namespace
