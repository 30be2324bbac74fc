#include <gmock/gmock.h>

#include <QLabel>
#include <QTest>

#include "runner/shell/runner_shell.h"
#include "support/temp_dir.h"

namespace {

// The real runner shell with the real app library from the build's data folder.
TEST(RunnerStartup, TheAppAsksForTheVersionOverTheChannel) {
    RunnerShell shell({HALVENOR_TEST_DATA_DIR, {}, false});
    QString error;
    ASSERT_TRUE(shell.Start(&error)) << error.toStdString();
    EXPECT_TRUE(shell.window()->isVisible());
    EXPECT_TRUE(shell.window()->windowFlags().testFlag(Qt::FramelessWindowHint));

    auto* label = shell.window()->findChild<QLabel*>("appVersionLabel");
    ASSERT_NE(label, nullptr) << "the app mounted its view in the content area";
    EXPECT_TRUE(QTest::qWaitFor([&] { return label->text() == "1.7.2 (110)"; }, 5000))
        << label->text().toStdString();
}

TEST(RunnerStartup, StartsHiddenWhenAsked) {
    RunnerShell shell({HALVENOR_TEST_DATA_DIR, {"--tray"}, true});
    ASSERT_TRUE(shell.Start());
    EXPECT_FALSE(shell.window()->isVisible());
}

TEST(RunnerStartup, AMissingAppLibraryFailsWithAReason) {
    TempDir empty;
    RunnerShell shell({empty.path(), {}, false});
    QString error;
    EXPECT_FALSE(shell.Start(&error));
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace
