// The runner as its own program runs it, with the real app library, except that it quits the
// moment the app has written its first diagnostic line: that line and the preference it changed
// are then still waiting for their batched writes.
#include <QApplication>

#include "runner/shell/runner_shell.h"
#include "runner/startup.h"

namespace {

runner::RunnerShell* g_shell = nullptr;
QtMessageHandler g_previous = nullptr;
bool g_quitAsked = false;

// The app's log handler passes every message on to the one it found, this one.
void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (!g_quitAsked && g_shell && text.startsWith(QStringLiteral("ZUMODIAG App 启动"))) {
        g_quitAsked = true;
        // As the tray's quit item does: the next turn of the loop, on the UI thread.
        QMetaObject::invokeMethod(
            qApp, [] { runner::QuitApplication(*g_shell); }, Qt::QueuedConnection);
    }
    if (g_previous) g_previous(type, context, text);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    QApplication application(argc, argv);
    g_previous = qInstallMessageHandler(onMessage);
    runner::RunnerShell shell({argv[1], {}, false});
    g_shell = &shell;
    return runner::RunnerMain({}, shell);
}
