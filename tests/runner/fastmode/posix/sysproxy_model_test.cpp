#include <gtest/gtest.h>

#include <filesystem>

#include "runner/fastmode/sysproxy_model.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

// The user's proxy settings over sequences of what the runner does and what happens around it
// (sysproxy_model.h says which properties hold after every step). Fixed seeds here; the fuzz mode
// runs the model over thousands more (fuzz/sysproxy_model_fuzz.cpp).

using namespace sysproxy_model;

namespace {

// Every registry value is written to disk and flushed: in memory, hundreds of sequences take
// seconds rather than minutes.
std::filesystem::path MemoryFolder() {
    std::error_code error;
    return std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm" : "";
}

class SysproxyModel : public testing::Test {
  protected:
    TempDir m_dir{MemoryFolder()};
    ScopedEnv m_config{u"XDG_CONFIG_HOME", m_dir.u16() + u"/config"};
    ScopedEnv m_local{platform::env::kLocalAppDataVar, m_dir.u16() + u"/local"};
};

Step S(Op op, uint8_t a = 0, uint8_t b = 0) {
    return {op, a, b};
}

// At the start the LAN is on a proxy of the user's, "Office" (entry 0) on 10.0.0.1:3128 and "Lab"
// (entry 2) on a PAC address.
TEST_F(SysproxyModel, SequencesThatOnceLostSettingsKeepThem) {
    constexpr uint8_t office = 0, homeVpn = 1;
    const struct {
        const char* name;
        std::vector<Step> steps;
    } rows[] = {
        {"a guard re-apply that fails gives back what each connection had",
         {S(Op::enable), S(Op::otherSetsLan, 3), S(Op::addEntry, homeVpn, 3),
          S(Op::entryUnwritable, homeVpn), S(Op::tick), S(Op::quit)}},
        {"an entry added while on is not \"Connected\" until it points at us",
         {S(Op::enable), S(Op::addEntry, homeVpn, 0), S(Op::tick), S(Op::quit)}},
        {"an entry another program set while on gets that setting back",
         {S(Op::enable), S(Op::otherSetsEntry, office, 3), S(Op::tick), S(Op::quit)}},
        {"an entry unread at a quit keeps its backup through the next enable",
         {S(Op::enable), S(Op::entryUnreadable, office), S(Op::quit), S(Op::enable),
          S(Op::entryReadable, office), S(Op::quit)}},
    };
    for (const auto& row : rows) EXPECT_EQ(RunSequence(row.steps), "") << row.name;
}

// Seeded sequences, dealt out to a few entries that run side by side and each stay short.
struct Seeds {
    uint64_t first, last;
};

void PrintTo(const Seeds& seeds, std::ostream* out) {
    *out << seeds.first << ".." << seeds.last;
}

class SysproxyModelSeeds : public SysproxyModel, public testing::WithParamInterface<Seeds> {};

TEST_P(SysproxyModelSeeds, RandomSequencesKeepTheUsersSettings) {
    for (uint64_t seed = GetParam().first; seed <= GetParam().last; ++seed) {
        const std::string broken = RunSequence(RandomSteps(seed, 28));
        ASSERT_EQ(broken, "") << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(First, SysproxyModelSeeds, testing::Values(Seeds{1, 40}));
INSTANTIATE_TEST_SUITE_P(Second, SysproxyModelSeeds, testing::Values(Seeds{41, 80}));
INSTANTIATE_TEST_SUITE_P(Third, SysproxyModelSeeds, testing::Values(Seeds{81, 120}));
INSTANTIATE_TEST_SUITE_P(Fourth, SysproxyModelSeeds, testing::Values(Seeds{121, 160}));
INSTANTIATE_TEST_SUITE_P(Fifth, SysproxyModelSeeds, testing::Values(Seeds{161, 200}));
INSTANTIATE_TEST_SUITE_P(Sixth, SysproxyModelSeeds, testing::Values(Seeds{201, 240}));

}  // namespace
