#pragma once

// A screen for the account flows on the real road: the stand-in panel behind the app's gateway,
// a shown window whose dialogs and sheets the tests answer by object name, the page's toasts
// recorded, and the platform's address handlers caught so that nothing leaves the machine.

#include <QAbstractButton>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>
#include <QUrl>

#include <memory>

#include "app/account/purchase_flow.h"
#include "app/l10n/loc.h"
#include "app/ui/glass_route.h"
#include "support/event_wait.h"
#include "tests/app/panel/panel_fixture.h"

// Stands in for the browser and the payment apps: takes every address the app hands out.
class UrlCatcher : public QObject {
    Q_OBJECT
  public slots:
    void open(const QUrl& url) { opened << url.toString(QUrl::FullyEncoded); }

  public:
    QStringList opened;
};

// Counts the routes opened over a window: each adds its barrier as a child.
class RouteCounter : public QObject {
    Q_OBJECT
  public:
    int opened = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ChildAdded &&
            static_cast<QChildEvent*>(event)->child()->isWidgetType()) {
            ++opened;
        }
        return false;
    }
};

namespace flow_test {

inline const QStringList kCaughtSchemes = {"http",   "https", "alipays",    "alipay",
                                           "weixin", "file",  "ms-settings"};

class FlowTest : public panel_test::PanelTest {
  public:
    void SetUp() override {
        PanelTest::SetUp();
        loc::setCurrent(app_localizations::lookupAppLoc(*loc::localeFromTag("en")));
        for (const QString& scheme : kCaughtSchemes)
            QDesktopServices::setUrlHandler(scheme, &catcher, "open");
        PurchaseFlow::pendingTradeNo.reset();
        window = std::make_unique<QWidget>();
        window->resize(720, 560);
        window->installEventFilter(&routesOpened);
        window->show();
    }
    void TearDown() override {
        window.reset();
        for (const QString& scheme : kCaughtSchemes) QDesktopServices::unsetUrlHandler(scheme);
        loc::setCurrent(app_localizations::lookupAppLoc(*loc::localeFromTag("zh")));
        PurchaseFlow::pendingTradeNo.reset();
        PanelTest::TearDown();
    }

    ToastFn toast() {
        return [this](const QString& text, bool error, bool success) {
            toasts << QStringLiteral("%1: %2").arg(error     ? "error"
                                                   : success ? "success"
                                                             : "info",
                                                   text);
        };
    }
    static QString info(const QString& t) { return "info: " + t; }
    static QString error(const QString& t) { return "error: " + t; }
    static QString success(const QString& t) { return "success: " + t; }

    void start(QCoro::Task<> flow) { keep(panel_test::finished(std::move(flow)), &ended); }
    bool endsSoon(int ms = 10000) {
        return QTest::qWaitFor([&] { return ended.has_value(); }, ms);
    }

    // The widget named `name` on the route on top, once one shows it.
    template <class T = QWidget>
    T* waitFor(const QString& name, int ms = 10000) {
        T* found = nullptr;
        const bool came = QTest::qWaitFor(
            [&] {
                found = topChild<T>(name);
                return found != nullptr;
            },
            ms);
        return came ? found : nullptr;
    }
    template <class T = QWidget>
    T* topChild(const QString& name) const {
        const auto routes = glass::openRoutes(window.get());
        if (routes.empty() || !routes.back()->barrier()) return nullptr;
        return routes.back()->barrier()->findChild<T*>(name);
    }
    // Clicks the named control once it is on top; false when it never came.
    bool click(const QString& name) {
        auto* button = waitFor<QAbstractButton>(name);
        if (!button) return false;
        QTest::mouseClick(button, Qt::LeftButton);
        return true;
    }
    // Escape on the route on top, as the user dismisses it.
    bool dismissTop() {
        const auto routes = glass::openRoutes(window.get());
        if (routes.empty()) return false;
        QTest::keyClick(routes.back()->barrier(), Qt::Key_Escape);
        return true;
    }
    bool noRoutesSoon() {
        return QTest::qWaitFor([&] { return glass::openRoutes(window.get()).empty(); },
                               kEventWaitMs);
    }

    // Moves the app clock once the flow sits in a wait on it.
    bool advanceWhenWaiting(int64_t ms) {
        if (!QTest::qWaitFor([&] { return clock.pendingTimers() > 0; })) return false;
        clock.advance(ms);
        return true;
    }

    // Moves the app clock in small steps, letting replies in between, until `done`.
    template <class Pred>
    bool advanceUntil(Pred done, int64_t stepMs = 100, int64_t maxMs = 30000) {
        for (int64_t moved = 0; moved <= maxMs; moved += stepMs) {
            if (done()) return true;
            clock.advance(stepMs);
            QTest::qWait(5);
        }
        return done();
    }

    const AppLoc& l() const { return loc::L(); }

    UrlCatcher catcher;
    RouteCounter routesOpened;
    std::unique_ptr<QWidget> window;
    QStringList toasts;
    std::optional<bool> ended;
};

}  // namespace flow_test
