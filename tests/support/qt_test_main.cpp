#include <QApplication>

#include <gmock/gmock.h>

#include "platform/process_info.h"
#include "support/test_environment.h"

// Widget and integration tests run offscreen unless a display is asked for explicitly.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // No test reaches the public time servers: the clock check asks a closed local port unless a
    // test names its own stand-ins.
    qputenv("HALVENOR_CLOCK_PROBES", "http://127.0.0.1:9/");
    testing::InitGoogleMock(&argc, argv);
    testing::AddGlobalTestEnvironment(new IsolatedUserFolders);
    // As the program's main does: the web engine takes its switches from these.
    platform::process_info::ToolkitArguments toolkit(argc, argv);
    QApplication application(toolkit.argc(), toolkit.argv());
    return RUN_ALL_TESTS();
}
