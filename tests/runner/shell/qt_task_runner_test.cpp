#include "runner/shell/qt_task_runner.h"

#include <gmock/gmock.h>

#include <QApplication>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "engine/messenger_hub.h"

namespace {

#ifndef _WIN32
// A message whose delivery is still queued when the application object goes: Qt's teardown
// destroys the task under its queue's lock, and the message's reply, dropped with it, answers
// "no reply" by posting. That answer is discarded; posting it there would wait on the same lock
// for ever. A hang ends the child by its alarm, which fails the case.
TEST(QtTaskRunner, AReplyDroppedWhileTheApplicationGoesIsDiscarded) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(30);
            // Outlives the application, as a hub kept by a library not yet unloaded does.
            auto* hub = new engine::MessengerHub(std::make_shared<runner::QtTaskRunner>());
            hub->AppEnd().Send("bridge/vpn", {1, 2, 3}, [](std::vector<uint8_t>) {});
            QCoreApplication::instance()->~QCoreApplication();
            std::fprintf(stderr, "the application is gone\n");
            std::fflush(stderr);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "the application is gone");
}
#endif

}  // namespace
