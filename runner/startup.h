#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runner/fastmode/fast_mode.h"
#include "runner/fastmode/sysproxy_restore.h"

namespace runner {

// The runner's start-up and quit order. Every way out of the process puts the user's system proxy
// back, so the order is fixed here once and the shell only supplies the steps.

// The steps the order drives; the shell implements them with the real pieces.
class RunnerHost {
  public:
    virtual ~RunnerHost() = default;

    // Out of the process by the time it returns: the process may be ended right after.
    virtual void Log(std::u16string_view text) = 0;
    virtual std::u16string CurrentUserName() = 0;
    virtual bool IsProcessElevated() = 0;

    // The system proxy and fast mode, always with our own ports and evidence trust.
    virtual fastmode::ProxyOpResult RestoreSystemProxy() = 0;
    virtual void EmergencyProxyRestore() = 0;
    virtual fastmode::FastModeReply FastModeDisable() = 0;
    // The start-up repair failed: the app is told, and later polls try again.
    virtual void NoteStartupRepairFailed() = 0;
    // The system proxy, or a dial-up entry's, still names one of our ports: the address, else
    // empty.
    virtual std::string ProxyLeftOnUs() = 0;
    // Tells the user, before the process ends, that the system proxy still names `server`, where
    // nothing will answer, and how to turn it off; returns once they have seen it.
    virtual void ShowProxyLeftBehind(const std::string& server) = 0;

    // True when this process is the only instance (or that cannot be told).
    virtual bool ClaimSingleInstance() = 0;
    // Brings the running instance's window forward.
    virtual void ShowFirstInstance() = 0;
    // The core configurations an earlier run left behind go (ForgetLeftCoreConfigurations).
    virtual void ForgetLeftConfigurations() = 0;
    virtual void InstallCrashHandler() = 0;
    // Ctrl-C, SIGTERM and SIGHUP (POSIX) take the orderly way out once the loop runs.
    virtual void WatchQuitSignals() = 0;
    virtual void PrepareWebViewFolder() = 0;
    virtual void BuildHelperTransport() = 0;
    // The window object, before anything is on screen.
    virtual void PrepareWindow(bool startHidden, std::vector<std::string> engineArguments) = 0;
    virtual bool CreateTray() = 0;
    // A hidden start shows the window after all: without a tray icon nothing else would.
    virtual void ShowWindowAtStart() = 0;
    // The tray becomes visible to the helper's threads and the tray channel.
    virtual void PublishTray() = 0;
    // Withdrawn from the helper's threads first, then removed.
    virtual void DestroyTray() = 0;
    virtual bool CreateMainWindow() = 0;
    // Returns when the loop has been asked to quit.
    virtual void RunMessageLoop() = 0;
    virtual void HideWindow() = 0;
    // Cancels helper calls in flight and stops the helper client; safe to call twice.
    virtual void ShutdownHelper() = 0;
    virtual void PostQuit() = 0;
    // Ends the process at once; no destructors run.
    virtual void TerminateProcess(int code) = 0;
};

// True when one argument is exactly "--tray".
// The arguments after the program path, as UTF-8, read from the process's own command line (not
// from the toolkit, which removes the options it takes for itself).
std::vector<std::string> CommandLineArguments();
bool HasTraySwitch(const std::vector<std::string>& arguments);
// The arguments without every "--tray", in order; the app gets these.
std::vector<std::string> EngineArguments(const std::vector<std::string>& arguments);

// Runs the program. 0 after the restore-only run and in a second instance, 1 when the window
// cannot be created; a normal quit ends the process through TerminateProcess(0).
int RunnerMain(const std::vector<std::string>& arguments, RunnerHost& host);

// The one orderly way out: hide, restore the proxy, stop the helper, leave the loop.
void QuitApplication(RunnerHost& host);

// Deletes fast mode's and the latency test's core configurations, which hold every line's
// password and the control secret: a run that was killed, crashed or lost its power left them
// (its cores ended with it, in their job). Logs what it could not delete. Only the one instance
// does it, first: a second instance or the restore-only run would take them from under the
// running one.
void ForgetLeftCoreConfigurations(RunnerHost& host);

// "<folder>/Halvenor/WebView2" under the local data folder, created with any missing parents (a
// fresh home has no local data folder yet) and announced to the web view through
// WEBVIEW2_USER_DATA_FOLDER; logs what it did. Nothing without a local data folder.
void PrepareWebViewDataFolder(RunnerHost& host);

}  // namespace runner
