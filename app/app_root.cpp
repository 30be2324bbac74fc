/*
 * Hands the bridge channels and the engine's messenger to the app, then launches the start
 * sequence as a task of its own. The destructor withdraws all three in reverse order, while the
 * channel members they point to still exist.
 */
#include "app/app_root.h"

#include "app/app_main.h"
#include "app/async/async.h"
#include "app/services/tray_bridge.h"
#include "app/services/vpn_bridge.h"
#include "app/ui/window_chrome.h"
#include "app/zumo_app.h"

namespace {
QCoro::Task<> runStart(app_main::StartOptions options) {
    co_await app_main::start(std::move(options));
}
}  // namespace

AppRoot::AppRoot(engine::Engine* engine, QWidget* contentArea)
    : QObject(contentArea),
      m_vpn(&engine->app_messenger(), "bridge/vpn"),
      m_tray(&engine->app_messenger(), "bridge/tray") {
    app_main::installErrorHooks();
    app_main::installQuitFlush();
    VpnBridge::attach(&m_vpn);
    TrayBridge::setChannel(&m_tray);
    WindowChrome::attach(&engine->app_messenger());
    app_main::StartOptions options;
    options.assets = &engine->assets();
    options.contentArea = contentArea;
    // Tasks begin running inside the call, so the hooks and channels above must already be in
    // place.
    spawn(runStart(std::move(options)));
}

AppRoot::~AppRoot() {
    WindowChrome::attach(nullptr);
    TrayBridge::setChannel(nullptr);
    VpnBridge::attach(nullptr);
}
