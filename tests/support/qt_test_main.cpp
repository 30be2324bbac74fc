#include <QApplication>

#include <gmock/gmock.h>

#include "support/test_environment.h"

// Widget and integration tests run offscreen unless a display is asked for explicitly.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleMock(&argc, argv);
    testing::AddGlobalTestEnvironment(new IsolatedUserFolders);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
