#pragma once

#include <QCoro/QCoroTask>

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

#include "app/async/clock.h"
#include "app/brand_config.h"
#include "app/services/vpn_controller.h"

class QLineEdit;
class QWidget;

struct HomePageArgs {
    BrandConfig config;
    std::function<void()> onOpenPlans;  // optional
    // Null: plain mode, the state creates, starts and disposes its own controller.
    VpnController* controller = nullptr;
    // Receives the screen's subscription-update action once, at start; optional.
    std::function<void(std::function<QCoro::Task<>()>)> registerUpdateSub;
    std::function<void()> onOpenSubscription;  // optional
    // For a controller the state creates (clock probe addresses, assets).
    VpnControllerOptions controllerOptions;
};

// Everything the home screen does apart from drawing: the controller it observes, the tray's
// commands, the clock re-measure, the plan-health check, and every user action with its dialogs.
// Each flow goes on after a wait only while the screen is still shown, and otherwise ends without
// a word.
class HomePageState : public QObject {
    Q_OBJECT
  public:
    static constexpr int64_t kUpdateCheckDelayMs = 5000;
    static constexpr int64_t kPlanHealthFirstMs = 8000;
    static constexpr int64_t kPlanHealthRetryMs = 47000;
    static constexpr int kPlanHealthMaxRetries = 3;
    static constexpr int64_t kPlanSuccessQuietMs = 300000;
    static constexpr int64_t kPlanAttemptQuietMs = 45000;
    static constexpr int64_t kRecoverCapMs = 45000;
    static constexpr int64_t kNoPlanCapMs = 6000;
    static constexpr int64_t kClockCheckCapMs = 8000;

    // `context` is the page; dialogs open over it.
    HomePageState(HomePageArgs args, QWidget* context);
    ~HomePageState() override;

    void onStart();
    void onStop();
    bool shown() const;
    VpnController* controller() const { return m_c.data(); }
    bool ownsController() const { return m_ownsController; }
    void setRedraw(std::function<void()> redraw) { m_redraw = std::move(redraw); }
    void setSubUrlField(QLineEdit* field);
    void setOpenNodeSheet(std::function<void()> open) { m_openNodeSheet = std::move(open); }

    void onLifecycleChange(Qt::ApplicationState state);
    void onControllerChanged();
    void pushTray();

    QCoro::Task<> toggle();
    // True only when the connect started.
    QCoro::Task<bool> connectAndReport(bool fromReconnect = false);
    QCoro::Task<> recoverNoNodes(bool thenConnect = true);
    // The panel refused the stored token: the shell says so, and no dialog here may cover that.
    static bool sessionEnded();
    // True only when a fresh refresh confirms that the account has no plan.
    QCoro::Task<bool> looksLikeNoPlan();
    QCoro::Task<> tellNoPlan(std::optional<QString> body = std::nullopt);
    QCoro::Task<> checkPlanHealth();
    QCoro::Task<> showPlanAlertIfAny();
    QCoro::Task<> remeasureClock();
    QCoro::Task<> pickWinWay(QString way);
    void openNodeSheet();
    // The server sheet's latency test.
    QCoro::Task<> runLatencyTest();
    void updateSubFromHome();

    QCoro::Task<> tellUser(QString title, QString body);
    // True for the confirm label, false for OK, none when dismissed or no longer shown.
    QCoro::Task<std::optional<bool>> askUser(QString title, QString body, QString confirmLabel);
    // Removes exactly the dialog it opened, if that is still open.
    std::function<void()> showBusy(QString title, QString hint);

    // The subscription update and its explanations.
    bool subUpdateBlocked() const;
    QCoro::Task<> updateSubscription(std::function<void()> closeSheet);
    QCoro::Task<> afterSubUpdated(SubUpdateResult result);
    QCoro::Task<> reportSubFailed(SubUpdateResult result, bool wasUp,
                                  std::function<void()> closeSheet);
    // True when the user has been told something.
    QCoro::Task<bool> sayNoPlanOrVague(bool vagueIfUnsure = true);
    QCoro::Task<> subRetryAfterDisconnect(std::function<void()> closeSheet);
    // True when the old tunnel is confirmed down; `reconnecting` is then left set for the caller.
    QCoro::Task<bool> disconnectForReconnect(QString busyTitle, QString busyHint,
                                             QString failureTitle);

    bool recoveringNodes() const { return m_recoveringNodes; }
    bool planCheckRunning() const { return m_planCheckRunning; }
    int planCheckRetries() const { return m_planCheckRetries; }
    bool planHealthPending() const { return m_planHealthTimer.isActive(); }
    bool switchingWay() const { return m_switchingWay; }

  private:
    static bool live(const QPointer<HomePageState>& self) { return self && self->shown(); }
    static QCoro::Task<> toggleIfShown(QPointer<HomePageState> self);
    static QCoro::Task<> pickLine(QPointer<HomePageState> self, int index);
    static QCoro::Task<> pickWay(QPointer<HomePageState> self, QString way);
    static QCoro::Task<> updateAction(QPointer<HomePageState> self);
    bool updateRunning() const;
    void armPlanHealth(int64_t ms);
    void startUpdateCheck();

    HomePageArgs m_args;
    QPointer<QWidget> m_context;
    QPointer<VpnController> m_c;
    bool m_ownsController = false;
    bool m_started = false;
    bool m_stopped = false;
    QPointer<QLineEdit> m_subUrlField;
    std::function<void()> m_redraw;
    std::function<void()> m_openNodeSheet;
    QMetaObject::Connection m_changedLink;
    QMetaObject::Connection m_lifecycleLink;
    bool m_recoveringNodes = false;
    bool m_clockRemeasured = false;
    OneShotTimer m_planHealthTimer;
    OneShotTimer m_updateTimer;
    // On the monotonic clock, so that a wall clock set back cannot hold plan checks off.
    std::optional<int64_t> m_lastPlanSuccessMs;
    std::optional<int64_t> m_lastPlanAttemptMs;
    bool m_planCheckRunning = false;
    int m_planCheckRetries = 0;
    bool m_switchingWay = false;
};
