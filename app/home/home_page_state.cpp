/*
 * Runs the connection screen: it creates or borrows the VPN controller, feeds the tray, and
 * carries out connecting, recovery from an empty server list, plan checks and clock correction.
 * onStart hooks up the controller, tray and timers; onStop undoes this, and a stopped state cannot
 * be started again. Controller changes arrive in onControllerChanged, which updates the tray and
 * redraws the page. The longer jobs are coroutines during which the screen may go away, so they
 * check themselves again after an await before touching members. Flags such as m_recoveringNodes
 * and m_planCheckRunning keep a job from overlapping itself.
 */
#include "app/home/home_page_state.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QWidget>

#include <exception>
#include <memory>

#include "app/account/plan_alert_dialog.h"
#include "app/account/plan_format.h"
#include "app/async/async.h"
#include "app/diag/diag_log.h"
#include "app/home/home_widgets.h"
#include "app/home/update_dialog.h"
#include "app/l10n/loc.h"
#include "app/net/net_client.h"
#include "app/panel/notice_feed.h"
#include "app/panel/update_checker.h"
#include "app/panel/v2board.h"
#include "app/services/tray_bridge.h"
#include "app/services/vpn_bridge.h"
#include "app/ui/glass_busy.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/glass_route.h"

namespace {

// The update offer opens over the page, and only while the screen is shown.
class StateContext final : public UpdateChecker::Context {
  public:
    StateContext(QPointer<HomePageState> state, QPointer<QWidget> page)
        : m_state(std::move(state)), m_page(std::move(page)) {}
    bool shown() const override { return m_state && m_state->shown() && m_page; }
    QCoro::Task<> showDialog(QString version, QString url, QString note, bool forced) override {
        // Looks at the screen again, because the update check runs for a while between its start
        // and the offer.
        if (!shown()) co_return;
        auto dialog = update_dialog::showDialog(m_page, version, url, note, forced);
        co_await std::move(dialog);
    }

  private:
    QPointer<HomePageState> m_state;
    QPointer<QWidget> m_page;
};

}  // namespace

HomePageState::HomePageState(HomePageArgs args, QWidget* context)
    : m_args(std::move(args)), m_context(context) {}

HomePageState::~HomePageState() {
    onStop();
}

// True between onStart and onStop while both the page widget and the controller exist. Most entry
// points test it before they use m_c or open a dialog.
bool HomePageState::shown() const {
    return m_started && !m_stopped && m_context && m_c;
}

void HomePageState::setSubUrlField(QLineEdit* field) {
    m_subUrlField = field;
}

void HomePageState::onStart() {
    if (m_started) return;
    m_started = true;
    // Only a controller created here is started and later disposed; one passed in through the args
    // belongs to the caller and is merely listened to.
    m_ownsController = m_args.controller == nullptr;
    if (m_ownsController) {
        m_c = new VpnController(m_args.config, m_args.controllerOptions, this);
        m_c->setObjectName(QStringLiteral("vpnController"));
    } else {
        m_c = m_args.controller;
    }
    // Connected before start() so that changes signalled during the start already reach the tray
    // and the view.
    m_changedLink =
        connect(m_c.data(), &VpnController::changed, this, &HomePageState::onControllerChanged);
    if (m_ownsController) m_c->start();

    QPointer<HomePageState> self(this);
    if (m_args.registerUpdateSub) m_args.registerUpdateSub([self] { return updateAction(self); });

    // The tray's commands go through static functions that take a QPointer, so a command arriving
    // after this object is gone ends without effect.
    TrayBridge::attach(
        [self] { return toggleIfShown(self); }, [self](int index) { return pickLine(self, index); },
        [self](bool fast) {
            return pickWay(self, fast ? QStringLiteral("fast") : QStringLiteral("tun"));
        });
    pushTray();

    // Outside airport mode the setup ends here: no update check, no plan checks and no notice
    // feed.
    if (!m_c->airportMode()) return;
    if (qGuiApp) {
        m_lifecycleLink = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                                  &HomePageState::onLifecycleChange);
    }
    m_updateTimer.start(kUpdateCheckDelayMs, [self] {
        if (live(self)) self->startUpdateCheck();
    });
    armPlanHealth(kPlanHealthFirstMs);
    spawn(NoticeFeed::load());
}

void HomePageState::onStop() {
    if (!m_started || m_stopped) return;
    // Set before the teardown so that shown() is already false for whatever the steps below
    // trigger. m_started stays true, which is why a later onStart does nothing.
    m_stopped = true;
    m_planHealthTimer.stop();
    m_updateTimer.stop();
    disconnect(m_lifecycleLink);
    TrayBridge::detach();
    // The tray keeps nothing of this screen's account: no lines and none of its commands. A
    // connection the sign-out could not confirm down keeps the status the tray last showed.
    if (m_c) {
        // An empty status word leaves the tray's last status in place, used when the connection
        // may still be on. Otherwise the tray is told it is disconnected.
        const QString status = VpnBridge::leftOn() ? QString() : QStringLiteral("disconnected");
        spawn(TrayBridge::push(false, QStringList(), -1, status,
                               m_c->way() == QLatin1String("fast")));
    }
    // Cut before dispose(), so changes signalled during the disposal no longer come back into this
    // stopped state.
    disconnect(m_changedLink);
    if (m_ownsController && m_c) m_c->dispose();
    m_subUrlField = nullptr;
}

// Every state other than active pauses the controller's alive work, not just a hidden window.
// Coming back also starts an update check and a plan check; the plan check limits its own rate, so
// frequent switching does not mean frequent fetches.
void HomePageState::onLifecycleChange(Qt::ApplicationState state) {
    if (!shown() || !m_c->airportMode()) return;
    if (state == Qt::ApplicationActive) {
        startUpdateCheck();
        spawn(checkPlanHealth());
        m_c->resumeAlive();
    } else {
        m_c->pauseAlive();
    }
}

void HomePageState::startUpdateCheck() {
    // The context is shared with the running check and holds only QPointers, so it may outlive
    // this object and then reports itself as not shown.
    auto context = std::make_shared<StateContext>(QPointer<HomePageState>(this), m_context);
    spawn(UpdateChecker::check(std::move(context), m_args.config));
}

void HomePageState::onControllerChanged() {
    if (!m_c) return;
    pushTray();
    if (!m_clockRemeasured) {
        // Set before the coroutine starts: the clock is measured once per state, on the first
        // change, and further changes during the measurement do not start another.
        m_clockRemeasured = true;
        spawn(remeasureClock());
    }
    if (!shown()) return;
    // The text is compared first because setText moves the cursor to the end, which would disturb
    // typing on each controller change.
    if (!m_c->airportMode() && m_subUrlField && m_subUrlField->text() != m_c->subUrl())
        m_subUrlField->setText(m_c->subUrl());
    if (m_redraw) m_redraw();
}

// Sends the whole picture each time: line names, selected index, status and way. The names keep
// the order of nodes(), so the index a tray command sends back can be used on that list.
void HomePageState::pushTray() {
    if (!m_c) return;
    QStringList names;
    for (const ProxyNode& node : m_c->nodes()) names << node.name;
    // The tray's status word; "connected" while the proxy is not in effect would be untrue.
    const QString status = m_c->proxyNotInEffect() ? QStringLiteral("notInEffect") : m_c->status();
    spawn(TrayBridge::push(!names.isEmpty(), names, m_c->selected(), status,
                           m_c->way() == QLatin1String("fast")));
}

QCoro::Task<> HomePageState::toggleIfShown(QPointer<HomePageState> self) {
    if (!live(self)) co_return;
    auto run = self->toggle();
    co_await std::move(run);
}

QCoro::Task<> HomePageState::pickLine(QPointer<HomePageState> self, int index) {
    if (!live(self)) co_return;
    VpnController* c = self->m_c;
    // The tray may answer with an index from a list that has since become shorter.
    if (index < 0 || index >= c->nodes().size()) co_return;
    auto select = c->select(index, true);
    co_await std::move(select);
}

QCoro::Task<> HomePageState::pickWay(QPointer<HomePageState> self, QString way) {
    if (!live(self)) co_return;
    auto run = self->pickWinWay(way);
    co_await std::move(run);
}

QCoro::Task<> HomePageState::updateAction(QPointer<HomePageState> self) {
    // A tray or outside request is dropped silently while an update is blocked or already running,
    // as updateSubFromHome does for the button.
    if (!live(self) || self->subUpdateBlocked() || self->updateRunning()) co_return;
    auto run = self->updateSubscription([] {});
    co_await std::move(run);
}

bool HomePageState::subUpdateBlocked() const {
    return m_c && m_c->subUpdateBlocked();
}

bool HomePageState::updateRunning() const {
    // Loading nodes counts as an update too, so the two do not run side by side.
    return m_c && (m_c->refreshingSub() || m_c->loadNodesInFlight());
}

void HomePageState::updateSubFromHome() {
    if (!shown() || subUpdateBlocked() || updateRunning()) return;
    spawn(updateSubscription([] {}));
}

// ---- connect and disconnect

QCoro::Task<> HomePageState::toggle() {
    QPointer<HomePageState> self(this);
    if (!shown()) co_return;
    VpnController* c = m_c;
    const AppLoc& l = loc::L();
    if (c->status() == QLatin1String("disconnecting")) {
        c->setMessage(l.homeDisconnectingWait());
        co_return;
    }
    if (c->reconnecting()) {
        c->setMessage(l.homeSubReconnecting());
        co_return;
    }
    if (c->connected() || c->status() == QLatin1String("unreachable")) {
        auto stop = c->disconnect();
        co_await std::move(stop);
        co_return;
    }
    // Asked before the node list is looked at, so a user with a blocked plan gets that explanation
    // rather than a search for servers.
    auto recheck = c->planBlockForConnect();
    std::optional<PlanStatus> blocked = co_await std::move(recheck);
    if (!live(self)) co_return;
    if (blocked) {
        auto explain = PlanAlertDialog::showBlocked(m_context, m_args.onOpenPlans, *blocked);
        co_await std::move(explain);
        co_return;
    }
    if (c->nodes().isEmpty()) {
        // On success recoverNoNodes(true) calls toggle again, which repeats the checks with the
        // new list.
        auto recover = recoverNoNodes(true);
        co_await std::move(recover);
        co_return;
    }
    auto run = connectAndReport();
    co_await std::move(run);
}

// Returns true only when connect() reports none of the three failures below. Each failure is
// explained to the user here, so a caller needs no dialog of its own.
QCoro::Task<bool> HomePageState::connectAndReport(bool fromReconnect) {
    QPointer<HomePageState> self(this);
    if (!shown()) co_return false;
    VpnController* c = m_c;
    auto connecting = c->connect();
    ConnectResult result = co_await std::move(connecting);
    // The result is dropped if the screen went away meanwhile, since there is no place left to
    // show a dialog.
    if (!live(self)) co_return false;
    const AppLoc& l = loc::L();
    if (auto* failed = std::get_if<ConnectFailed>(&result)) {
        if (fromReconnect) {
            auto tell = tellUser(l.homeSubReconnectFailedTitle(),
                                 l.homeSubReconnectFailedBody(failed->text));
            co_await std::move(tell);
            co_return false;
        }
        const QString hint =
            c->way() == QLatin1String("fast") ? l.homeGrantHintWinFast() : l.homeGrantHintWinTun();
        // A native error is shown in its own words with a hint for the chosen way below it; other
        // errors are wrapped in the retry sentence.
        const QString body = failed->native ? failed->text + QStringLiteral("\n\n") + hint
                                            : l.homeConnectFailedRetry(failed->text);
        auto tell = tellUser(l.homeConnectFailedTitle(), body);
        co_await std::move(tell);
        co_return false;
    }
    if (auto* blocked = std::get_if<ConnectPlanBlocked>(&result)) {
        auto explain =
            PlanAlertDialog::showBlocked(m_context, m_args.onOpenPlans, blocked->planStatus);
        co_await std::move(explain);
        co_return false;
    }
    if (std::holds_alternative<ConnectNoNodes>(result)) {
        // toggle refuses to act while the controller is reconnecting. Recovery ends in toggle, so
        // without clearing the flag first it would load the servers and then only show the
        // reconnecting message.
        if (fromReconnect && c->reconnecting()) c->setReconnecting(false);
        auto recover = recoverNoNodes(true);
        co_await std::move(recover);
        co_return false;
    }
    co_return true;
}

// ---- an empty server list

bool HomePageState::sessionEnded() {
    return V2Board::endedSession().has_value();
}

// Loads the server list under a time cap behind a busy dialog, then picks one ending: go on to
// connect, open the server sheet, or explain why there are no servers. An ended session stops it
// without a word, both before and after the load.
QCoro::Task<> HomePageState::recoverNoNodes(bool thenConnect) {
    QPointer<HomePageState> self(this);
    if (!shown() || sessionEnded()) co_return;
    VpnController* c = m_c;
    const AppLoc& l = loc::L();
    // A second press during the load only repeats the hint, so there is one load and one busy
    // dialog at a time.
    if (m_recoveringNodes) {
        c->setMessage(l.homeLoadingServersHint());
        co_return;
    }
    if (!c->airportMode()) {
        c->setMessage(l.homeEnterSubUrlFirst());
        auto tell = tellUser(l.homeNoServersTitle(), l.homeNoServersBody());
        co_await std::move(tell);
        co_return;
    }
    m_recoveringNodes = true;
    const std::function<void()> closeBusy =
        showBusy(l.homeLoadingServersTitle(), l.homeLoadingServersHint());
    try {
        // The outcome of the wait is ignored, be it success, timeout or exception; what counts
        // afterwards is whether the controller has nodes.
        auto load = withTimeout(c->loadNodes(false, true), kRecoverCapMs);
        co_await std::move(load);
    } catch (...) {
        // The last step explains the outcome from the controller's error.
    }
    // Runs on every path and before the self check, because the closer does not depend on this
    // object and the busy dialog must not stay open.
    closeBusy();
    if (!self) co_return;
    // Cleared before the live check, so a return there cannot leave recovery locked, and before
    // toggle, which may need to come back here if the list turns out empty again.
    m_recoveringNodes = false;
    if (!live(self) || sessionEnded()) co_return;

    if (!c->nodes().isEmpty()) {
        c->setMessage(l.homeGotServers(c->nodes().size()));
        if (thenConnect) {
            auto again = toggle();
            co_await std::move(again);
        } else {
            openNodeSheet();
        }
        co_return;
    }
    c->setMessage(l.homeNoServersAvailable());
    // Only an empty answer allows a conclusion about the account. Any other error means the load
    // itself failed and gets the general failure text.
    if (c->nodeError() == NodeError::empty) {
        auto test = looksLikeNoPlan();
        const bool noPlan = co_await std::move(test);
        if (!live(self)) co_return;
        if (noPlan) {
            auto tell = tellNoPlan();
            co_await std::move(tell);
        } else {
            auto tell = tellUser(l.homeAccountNoServersTitle(), l.homeAccountNoServersBody());
            co_await std::move(tell);
        }
        co_return;
    }
    auto tell = tellUser(l.homeLoadServersFailedTitle(), l.homeLoadServersFailedBody());
    co_await std::move(tell);
}

// The stored session only raises the suspicion; a fresh fetch has to confirm it. A timeout (no
// value) and a failed fetch (false) both answer false, so the user gets the vaguer text instead of
// a wrong claim about the plan.
QCoro::Task<bool> HomePageState::looksLikeNoPlan() {
    QPointer<HomePageState> self(this);
    if (!shown()) co_return false;
    VpnController* c = m_c;
    if (!c->session() || !plan_format::planHasNone(*c->session())) co_return false;
    auto refresh = withTimeout(c->refreshSubscriptionNow(false), kNoPlanCapMs);
    const std::optional<bool> ok = co_await std::move(refresh);
    if (!live(self)) co_return false;
    // The session is read again here, since the refresh may have replaced or removed the one
    // tested above.
    if (ok && *ok) co_return c->session() && plan_format::planHasNone(*c->session());
    DiagLog::add(QStringLiteral("没套餐提示: 拉不到新数据,不下这个结论(改说那句含糊的)"));
    co_return false;
}

QCoro::Task<> HomePageState::tellNoPlan(std::optional<QString> body) {
    QPointer<HomePageState> self(this);
    if (!shown()) co_return;
    const AppLoc& l = loc::L();
    const bool withPlans = static_cast<bool>(m_args.onOpenPlans);
    // A caller's own body wins. Otherwise the text depends on whether there is a plans page to
    // send the user to.
    const QString text = body.value_or(withPlans ? l.homeNoPlanBody() : l.homeNoPlanBodyPlain());
    // The builder captures its texts by value and not this object, so it does not rely on the
    // state still being there.
    auto builder = [title = l.homeNoPlanTitle(), text, ok = l.ok(), store = l.homeNoPlanGoStore(),
                    withPlans](glass::DialogRoute& route) -> QWidget* {
        std::vector<glass::GlassDialogAction> actions;
        actions.push_back({ok, [&route] { route.close(false); }});
        if (withPlans) actions.push_back({store, [&route] { route.close(true); }, true});
        auto* dialog =
            new glass::GlassDialog(title, glass::GlassDialog::text(text), std::move(actions));
        dialog->setObjectName(QStringLiteral("noPlanDialog"));
        dialog->setActionNames({QStringLiteral("noPlanOk"), QStringLiteral("noPlanGoStore")});
        return dialog;
    };
    auto dialog = glass::showGlassDialog(m_context, builder);
    const std::optional<QVariant> answer = co_await std::move(dialog);
    if (!live(self)) co_return;
    // A dialog closed without an answer counts as a plain OK: the plans page opens only on the
    // store button.
    if (answer && answer->toBool() && m_args.onOpenPlans) m_args.onOpenPlans();
}

// ---- plan health

void HomePageState::armPlanHealth(int64_t ms) {
    QPointer<HomePageState> self(this);
    // Starts one check, not a repeating one. After a success nothing is armed, and later checks
    // come from the application becoming active.
    m_planHealthTimer.start(ms, [self] {
        if (self) spawn(self->checkPlanHealth());
    });
}

// Fetches fresh plan data and then shows an alert if the plan calls for one. It is started by the
// timer and by each return to the foreground, so a running check and two quiet periods hold it
// back: one since the last success, one since the last attempt.
QCoro::Task<> HomePageState::checkPlanHealth() {
    QPointer<HomePageState> self(this);
    if (!shown() || !m_c->airportMode() || m_planCheckRunning) co_return;
    const int64_t now = appClock().monotonicMs();
    if (m_lastPlanSuccessMs && now - *m_lastPlanSuccessMs < kPlanSuccessQuietMs) co_return;
    if (m_lastPlanAttemptMs && now - *m_lastPlanAttemptMs < kPlanAttemptQuietMs) co_return;
    m_planCheckRunning = true;
    // Stamped before the fetch, so failed attempts count as well. A retry passes the same gate and
    // fetches only if the quiet time since this stamp is over by then.
    m_lastPlanAttemptMs = now;
    bool ok = false;
    try {
        auto refresh = m_c->refreshSubscriptionNow();
        ok = co_await std::move(refresh);
    } catch (...) {
        // Released before rethrowing, as a flag left set would block later checks for the life of
        // this object.
        if (self) m_planCheckRunning = false;
        throw;
    }
    if (!self) co_return;
    if (!shown()) {
        m_planCheckRunning = false;
        co_return;
    }
    if (ok) {
        m_lastPlanSuccessMs = appClock().monotonicMs();
        m_planCheckRetries = 0;
        // The flag stays set while the alert is open, so a second check cannot put another alert
        // on top. The exception is kept until the flag is cleared, then passed on.
        std::exception_ptr error;
        try {
            auto alert = showPlanAlertIfAny();
            co_await std::move(alert);
        } catch (...) {
            error = std::current_exception();
        }
        if (self) m_planCheckRunning = false;
        if (error) std::rethrow_exception(error);
        co_return;
    }
    DiagLog::add(QStringLiteral("套餐提醒: 这次没拉到新数据,不拿旧数据下结论"));
    // The counter goes back to zero only on success. Once it reaches the limit, failures arm no
    // more timers, though a return to the foreground can still start a check.
    if (m_planCheckRetries < kPlanHealthMaxRetries) {
        ++m_planCheckRetries;
        m_planHealthTimer.stop();
        armPlanHealth(kPlanHealthRetryMs);
    }
    m_planCheckRunning = false;
}

QCoro::Task<> HomePageState::showPlanAlertIfAny() {
    if (!shown()) co_return;
    const std::optional<PlanStatus> status = m_c->planStatus();
    if (!status || status->alert == PlanAlert::none) co_return;
    auto dialog = PlanAlertDialog::maybeShow(m_context, m_args.onOpenPlans, *status);
    co_await std::move(dialog);
}

// ---- clock

QCoro::Task<> HomePageState::remeasureClock() {
    if (!m_c) co_return;
    auto measure = ClockCheck::measure(kClockCheckCapMs, m_c->clockCheckAddresses());
    const std::optional<int64_t> skew = co_await std::move(measure);
    // Without a trusted reading the earlier correction stays in force; it is not reset to zero.
    if (!skew) {
        DiagLog::add(QStringLiteral("时钟: 公共授时没能给出可信结论,保持上次结论"));
        co_return;
    }
    net_client::recordClockSkewFromCheck(*skew);
    // The skew is in seconds and the offset in milliseconds with the opposite sign: a clock 90
    // seconds slow has a skew of -90 and gives an offset of 90000, which moves it forward.
    const int64_t offset = -1000 * *skew;
    auto send = VpnBridge::setClockOffsetMs(offset);
    const bool taken = co_await std::move(send);
    if (taken) {
        DiagLog::add(
            QStringLiteral("时钟: 已把校正 %1ms 下发给内核(正数=把慢了的钟往前补)").arg(offset));
    } else {
        DiagLog::add(
            QStringLiteral(
                "时钟: ⚠️ 原生层没接 setClockOffsetMs,校正 %1ms 【没有】生效 "
                "—— 时间不准的机器上会整批连不上")
                .arg(offset));
    }
}

// ---- connect way, server sheet

QCoro::Task<> HomePageState::pickWinWay(QString way) {
    QPointer<HomePageState> self(this);
    // A second choice made while a switch is running is dropped, not queued.
    if (!shown() || m_switchingWay) co_return;
    m_switchingWay = true;
    std::optional<QString> error;
    try {
        // The controller gets toggling as a callback, bound to a QPointer, so it can ask for it
        // during the switch without knowing this class.
        auto change = m_c->setWinWay(way, [self] { return toggleIfShown(self); });
        error = co_await std::move(change);
    } catch (...) {
        // Without this reset one failed switch would block the choice of way for good.
        if (self) m_switchingWay = false;
        throw;
    }
    if (!self) co_return;
    m_switchingWay = false;
    // No error text means the switch went through, and the user is told nothing more.
    if (!shown() || !error) co_return;
    auto tell = tellUser(loc::L().homeSwitchWayFailedTitle(), *error);
    co_await std::move(tell);
}

void HomePageState::openNodeSheet() {
    // The page supplies the callback, so a request before it is set does nothing.
    if (shown() && m_openNodeSheet) m_openNodeSheet();
}

QCoro::Task<> HomePageState::runLatencyTest() {
    QPointer<HomePageState> self(this);
    if (!shown()) co_return;
    VpnController* c = m_c;
    // A reason from the controller means no test can run now; the user is shown that reason
    // instead.
    if (const std::optional<QString> reason = c->speedTestBlockedReason()) {
        auto tell = tellUser(loc::L().homeCannotTestNow(), *reason);
        co_await std::move(tell);
        co_return;
    }
    auto test = c->speedTest();
    co_await std::move(test);
    if (!live(self)) co_return;
    // Lines the running core does not contain were not measured. Their number is reported, so
    // missing results are not taken for dead lines.
    const int missing = c->linesNotInRunning();
    if (missing <= 0) co_return;
    auto tell =
        tellUser(loc::L().homeSpeedTestPartialTitle(), loc::L().vpnSpeedTestNextConn(missing));
    co_await std::move(tell);
}

// ---- dialogs

QCoro::Task<> HomePageState::tellUser(QString title, QString body) {
    if (!shown()) co_return;
    auto dialog = home_widgets::showInfoDialog(m_context, title, body, loc::L().ok());
    co_await std::move(dialog);
}

// Has three outcomes: true for the confirm button, false for OK, and no value when the screen is
// not shown or the dialog closes without an answer. Callers should not read a missing value as a
// refusal.
QCoro::Task<std::optional<bool>> HomePageState::askUser(QString title, QString body,
                                                        QString confirmLabel) {
    if (!shown()) co_return std::nullopt;
    auto builder = [title, body, confirmLabel, ok = loc::L().ok()](glass::DialogRoute& route) {
        std::vector<glass::GlassDialogAction> actions;
        actions.push_back({ok, [&route] { route.close(false); }});
        actions.push_back({confirmLabel, [&route] { route.close(true); }, true});
        auto* dialog =
            new glass::GlassDialog(title, glass::GlassDialog::text(body), std::move(actions));
        dialog->setObjectName(QStringLiteral("homeAskDialog"));
        dialog->setActionNames({QStringLiteral("homeAskOk"), QStringLiteral("homeAskConfirm")});
        return static_cast<QWidget*>(dialog);
    };
    auto dialog = glass::showGlassDialog(m_context, builder);
    const std::optional<QVariant> answer = co_await std::move(dialog);
    if (!answer) co_return std::nullopt;
    co_return answer->toBool();
}

// Returns the function that closes the dialog, and the caller must call it on every path. When the
// screen is not shown the function is an empty one, so callers need no special case.
std::function<void()> HomePageState::showBusy(QString title, QString hint) {
    if (!shown()) return [] {};
    std::shared_ptr<glass::DialogRoute> route = glass::pushGlassDialog(
        m_context,
        [title, hint](glass::DialogRoute&) -> QWidget* {
            auto* dialog = new glass::GlassDialog(title, glass::busyRow(hint));
            dialog->setObjectName(QStringLiteral("homeBusyDialog"));
            return dialog;
        },
        false);
    // The closer does not keep the route alive. Calling it twice, or after the dialog has gone,
    // does nothing.
    std::weak_ptr<glass::DialogRoute> weak = route;
    return [weak] {
        if (auto open = weak.lock(); open && open->isActive()) open->remove();
    };
}
