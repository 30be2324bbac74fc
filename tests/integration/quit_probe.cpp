// The runner as its own program runs it, with the real app library, except that it quits the
// moment the app has written its first diagnostic line: that line and the preference it changed
// are then still waiting for their batched writes. With "installer-close" the quit is asked for
// as an installer's Restart Manager asks: the end-of-session message with the close-app flag,
// handed to the main window as the platform hands it.
#include <qpa/qwindowsysteminterface.h>
#include <QApplication>

#include <string_view>

#include "platform/session_end.h"
#include "runner/shell/runner_shell.h"
#include "runner/startup.h"

namespace {

runner::RunnerShell* g_shell = nullptr;
QtMessageHandler g_previous = nullptr;
bool g_quitAsked = false;
bool g_installerClose = false;

void InstallerClose() {
    platform::session_end::StandInMessage message{.goesAhead = true, .closeApp = true};
    const std::string_view type = platform::session_end::kStandInEventType;
    qintptr result = 0;
    QWindowSystemInterface::handleNativeEvent(
        g_shell->window()->windowHandle(),
        QByteArray(type.data(), static_cast<qsizetype>(type.size())), &message, &result);
}

// The app's log handler passes every message on to the one it found, this one.
void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (!g_quitAsked && g_shell && text.startsWith(QStringLiteral("ZUMODIAG App 启动"))) {
        g_quitAsked = true;
        // As the tray's quit item does: the next turn of the loop, on the UI thread.
        QMetaObject::invokeMethod(
            qApp,
            [] {
                if (g_installerClose) {
                    InstallerClose();
                } else {
                    runner::QuitApplication(*g_shell);
                }
            },
            Qt::QueuedConnection);
    }
    if (g_previous) g_previous(type, context, text);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    g_installerClose = argc > 2 && std::string_view(argv[2]) == "installer-close";
    QApplication application(argc, argv);
    g_previous = qInstallMessageHandler(onMessage);
    runner::RunnerShell shell({argv[1], {}, false});
    g_shell = &shell;
    return runner::RunnerMain({}, shell);
}
