/*
 * Runs the program from launch to exit through the RunnerHost steps and keeps no state of its own.
 * RunnerMain takes one of three paths: a restore-only run, a second instance that hands over to
 * the first, or the full start, message loop and ExitSequence. QuitApplication is called while the
 * loop still runs and ends by asking it to quit, which brings control back to RunnerMain. On that
 * path the proxy restore and the helper shutdown run twice, so both must stand being repeated.
 */
#include "runner/startup.h"

#include <algorithm>

#include "platform/env.h"
#include "platform/errors.h"
#include "platform/folders.h"
#include "platform/process_info.h"
#include "runner/env_util.h"
#include "runner/fastmode/core_files.h"
#include "runner/text_util.h"

namespace runner {

namespace {

std::u16string CodeAndDetail(const std::string& code, const std::string& detail) {
    return Utf8ToWide(code) + u" " + Utf8ToWide(detail);
}

void LogIdentity(RunnerHost& host) {
    std::u16string user = host.CurrentUserName();
    host.Log(u"本次运行身份:" + (user.empty() ? u"(查不到)" : user) +
             (host.IsProcessElevated() ? u"(管理员身份)" : u"(普通身份)"));
}

// Runs after the loop has returned. The tray is withdrawn first, so the helper's threads have no
// icon to reach while the helper is being stopped.
void ExitSequence(RunnerHost& host) {
    host.DestroyTray();
    host.ShutdownHelper();
    fastmode::FastModeReply fast = host.FastModeDisable();
    host.Log(u"快速模式退出收尾:" + CodeAndDetail(fast.code, fast.detail));
    fastmode::ProxyOpResult restore = host.RestoreSystemProxy();
    host.Log(u"系统代理退出还原:" + CodeAndDetail(restore.code, restore.detail));
    if (!restore.ok) {
        // The line first: the emergency restore's watchdog may end the process, and nothing
        // after it would run. A logged line is already out of the process when Log returns.
        host.Log(
            u"★系统代理没能还原干净。用户自救办法:Windows 设置 → 网络和 Internet → 代理 → "
            u"把「使用代理服务器」关掉。(多半是组策略/安全软件挡住了我们写注册表)");
        host.EmergencyProxyRestore();
        // Every program that follows the proxy fails to connect once we are gone: the user is
        // told so, and how to turn it off, while the process still runs.
        const std::string left = host.ProxyLeftOnUs();
        // Asked only after the emergency attempt, so the user is not bothered when that attempt
        // cleared the setting.
        if (!left.empty()) host.ShowProxyLeftBehind(left);
    }
    // Has to stay last: it skips destructors, and RunnerMain's final return is reached only with a
    // host whose version of this call comes back.
    host.TerminateProcess(0);
}

}  // namespace

std::vector<std::string> CommandLineArguments() {
    std::vector<std::string> arguments;
    for (const std::u16string& argument : platform::process_info::CommandLineArguments()) {
        // An argument that is not valid UTF-16 becomes an empty entry, so the ones after it keep
        // their positions.
        arguments.push_back(StrictWideToUtf8(argument.c_str()));
    }
    return arguments;
}

bool HasTraySwitch(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), "--tray") != arguments.end();
}

std::vector<std::string> EngineArguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> out;
    // Only exact matches go: {"--tray", "a", "--tray=1"} gives {"a", "--tray=1"}.
    std::copy_if(arguments.begin(), arguments.end(), std::back_inserter(out),
                 [](const std::string& a) { return a != "--tray"; });
    return out;
}

int RunnerMain(const std::vector<std::string>& arguments, RunnerHost& host) {
    // Tested before the single-instance claim, so this run does its work beside a running instance
    // and never reaches the step that deletes core configurations.
    if (fastmode::HasRestoreSysproxySwitch(arguments)) {
        fastmode::ProxyOpResult r = host.RestoreSystemProxy();
        host.Log(u"登录时还原(RunOnce):" + CodeAndDetail(r.code, r.detail));
        return 0;
    }
    LogIdentity(host);
    if (!host.ClaimSingleInstance()) {
        host.ShowFirstInstance();
        return 0;
    }
    host.ForgetLeftConfigurations();
    host.InstallCrashHandler();
    host.WatchQuitSignals();
    host.PrepareWebViewFolder();
    // A run that was killed can have left the proxy pointing at us. A failed repair does not stop
    // the start; it is only passed on.
    fastmode::ProxyOpResult heal = host.RestoreSystemProxy();
    host.Log(u"系统代理启动自愈:" + CodeAndDetail(heal.code, heal.detail));
    if (!heal.ok) host.NoteStartupRepairFailed();

    host.BuildHelperTransport();
    const bool hidden = HasTraySwitch(arguments);
    host.PrepareWindow(hidden, EngineArguments(arguments));
    if (!host.CreateTray()) {
        host.Log(u"★托盘图标没建出来(关窗将直接退出)");
        // A hidden run without an icon would leave the program running with nothing to show it.
        if (hidden) {
            host.Log(u"托盘图标没建出来,这次 --tray 启动照样显示窗口");
            host.ShowWindowAtStart();
        }
    }
    // Also reached when CreateTray failed, because TrayContext::Create may have armed a retry that
    // adds the icon later.
    host.PublishTray();
    // The loop has not run yet, so only the tray and the helper are taken down here, and the
    // caller gets 1 through a normal return.
    if (!host.CreateMainWindow()) {
        host.DestroyTray();
        host.ShutdownHelper();
        return 1;
    }
    host.RunMessageLoop();
    ExitSequence(host);
    return 0;
}

void QuitApplication(RunnerHost& host) {
    host.HideWindow();
    // Restored while the helper still runs, so other programs are not sent to a port that has
    // stopped answering.
    fastmode::ProxyOpResult r = host.RestoreSystemProxy();
    host.Log(u"退出收尾·先还原系统代理:" + CodeAndDetail(r.code, r.detail));
    host.ShutdownHelper();
    host.PostQuit();
}

void ForgetLeftCoreConfigurations(RunnerHost& host) {
    // The list holds only the files that could not be deleted, so an empty one logs nothing.
    for (const auto& [path, error] : fastmode::RemoveLeftCoreConfigurations()) {
        host.Log(u"★上次运行留下的内核配置删不掉 " + path + u"(err=" +
                 Utf8ToWide(std::to_string(error)) + u")");
    }
}

void PrepareWebViewDataFolder(RunnerHost& host) {
    const std::u16string local = LocalAppDataDir();
    if (local.empty()) return;
    const std::u16string sep(1, platform::folders::kSeparator);
    const std::u16string folder = local + sep + u"Halvenor" + sep + u"WebView2";
    if (!MakeDirs(folder)) {
        host.Log(u"⚠️ 建不出内嵌浏览器数据目录 " + folder + u"(err=" +
                 Utf8ToWide(std::to_string(platform::errors::Last())) +
                 u")—— 不设 WEBVIEW2_USER_DATA_FOLDER,让它退回默认位置");
        return;
    }
    if (platform::env::Set(u"WEBVIEW2_USER_DATA_FOLDER", folder)) {
        host.Log(u"内嵌浏览器数据目录:" + folder);
    } else {
        host.Log(u"⚠️ 内嵌浏览器数据目录设不上(err=" +
                 Utf8ToWide(std::to_string(platform::errors::Last())) +
                 u")—— 它会退回到 exe 旁边,普通用户权限下可能起不来");
    }
}

}  // namespace runner
