#include <gmock/gmock.h>

#include <poll.h>
#include <signal.h>

#include "platform/quit_signals.h"

namespace quit_signals = platform::quit_signals;

namespace {

bool Readable(int fd) {
    pollfd watch{fd, POLLIN, 0};
    return poll(&watch, 1, 0) == 1;
}

// The signals only leave a note in the pipe: the process lives on and reads it when it likes.
TEST(QuitSignals, EachSignalLeavesARequestAndNothingElse) {
    const int fd = quit_signals::Install();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(quit_signals::Install(), fd) << "installed once";
    EXPECT_FALSE(quit_signals::TakeRequests());

    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        ASSERT_EQ(raise(signal), 0);
        EXPECT_TRUE(Readable(fd));
        EXPECT_TRUE(quit_signals::TakeRequests());
        EXPECT_FALSE(Readable(fd));
        EXPECT_FALSE(quit_signals::TakeRequests());
    }
}

// Nobody reads while the quit is under way: a pipe that fills up must not block the handler.
TEST(QuitSignals, AFullPipeNeverBlocksTheHandler) {
    ASSERT_GE(quit_signals::Install(), 0);
    for (int i = 0; i < 70000; ++i) ASSERT_EQ(raise(SIGTERM), 0);
    EXPECT_TRUE(quit_signals::TakeRequests());
    EXPECT_FALSE(quit_signals::TakeRequests());
}

}  // namespace
