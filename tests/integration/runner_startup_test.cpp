#include <gmock/gmock.h>

#include <QLabel>
#include <QTest>

#include "runner/shell/runner_shell.h"
#include "support/temp_dir.h"

namespace {

// The real runner shell with the real app library from the build's data folder.
TEST(RunnerStartup, TheAppMountsItsRootViewInTheWindow) {
    RunnerShell shell({HALVENOR_TEST_DATA_DIR, {}, false});
    QString error;
    ASSERT_TRUE(shell.Start(&error)) << error.toStdString();
    EXPECT_TRUE(shell.window()->isVisible());
    EXPECT_TRUE(shell.window()->windowFlags().testFlag(Qt::FramelessWindowHint));

    // The app asked the runner for its version, read its brand configuration and mounted the
    // root view with the brand's title above the home route.
    QWidget* root = nullptr;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return (root = shell.window()->findChild<QWidget*>("zumoApp")); }, 10000));
    ASSERT_NE(root, nullptr);
    auto* title = root->findChild<QLabel*>("windowTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_FALSE(title->text().isEmpty());
    EXPECT_NE(root->findChild<QWidget*>("rootGate"), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return shell.window()->windowTitle() == title->toolTip() ||
               shell.window()->windowTitle() == title->text();
    }));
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
