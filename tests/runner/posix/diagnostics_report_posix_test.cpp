/*
 * Checks the system line that WindowsVersionText builds from three registry values. Put and Remove
 * change the values under one key, and each expectation reads what the steps before it left there,
 * so the order of the steps matters. The test ends by removing all three values, which also covers
 * the line with nothing to read.
 */
#include <gmock/gmock.h>

#include <string>

#include "platform/registry.h"
#include "runner/diagnostics_report.h"

using namespace runner;

namespace reg = platform::registry;

namespace {

constexpr char16_t kVersionKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// A failed ASSERT here leaves only Put, not the calling test.
void Put(const char16_t* name, uint32_t type, const std::u16string& text) {
    reg::Key key;
    ASSERT_EQ(key.Create(reg::Hive::localMachine, kVersionKey, reg::kSetValue), 0u);
    ASSERT_EQ(key.Set(name, type, reinterpret_cast<const uint8_t*>(text.c_str()),
                      uint32_t((text.size() + 1) * 2)),
              0u);
}

void Remove(const char16_t* name) {
    reg::Key key;
    key.Create(reg::Hive::localMachine, kVersionKey, reg::kSetValue);
    key.Delete(name);
}

// The system line from the machine file that stands in for the machine's registry.
TEST(DiagnosticsReportPosix, SystemLineReadsThreeTexts) {
    Put(u"ProductName", reg::kTypeString, u"Windows 10 Pro");
    Put(u"DisplayVersion", reg::kTypeString, u"22H2");
    Put(u"CurrentBuild", reg::kTypeString, u"19045");
    EXPECT_EQ(WindowsVersionText(), "Windows 10 Pro 22H2 (内部版本 19045)");

    Remove(u"DisplayVersion");
    EXPECT_EQ(WindowsVersionText(), "Windows 10 Pro  (内部版本 19045)") << "two spaces";

    // Only REG_SZ, and only what fits 512 bytes with its terminator.
    Put(u"DisplayVersion", reg::kTypeExpandString, u"22H2");
    // 255 characters and the terminator take exactly 512 bytes; 256 take 514 and read as empty.
    Put(u"CurrentBuild", reg::kTypeString, std::u16string(255, u'9'));
    EXPECT_EQ(WindowsVersionText(), "Windows 10 Pro  (内部版本 " + std::string(255, '9') + ")");
    Put(u"CurrentBuild", reg::kTypeString, std::u16string(256, u'9'));
    EXPECT_EQ(WindowsVersionText(), "Windows 10 Pro  (内部版本 )");

    Remove(u"ProductName");
    Remove(u"CurrentBuild");
    Remove(u"DisplayVersion");
    EXPECT_EQ(WindowsVersionText(), "  (内部版本 )");
}

}  // namespace
