// The my-plan and orders pages against the stand-in panel on loopback, each in a folder of its
// own.
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <memory>

#include "app/async/async.h"
#include "app/net/airport_gateway.h"
#include "app/pages/orders_page.h"
#include "app/pages/subscription_page.h"
#include "app/prefs/pref_store.h"
#include "app/prefs/store.h"
#include "app/services/vpn_controller.h"
#include "app/ui/glass_decor.h"
#include "app/ui/shell_chrome.h"
#include "app/ui/theme.h"
#include "app/ui/tokens.h"
#include "fixtures/stand_in_panel.h"
#include "tools/screenshot/shots.h"

namespace {

// 1,073,741,824 bytes. The 64-bit type matters: 200 * kGb is 214,748,364,800, far beyond a 32-bit
// int.
constexpr qint64 kGb = 1LL << 30;

// What the panel holds for the account; `unsynced`: as after a registration, the line list was
// never fetched; `stale`: the plan stored three days ago, the panel's subscription answer failing
// while the account information still comes; `failsLater`: a good load, then a refresh whose
// subscription answer fails.
enum class Account { withPlan, noPlan, noOrders, unsynced, stale, failsLater };

// Holds everything a page needs to run: folder, preferences, panel, stored sign-in and controller.
// It has to be complete before the page is built, and framed() makes it a child of the page so
// that both live equally long.
class Stage : public QObject {
  public:
    explicit Stage(Account account = Account::withPlan) {
        // The environment is set first, so code further down that looks up these folders gets the
        // temporary one.
        qputenv("XDG_CONFIG_HOME", m_dir.path().toUtf8());
        qputenv("XDG_DATA_HOME", m_dir.path().toUtf8());
        qputenv("XDG_CACHE_HOME", m_dir.path().toUtf8());
        qputenv("XDG_RUNTIME_DIR", m_dir.path().toUtf8());
        qputenv("HALVENOR_TEST", "1");
        // Replaces the process-wide store before anything is saved below; otherwise the sample
        // sign-in and lines would land in whichever store was active before.
        PrefStore::replaceInstance(std::make_unique<PrefStore>(m_dir.filePath("prefs.json")));
        // Seconds since the epoch. Sample times are offsets from it, so the pictures show the same
        // distances on any day.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // Upload and download add up to the used traffic: 12 + 126 = 138 of 200 GB, with 46 days
        // left.
        m_panel.setAccount(QJsonObject{{"plan_id", 2},
                                       {"u", 12 * kGb},
                                       {"d", 126 * kGb},
                                       {"transfer_enable", 200 * kGb},
                                       {"expired_at", now + 46 * 86400},
                                       {"plan", QJsonObject{{"id", 2}, {"name", "Pro 200 GB"}}}});
        if (account == Account::noPlan) {
            // As the panel sends an account that never bought: no plan, no expiry, no traffic.
            m_panel.setAccount(QJsonObject{{"plan_id", QJsonValue::Null},
                                           {"u", 0},
                                           {"d", 0},
                                           {"transfer_enable", 0},
                                           {"expired_at", QJsonValue::Null},
                                           {"plan", QJsonValue::Null}});
        }
        // Builds one order as the panel sends it; ago is the order's age in seconds, so 31 * 86400
        // gives an order made 31 days ago.
        auto order = [now](const char* tradeNo, int status, int amount, const char* plan,
                           qint64 ago) {
            return QJsonObject{{"trade_no", tradeNo},
                               {"plan_id", 2},
                               {"period", "month_price"},
                               {"status", status},
                               {"total_amount", amount},
                               {"created_at", now - ago},
                               {"plan", QJsonObject{{"id", 2}, {"name", plan}}}};
        };
        // Newest first: 600 seconds, then 31, 67 and 100 days old. Among them they carry the three
        // statuses that the orders picture shows.
        m_panel.setOrders({order("2025010900000012", 0, 2500, "Pro 200 GB", 600),
                           order("2024120900000007", 3, 2500, "Pro 200 GB", 31 * 86400),
                           order("2024110300000004", 2, 1200, "Standard 100 GB", 67 * 86400),
                           order("2024100100000001", 3, 1200, "Standard 100 GB", 100 * 86400)});
        if (account == Account::noOrders) m_panel.setOrders({});
        // The stored session differs from the panel's account, 96 GB used against 138 and 49 days
        // left against 46, so the picture tells which source the page has used.
        if (account == Account::stale) {
            AirportSession stored;
            stored.planName = QStringLiteral("Pro 200 GB");
            stored.used = 96 * kGb;
            stored.total = 200 * kGb;
            stored.expiredAt = now + 49 * 86400;
            stored.planId = 2;
            stored.planIdKnown = true;
            Store::saveSession(stored.toJson());
            // The time is kept in milliseconds, hence the factor 1000 after taking off 3 * 86400 =
            // 259,200 seconds. It is written after saveSession, so nothing saved there can replace
            // it.
            PrefStore::instance().setInt(QStringLiteral("airport_session_at"),
                                         (now - 3 * 86400) * 1000);
            StandInPanel::Script down;
            down.status = 500;
            // Only this path answers with 500; the account information is still served normally.
            m_panel.script(QStringLiteral("/api/v1/user/getSubscribe"), down);
        }
        AirportGateway::instance().setBases(m_panel.baseUrls());
        Store::saveAuth(m_panel.authToken(), QStringLiteral("user@example.org"));
        // For the unsynced account nothing is saved, and as the preferences file is new, the
        // controller finds no lines.
        if (account != Account::unsynced) {
            Store::saveNodes(
                {{QStringLiteral("日本 东京 01"), QStringLiteral("trojan://s@jp.example:443")},
                 {QStringLiteral("香港 02"), QStringLiteral("trojan://s@hk.example:443")},
                 {QStringLiteral("美国 03"), QStringLiteral("trojan://s@us.example:443")}});
        }
        config.apiBaseUrls = m_panel.baseUrls();
        config.appName = QStringLiteral("Halvenor");
        config.airportName = QStringLiteral("Halvenor Cloud");
        VpnControllerOptions options;
        // An empty list leaves the controller no address to ask for its clock check.
        options.clockCheckAddresses = {};
        controller = std::make_unique<VpnController>(config, options);
        // Comes last because the sign-in, the lines and the panel's address must all be in place
        // when the controller starts.
        controller->start();  // reads the stored line list
    }
    ~Stage() override {
        // The controller goes first, while the preferences and the panel still exist. Left to
        // member destruction, it would outlive the store that the next line removes.
        controller.reset();
        PrefStore::replaceInstance(nullptr);
    }

    // The panel's subscription answer fails from now on.
    void failSubscription() {
        // Must be called after the first load has finished; called earlier, it would give the same
        // failure as the stale account.
        StandInPanel::Script down;
        down.status = 500;
        m_panel.script(QStringLiteral("/api/v1/user/getSubscribe"), down);
    }

    BrandConfig config;
    std::unique_ptr<VpnController> controller;

  private:
    // Declared before the panel, so the folder is removed only after the panel has been destroyed.
    QTemporaryDir m_dir;
    StandInPanel m_panel;
};

// Runs the event loop until ready() is true or 9 seconds have passed. A timeout is not reported:
// the caller goes on and the picture shows whatever state was reached.
template <class Ready>
void waitFor(Ready ready) {
    QElapsedTimer timer;
    timer.start();
    while (!ready() && timer.elapsed() < 9000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // A few more rounds, so that layout and repaint events caused by the last change are handled
    // before the picture.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// As in the shell: the side rail from 760 px, else the bottom bar over the page.
QWidget* framed(const QSize& size, Stage* stage, QWidget* content) {
    auto* page = new AuroraBackground(nullptr);
    // The flag selects the bottom bar: a width of 759 gives true, 760 gives false and so the side
    // rail.
    auto* chrome = new ShellChrome(nullptr, size.width() < 760);
    page->layout()->addWidget(chrome);
    // From here the page owns the stage, so callers need not delete it.
    stage->setParent(page);
    chrome->layout()->addWidget(content);
    page->resize(size);
    page->show();
    theme::apply(page, theme::appTheme(tokens::color(tokens::kBrandBlue)));
    return page;
}

QWidget* myPlan(const QSize& size, Account account) {
    auto* stage = new Stage(account);
    SubscriptionPageArgs args;
    args.config = stage->config;
    // A plain pointer into the stage, which stays valid because the stage lives as long as the
    // page.
    args.controller = stage->controller.get();
    // The callbacks do nothing and finish at once, as the picture needs the entries but not what
    // they open.
    args.onUpdateSubscription = []() -> QCoro::Task<> { co_return; };
    args.onRenew = [](qint64, ToastFn) -> QCoro::Task<> { co_return; };
    args.onOpenPlans = [] {};
    args.onOpenOrders = [] {};
    auto* view = new SubscriptionPage(std::move(args));
    QWidget* page = framed(size, stage, view);
    // Both conditions are needed: loading() alone could also be false before a load has begun,
    // while no account information is there yet.
    waitFor([&] { return !view->state()->loading() && view->state()->userInfo().has_value(); });
    // The order makes the case: a good load first, then the failing answer, then the refresh. The
    // toast is the sign that the refresh has come to its end.
    if (account == Account::failsLater) {
        stage->failSubscription();
        spawn(view->state()->manualRefresh());
        waitFor([&] { return view->state()->toaster()->current().has_value(); });
    }
    return page;
}

QWidget* orders(const QSize& size, Account account) {
    auto* stage = new Stage(account);
    auto* view = new OrdersPage;
    QWidget* page = framed(size, stage, view);
    // Waits for the loading flag alone, since an empty list is a proper result for the account
    // without orders.
    waitFor([&] { return !view->state()->loading(); });
    return page;
}

shots::Register plan{{"myplan", "My plan: a plan with traffic, sync, account and store entries",
                      [](const QSize& size) { return myPlan(size, Account::withPlan); }}};
shots::Register noPlan{{"myplan-none", "My plan for an account without a plan",
                        [](const QSize& size) { return myPlan(size, Account::noPlan); }}};
shots::Register unsynced{{"myplan-unsynced", "My plan before the first sync of the line list",
                          [](const QSize& size) { return myPlan(size, Account::unsynced); }}};
shots::Register stale{{"myplan-stale",
                       "My plan when the subscription answer fails: the stored plan and its age",
                       [](const QSize& size) { return myPlan(size, Account::stale); }}};
shots::Register failsLater{
    {"myplan-refresh-failed",
     "My plan after a good load and a refresh that failed: the plan's age, not up to date",
     [](const QSize& size) { return myPlan(size, Account::failsLater); }}};
// Uses the account with a plan because its stage keeps the four sample orders.
shots::Register orderList{{"orders", "Orders: pending, completed and cancelled orders",
                           [](const QSize& size) { return orders(size, Account::withPlan); }}};
shots::Register noOrders{{"orders-empty", "Orders for an account that has none",
                          [](const QSize& size) { return orders(size, Account::noOrders); }}};

}  // namespace
