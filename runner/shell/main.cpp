#include <QApplication>

#include <filesystem>

#include "platform/library_search.h"
#include "platform/process_info.h"
#include "runner/shell/runner_shell.h"
#include "runner/startup.h"

int main(int argc, char** argv) {
    // Before anything can map a library by its bare name.
    platform::library_search::RestrictLibrarySearch();
    const std::vector<std::string> arguments = runner::CommandLineArguments();
    runner::RunnerOptions options;
    options.data_dir =
        std::filesystem::path(platform::process_info::ExePath()).parent_path() / "data";
    // The restore-only run at sign-in needs nothing of the toolkit: no window, no display.
    if (runner::fastmode::HasRestoreSysproxySwitch(arguments)) {
        runner::RunnerShell shell(std::move(options));
        return runner::RunnerMain(arguments, shell);
    }
    // No shared GL context here: the app makes it when it first loads the web engine, so a run
    // without a web page never maps a GL driver.
    platform::process_info::ToolkitArguments toolkit(argc, argv);
    QApplication application(toolkit.argc(), toolkit.argv());
    options.load_app_early = true;
    runner::RunnerShell shell(std::move(options));
    return runner::RunnerMain(arguments, shell);
}
