#include <gmock/gmock.h>

#include "runner/log.h"
#include "support/capture_stderr.h"

using namespace runner;

namespace {

TEST(RunnerLog, WritesPrefixedLinesToStandardError) {
    EXPECT_EQ(CaptureStderr([] { LogLine(u""); }), "[halvenor] \n");
    EXPECT_EQ(CaptureStderr([] { LogLine(u"管道客户端已就绪:x"); }),
              "[halvenor] 管道客户端已就绪:x\n");
    EXPECT_EQ(CaptureStderr([] { ChannelLogLine(u"★规则集"); }), "[halvenor/vpn] ★规则集\n");
    // Nothing is held back or merged: the same line twice is written twice.
    EXPECT_EQ(CaptureStderr([] {
                  LogLine(u"a");
                  LogLine(u"a");
              }),
              "[halvenor] a\n[halvenor] a\n");
}

}  // namespace
