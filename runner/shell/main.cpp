#include <QApplication>
#include <QStringList>

#include "runner/shell/runner_shell.h"

int main(int argc, char** argv) {
    // The app's embedded web pages share the window's graphics context.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    RunnerOptions options;
    options.data_dir =
        std::filesystem::path(QCoreApplication::applicationDirPath().toStdU16String()) / "data";
    // Qt's own list is Unicode on every platform.
    std::vector<std::string> arguments;
    const QStringList all = QCoreApplication::arguments();
    for (qsizetype i = 1; i < all.size(); ++i) arguments.push_back(all[i].toStdString());
    RunnerShell shell(std::move(options));
    return RunnerMain(arguments, shell);
}
