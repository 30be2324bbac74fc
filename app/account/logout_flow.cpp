#include "app/account/logout_flow.h"

#include <QPointer>
#include <QWidget>

#include "app/account/logout_dialogs.h"
#include "app/account/purchase_flow.h"
#include "app/async/async.h"
#include "app/diag/diag_log.h"
#include "app/net/airport_gateway.h"
#include "app/net/net_cookies.h"
#include "app/panel/v2board.h"
#include "app/prefs/store.h"
#include "app/services/support_bridge.h"
#include "app/services/vpn_bridge.h"
#include "app/services/vpn_controller.h"
#include "app/ui/glass_route.h"
#include "app/webview/web_data.h"

namespace logout_flow {

namespace {

// The fast way's core and proxy are down, polled until `deadline` on the monotonic clock.
QCoro::Task<bool> fastModeDown(int64_t deadline) {
    while (appClock().monotonicMs() < deadline) {
        const FastModeStatus status = co_await VpnBridge::fastModeStatus();
        if (!status.running) co_return true;
        co_await delay(kFastPollMs);
    }
    co_return false;
}

// Both ways down: the tunnel says "disconnected" and fast mode no longer runs.
QCoro::Task<bool> bothDown() {
    const int64_t deadline = appClock().monotonicMs() + kDownWaitMs;
    auto tun = VpnBridge::waitUntilDown();
    auto fast = fastModeDown(deadline);
    const bool tunDown = co_await std::move(tun);
    const bool fastDown = co_await std::move(fast);
    if (!tunDown || !fastDown) {
        DiagLog::add(QStringLiteral("退出登录: 等了 8 秒连接仍未确认断开,照常退出") +
                     (fastDown ? QString() : QStringLiteral("(快速模式仍在运行)")));
    }
    co_return tunDown&& fastDown;
}

// Sent, not awaited: with fast mode off the runner answers at once, and an enable still running
// on its lane must not hold the logout past the common wait.
QCoro::Task<> disableFastMode() {
    const FastModeResult result = co_await VpnBridge::fastModeDisable();
    if (!result.ok) DiagLog::add(QStringLiteral("退出登录: 关快速模式没成功 ") + result.code);
}

}  // namespace

void WaitingDialog::dismiss() {
    if (m_route && m_route->isActive()) m_route->remove();
}

bool WaitingDialog::shown() const {
    return m_route && m_route->isActive();
}

WaitingDialog pushWaiting(QWidget* context) {
    return WaitingDialog(glass::pushGlassDialog(
        context, [](glass::DialogRoute&) { return new DisconnectingDialog; }, false));
}

QCoro::Task<> runLogout(QWidget* context, std::function<void()> onDone, VpnController* controller) {
    QPointer<QWidget> screen(context);
    QPointer<VpnController> vpn(controller);
    const std::optional<QVariant> answer = co_await glass::showGlassDialog(
        context, [](glass::DialogRoute& route) { return logout_dialogs::confirm(route); });
    if (!screen || !answer || !answer->toBool()) co_return;
    auto out = signOut(screen, std::move(onDone), vpn);
    co_await std::move(out);
}

QCoro::Task<> signOut(QWidget* context, std::function<void()> onDone, VpnController* controller) {
    QPointer<VpnController> vpn(controller);
    // First of all, as the runner may end the process at any point without a last save: with the
    // token gone from the disk, the mark that deletes the account's web data is there too.
    web_data::markForWipe();
    // From here on the logout always completes: nothing of the old account may stay behind.
    WaitingDialog waiting = pushWaiting(context);
    if (vpn) {
        vpn->cancelAutoReconnect(true);
        vpn->markUserStopping();
    }
    spawn(disableFastMode());
    co_await VpnBridge::stop();
    auto wait = withTimeout(bothDown(), kDownWaitMs);
    const std::optional<bool> down = co_await std::move(wait);
    // The sign-in screen says so and can still turn it off; so can the tray.
    VpnBridge::setLeftOn(!down || !*down);
    AirportGateway::instance().reprobe();
    // The runner deletes fast mode's configuration as it handles the disable sent above.
    if (!VpnController::removeUrlTestFiles())
        DiagLog::add(QStringLiteral("退出登录: 测速配置文件删不掉"));
    co_await SupportBridge::reset();
    auto forget = web_data::forgetLive();
    co_await std::move(forget);
    Store::clearAuth();
    net_client::forgetCookies();
    AirportGateway::instance().sessionEndedSignal().clear();
    V2Board::forgetOrders();
    PurchaseFlow::forgetPendingTrade();
    DiagLog::add(QStringLiteral("退出登录: 账号资料已清"));
    waiting.dismiss();
    if (onDone) onDone();
}

}  // namespace logout_flow
