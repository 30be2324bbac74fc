#include <gmock/gmock.h>

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "runner/env_util.h"
#include "runner/log.h"
#include "support/temp_dir.h"

using namespace runner;

namespace {

TEST(RunnerFoldersWin, MakeDirsClimbsOnlyAtBackslashes) {
    TempDir dir;
    std::u16string base = dir.u16();
    for (auto& c : base) {
        if (c == u'\\') c = u'/';
    }
    // "x" is missing and forward slashes are not climbed, so "y" cannot be made.
    EXPECT_FALSE(MakeDirs(base + u"/x/y"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "x"));
    EXPECT_TRUE(MakeDirs(dir.u16() + u"\\x\\y"));
}

TEST(RunnerFoldersWin, MakeDirsDoesNotClimbAboveTheDrive) {
    // The drive root exists, so "C:\" ends the climb; an existing folder needs no creation.
    EXPECT_TRUE(MakeDirs(u"C:\\windows"));
}

TEST(RunnerLogWin, WritesPrefixedLinesToStandardError) {
    TempDir dir;
    std::string path = (dir.path() / "stderr.txt").string();
    fflush(stderr);
    int file = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
    int saved = _dup(2);
    _dup2(file, 2);
    LogLine(u"");
    ChannelLogLine(u"规则集 ready");
    fflush(stderr);
    _dup2(saved, 2);
    _close(saved);
    _close(file);
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "[halvenor] \n[halvenor/vpn] 规则集 ready\n");
}

}  // namespace
