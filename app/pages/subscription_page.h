#pragma once

#include <QCoro/QCoroTask>

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/account/toast_fn.h"
#include "app/async/answer_order.h"
#include "app/async/async.h"
#include "app/brand_config.h"
#include "app/panel/airport_session.h"
#include "app/panel/v2board_model.h"
#include "app/ui/toast.h"

class PullToRefresh;
class QAbstractButton;
class QScrollArea;
class QVBoxLayout;
class VpnController;

struct SubscriptionPageArgs {
    BrandConfig config;
    // Connects the shell's tab-entry tick to `onTick` for as long as `receiver` lives.
    std::function<void(QObject* receiver, std::function<void()> onTick)> refreshTick;
    QPointer<VpnController> controller;
    // Panel mode only: the home screen's subscription update.
    std::function<QCoro::Task<>()> onUpdateSubscription;
    std::function<QCoro::Task<>(qint64 planId, ToastFn notify)> onRenew;
    std::function<void()> onOpenPlans;
    std::function<void()> onOpenOrders;
};

// The my-plan tab: the account's plan, traffic and expiry, the line list's last sync, renewal
// and the way to the plan store and the orders. It refreshes the panel data itself, on opening,
// on re-entry (at most every 30 s), on its refresh button and on a pull.
class SubscriptionPageState : public QWidget {
    Q_OBJECT
  public:
    explicit SubscriptionPageState(SubscriptionPageArgs args, QWidget* parent = nullptr);
    ~SubscriptionPageState() override;

    static constexpr int64_t kAutoRefreshMinGapMs = 30 * 1000;
    static constexpr int64_t kUserInfoCapMs = 25 * 1000;
    static constexpr qreal kWarnRatio = 0.9;

    // True when the session was fetched: the user information alone leaves the plan, traffic and
    // expiry as stored. Loads share one run, but a foreground call does not settle for a
    // background run that refreshed nothing.
    QCoro::Task<bool> load(bool background = false);
    std::shared_ptr<SharedResult<bool>> startLoad(bool background);
    QCoro::Task<bool> loadOnce(bool background);
    void autoRefresh();
    void onTick();
    void loadNodesAt();
    QCoro::Task<> manualRefresh();
    QCoro::Task<> renew();
    QCoro::Task<> updateSub();
    void toast(const LocText& text, bool error = false, bool success = false);

    // Derived values.
    std::optional<qint64> planId() const;
    QString displayEmail() const;
    static qreal usageRatio(const AirportSession& session);

    const std::optional<UserInfo>& userInfo() const { return m_userInfo; }
    const std::optional<AirportSession>& session() const { return m_session; }
    // The last load that ended fetched the session shown: its figures are the panel's now.
    bool sessionFetched() const { return m_sessionFetched; }
    bool loading() const { return m_loading; }
    bool renewing() const { return m_renewing; }
    int64_t nodesUpdatedAt() const { return m_nodesUpdatedAt; }
    bool loadInFlight() const { return m_inFlight != nullptr; }
    ToastController* toaster() const { return m_toaster.get(); }
    ToastOverlay* toastOverlay() const { return m_toastOverlay; }
    PullToRefresh* pull() const { return m_pull; }
    QScrollArea* scrollArea() const { return m_scroll; }

    static constexpr int kWideFrom = 640;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void rebuild();
    QWidget* header(bool wide);
    QAbstractButton* refreshButton();
    QWidget* trafficCard();
    QWidget* syncCard();
    QWidget* accountCard();
    QWidget* storeEntries();
    void syncUpdateButton();

    SubscriptionPageArgs m_args;
    std::optional<UserInfo> m_userInfo;
    std::optional<AirportSession> m_session;
    bool m_sessionFetched = false;
    std::optional<QDateTime> m_sessionAt;  // when the shown session was fetched, if known
    QString m_email;
    bool m_loading = false;
    AnswerOrder m_answers;
    bool m_renewing = false;
    int64_t m_nodesUpdatedAt = 0;
    std::optional<int64_t> m_lastAutoRefreshMs;  // monotonic: a wall clock set back holds none off
    std::shared_ptr<SharedResult<bool>> m_inFlight;
    bool m_inFlightBackground = false;
    std::unique_ptr<ToastController> m_toaster;
    ToastOverlay* m_toastOverlay = nullptr;

    QScrollArea* m_scroll;
    PullToRefresh* m_pull;
    QPointer<QWidget> m_content;
    QPointer<QAbstractButton> m_updateButton;
    bool m_builtWide = false;
};

// The page as the shell holds it.
class SubscriptionPage : public QWidget {
    Q_OBJECT
  public:
    explicit SubscriptionPage(SubscriptionPageArgs args, QWidget* parent = nullptr);
    SubscriptionPageState* state() const { return m_state; }

  private:
    SubscriptionPageState* m_state;
};
