#include <gtest/gtest.h>

// A plant for the harness: a case that skips, which GoogleTest counts as passed. The program's
// entries expect tests/support/run_cases.sh to fail it (halvenor_expect_harness_report), as no
// leave for it is written in tests/support/allowed_skips.txt.

TEST(HarnessSkipPlant, SkipsWithoutLeave) {
    GTEST_SKIP() << "nothing was checked";
}
