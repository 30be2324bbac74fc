#include <QApplication>

#include "runner/shell/runner_shell.h"

int main(int argc, char** argv) {
    // The app's embedded web pages share the window's graphics context.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    RunnerOptions options;
    options.data_dir =
        std::filesystem::path(QCoreApplication::applicationDirPath().toStdU16String()) / "data";
    for (int i = 1; i < argc; ++i) options.app_arguments.emplace_back(argv[i]);
    RunnerShell shell(std::move(options));
    if (!shell.Start()) return 1;
    return application.exec();
}
