#include <gmock/gmock.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "runner/log.h"
#include "support/temp_dir.h"

namespace {

// Runs `body` with standard error sent to a file and returns what it wrote.
template <class Fn>
std::string CaptureStderr(Fn body) {
    TempDir dir;
    std::string path = (dir.path() / "stderr.txt").string();
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int saved = dup(STDERR_FILENO);
    dup2(file, STDERR_FILENO);
    body();
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(file);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(RunnerLog, WritesPrefixedLinesToStandardError) {
    EXPECT_EQ(CaptureStderr([] { LogLine(u""); }), "[halvenor] \n");
    EXPECT_EQ(CaptureStderr([] { LogLine(u"管道客户端已就绪:x"); }), "[halvenor] 管道客户端已就绪:x\n");
    EXPECT_EQ(CaptureStderr([] { ChannelLogLine(u"★规则集"); }), "[halvenor/vpn] ★规则集\n");
    // Nothing is held back or merged: the same line twice is written twice.
    EXPECT_EQ(CaptureStderr([] {
                  LogLine(u"a");
                  LogLine(u"a");
              }),
              "[halvenor] a\n[halvenor] a\n");
}

}  // namespace
