#include <gtest/gtest.h>

#include <cstdlib>

// A plant for the harness: a case that ends the process with status 0 while a failing case is
// still to come, as an exit(0) reached from the code under test would. The program's entries
// expect tests/support/run_cases.sh to report the early end (halvenor_expect_early_end); were
// the status taken for a pass, the failure below would go unseen.

TEST(HarnessPlant, AEndsTheProcessWithStatusZero) {
    std::_Exit(0);
}

TEST(HarnessPlant, ZFailsShouldItEverRun) {
    FAIL() << "the early end above did not happen";
}
