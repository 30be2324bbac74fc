// The plan warnings over a shown window: once a day per kind in the real preference store, on
// the app's fake clock; which dialogs the user may dismiss; what each one says.
#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <memory>

#include "app/account/plan_alert_dialog.h"
#include "app/account/plan_format.h"
#include "app/diag/diag_log.h"
#include "app/l10n/loc.h"
#include "app/prefs/pref_store.h"
#include "app/prefs/store.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/glass_route.h"
#include "support/await_task.h"
#include "support/event_wait.h"
#include "support/fake_clock.h"
#include "support/scoped_prefs.h"

namespace {

constexpr qint64 kGb = 1LL << 30;
// 2025-03-01 12:00 UTC.
constexpr qint64 kExpiry = 1740830400;

// Makes the verdict by hand, so the dialogs are tested apart from the rules that judge a plan. The
// defaults are 9 of 10 GB used, which leaves the 1.0 GB the low-traffic text names, and 3 days
// left. With an untrusted clock daysLeft comes out empty whatever was passed.
PlanStatus verdict(PlanAlert alert, bool trusted, qint64 used = 9 * kGb, qint64 total = 10 * kGb,
                   std::optional<qint64> expiredAt = kExpiry, std::optional<qint64> daysLeft = 3) {
    PlanStatus s;
    s.alert = alert;
    s.clockTrusted = trusted;
    s.used = used;
    s.total = total;
    s.expiredAt = expiredAt;
    s.daysLeft = trusted ? daysLeft : std::nullopt;
    return s;
}

// warn() or blocked() starts a dialog without waiting for its end, dialog() waits until it is on
// top, closeWith() or escapeCloses() answers it, and the task's result then lands in an optional
// the test polls. The dialogs keep state outside the window, the day's mark in the store and the
// two showing flags, so a test closes each dialog and waits for its task before it moves on to the
// next case.
class PlanAlertDialogTest : public testing::Test {
  public:
    void SetUp() override {
        loc::setCurrent(app_localizations::lookupAppLoc(*loc::localeFromTag("en")));
        DiagLog::resetForTest();
        window = std::make_unique<QWidget>();
        window->resize(640, 520);
        window->show();
    }
    // The window goes first and the event loop turns once, while the clock and the preferences
    // still exist: they are members and are destroyed after TearDown.
    void TearDown() override {
        window.reset();
        QTest::qWait(1);
        loc::setCurrent(app_localizations::lookupAppLoc(*loc::localeFromTag("zh")));
    }

    // The reset is needed because the waits look at has_value(): a result from an earlier call
    // would end them at once. Without withRenew the callback is an empty std::function, and the
    // dialog then has no renew button.
    void warn(const PlanStatus& status, bool withRenew = true) {
        shown.reset();
        keep(PlanAlertDialog::maybeShow(
                 window.get(), withRenew ? std::function<void()>([this] { ++renewed; }) : nullptr,
                 status),
             &shown);
    }
    // Gives showBlocked(), which is awaited for no result, a value to store: true means it has
    // ended. The parameters are taken by value, as the coroutine can outlast the call.
    QCoro::Task<bool> blocked(PlanAlert alert, bool withRenew) {
        co_await PlanAlertDialog::showBlocked(
            window.get(), withRenew ? std::function<void()>([this] { ++renewed; }) : nullptr,
            verdict(alert, true));
        co_return true;
    }
    glass::GlassDialog* dialog(const char* name = "planAlertDialog") {
        glass::GlassDialog* found = nullptr;
        const bool came = QTest::qWaitFor(
            [&] {
                const auto routes = glass::openRoutes(window.get());
                found = routes.empty() ? nullptr
                                       : routes.back()->barrier()->findChild<glass::GlassDialog*>(
                                             QLatin1String(name));
                return found != nullptr;
            },
            3000);
        return came ? found : nullptr;
    }
    // The raw label text, markup included; that is why the tests look for a body in its escaped
    // form.
    QStringList texts(glass::GlassDialog* d) const {
        QStringList all;
        for (QLabel* label : d->findChildren<QLabel*>()) all << label->text();
        return all;
    }
    QStringList buttons(glass::GlassDialog* d) const {
        QStringList all;
        for (QAbstractButton* b : d->actionButtons()) all << b->objectName();
        return all;
    }
    bool closeWith(glass::GlassDialog* d, const char* button) {
        QTest::mouseClick(d->findChild<QAbstractButton*>(QLatin1String(button)), Qt::LeftButton);
        return QTest::qWaitFor([&] { return glass::openRoutes(window.get()).empty(); },
                               kEventWaitMs);
    }
    // The 20 ms let a closing dialog go; false means that it is still up, or that there was none
    // to send the key to.
    bool escapeCloses() {
        const auto routes = glass::openRoutes(window.get());
        if (routes.empty()) return false;
        QTest::keyClick(routes.back()->barrier(), Qt::Key_Escape);
        QTest::qWait(20);
        return glass::openRoutes(window.get()).empty();
    }
    // Cuts each line after its first "] ", so that "[09:00] text" gives "text" and the tests need
    // not know the prefix.
    static QStringList log() {
        QStringList lines;
        for (const QString& line : DiagLog::load().split('\n'))
            lines << line.mid(line.indexOf(QStringLiteral("] ")) + 2);
        return lines;
    }

    // The order matters: members are destroyed from the last to the first, so the fake clock is
    // taken out of use before the object it was installed from goes.
    FakeClock clock{QDateTime(QDate(2025, 2, 26), QTime(9, 0))};
    ScopedFakeClock installed{clock};
    ScopedPrefs prefs;
    std::unique_ptr<QWidget> window;
    std::optional<bool> shown;
    int renewed = 0;
};

// The mark in the store is the kind and the day, without leading zeros. The same kind on the same
// day gives false and no dialog; a new kind or a new day lets it through.
TEST_F(PlanAlertDialogTest, EachKindOfWarningShowsOnceADay) {
    const AppLoc& l = loc::L();
    warn(verdict(PlanAlert::trafficLow, true));
    auto* d = dialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(Store::getString("plan_alert_shown"), "trafficLow@2025-2-26")
        << "written before the dialog closes";
    ASSERT_TRUE(closeWith(d, "planAlertClose"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.has_value(); }, kEventWaitMs));
    EXPECT_EQ(shown, true);
    EXPECT_EQ(renewed, 0);

    warn(verdict(PlanAlert::trafficLow, true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.has_value(); }, kEventWaitMs));
    EXPECT_EQ(shown, false);
    EXPECT_TRUE(log().contains("套餐提醒: trafficLow 今天已经提醒过,不重复弹"));

    // Another kind the same day; the same kind again the next day, after a restart of the store.
    for (PlanAlert alert : {PlanAlert::expiringSoon, PlanAlert::trafficLow}) {
        // Reopening the store makes the mark come from the file, and 24 hours move the clock from
        // 26 to 27 February at 09:00.
        if (alert == PlanAlert::trafficLow) {
            prefs.reopen();
            clock.advance(24LL * 3600 * 1000);
        }
        warn(verdict(alert, true));
        d = dialog();
        ASSERT_TRUE(d);
        EXPECT_TRUE(texts(d).contains(alert == PlanAlert::trafficLow ? l.planAlertTitleTrafficLow()
                                                                     : l.planAlertTitleExpiring()));
        ASSERT_TRUE(closeWith(d, "planAlertRenew"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown.has_value(); }, kEventWaitMs));
        EXPECT_EQ(shown, true);
    }
    EXPECT_EQ(renewed, 2) << "renew closes the dialog and then calls back";
    EXPECT_EQ(Store::getString("plan_alert_shown"), "trafficLow@2025-2-27");
}

TEST_F(PlanAlertDialogTest, NoAlertAndASecondCallWhileOneRunsShowNothing) {
    Store::setString("plan_alert_shown", "kept");
    warn(verdict(PlanAlert::none, true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.has_value(); }, kEventWaitMs));
    EXPECT_EQ(shown, false);
    EXPECT_EQ(Store::getString("plan_alert_shown"), "kept");

    // An expired verdict on an untrusted clock can be dismissed, which the Escape below relies on.
    warn(verdict(PlanAlert::expired, false));
    ASSERT_TRUE(dialog());
    std::optional<bool> second;
    // Another kind than the one shown, so that it is the open dialog and not the day's mark that
    // turns it away.
    keep(PlanAlertDialog::maybeShow(window.get(), nullptr, verdict(PlanAlert::trafficLow, true)),
         &second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.has_value(); }, kEventWaitMs));
    EXPECT_EQ(second, false);
    EXPECT_EQ(glass::openRoutes(window.get()).size(), 1u);
    EXPECT_TRUE(escapeCloses());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.has_value(); }, kEventWaitMs));
    EXPECT_FALSE(PlanAlertDialog::showing);
}

TEST_F(PlanAlertDialogTest, OnlyTheWarningsThatDoNotBlockCanBeDismissed) {
    struct Case {
        PlanAlert alert;
        bool trusted;
        bool dismissible;
    };
    // Used-up traffic blocks whatever the clock says, since it does not depend on the date. Expiry
    // blocks only when the clock is trusted; with a doubtful clock the plan may still run.
    const Case cases[] = {
        {PlanAlert::trafficExhausted, true, false}, {PlanAlert::trafficExhausted, false, false},
        {PlanAlert::expired, true, false},          {PlanAlert::expired, false, true},
        {PlanAlert::trafficLow, false, true},       {PlanAlert::expiringSoon, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(planAlertName(c.alert).toStdString() + (c.trusted ? " trusted" : ""));
        // Two cases can share a kind on the same fake day, and the mark of the first would keep
        // the second from showing.
        Store::remove("plan_alert_shown");
        warn(verdict(c.alert, c.trusted));
        auto* d = dialog();
        ASSERT_TRUE(d);
        EXPECT_EQ(escapeCloses(), c.dismissible);
        if (!c.dismissible) {
            ASSERT_TRUE(closeWith(d, "planAlertClose"));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown.has_value(); }, kEventWaitMs));
    }
}

TEST_F(PlanAlertDialogTest, TheWarningSaysWhatTheVerdictKnows) {
    const AppLoc& l = loc::L();
    const QString expiry = l.planAlertExpireAt(PlanAlertDialog::date(kExpiry));
    struct Case {
        PlanStatus status;
        QString title;
        QString body;
        bool usage;
        bool expiry;
    };
    // The last two columns say whether the usage and expiry lines appear. A total of 0 hides the
    // usage; an expiry of 0 or none hides the expiry line, and so does low traffic on an untrusted
    // clock. A daysLeft of 0 gives the text for today, and 3 the one with the number.
    const Case cases[] = {
        {verdict(PlanAlert::trafficLow, true), l.planAlertTitleTrafficLow(),
         l.planAlertBodyTrafficLow("1.0 GB"), true, true},
        {verdict(PlanAlert::trafficLow, false), l.planAlertTitleTrafficLow(),
         l.planAlertBodyTrafficLow("1.0 GB"), true, false},
        {verdict(PlanAlert::expiringSoon, true), l.planAlertTitleExpiring(),
         l.planAlertBodyExpiring(3), true, true},
        {verdict(PlanAlert::expiringSoon, true, 0, 0, kExpiry, 0), l.planAlertTitleExpiring(),
         l.planAlertBodyExpiringToday(), false, true},
        {verdict(PlanAlert::expiringSoon, false), l.planAlertTitleMaybeExpiring(),
         l.planAlertBodyMaybeExpiring(), true, true},
        {verdict(PlanAlert::expired, false, 0, 0, 0), l.planAlertTitleMaybeExpired(),
         l.planAlertBodyMaybeExpired(), false, false},
        {verdict(PlanAlert::trafficExhausted, true, 10 * kGb, 10 * kGb, std::nullopt),
         l.planAlertTitleExhausted(), l.planAlertBodyExhausted(), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        Store::remove("plan_alert_shown");
        warn(c.status, false);
        auto* d = dialog();
        ASSERT_TRUE(d);
        const QStringList shownTexts = texts(d);
        EXPECT_TRUE(shownTexts.contains(c.title));
        // filter() matches inside a label, where contains() wants the whole text; exactly one
        // label may hold the body.
        EXPECT_TRUE(shownTexts.filter(c.body.toHtmlEscaped()).size() == 1);
        const QString usage = l.planAlertUsage(plan_format::formatPlanGb(c.status.used),
                                               plan_format::formatPlanGb(c.status.total));
        EXPECT_EQ(shownTexts.contains(usage), c.usage);
        EXPECT_EQ(shownTexts.contains(expiry), c.expiry);
        EXPECT_EQ(buttons(d), QStringList{"planAlertClose"}) << "no renew without a callback";
        ASSERT_TRUE(closeWith(d, "planAlertClose"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown.has_value(); }, kEventWaitMs));
    }
}

// Unlike the daily warnings this dialog cannot be dismissed with Escape for any kind tried here,
// and it shows in each round on the same day without a mark being removed.
TEST_F(PlanAlertDialogTest, TheRefusedConnectionIsExplainedAndMustBeAnswered) {
    const AppLoc& l = loc::L();
    struct Case {
        PlanAlert alert;
        QString title;
        QString body;
        bool renew;
    };
    // Expired has texts of its own; the other two kinds share those for used-up traffic. The last
    // column is whether a renew callback is given, which decides if the second button is there.
    const Case cases[] = {
        {PlanAlert::expired, l.planAlertTitleExpired(), l.planBlockExpired(), true},
        {PlanAlert::trafficExhausted, l.planAlertTitleExhausted(), l.planBlockExhausted(), false},
        {PlanAlert::trafficLow, l.planAlertTitleExhausted(), l.planBlockExhausted(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(planAlertName(c.alert).toStdString());
        renewed = 0;
        std::optional<bool> done;
        keep(blocked(c.alert, c.renew), &done);
        auto* d = dialog("planBlockedDialog");
        ASSERT_TRUE(d);
        EXPECT_TRUE(texts(d).contains(c.title));
        EXPECT_EQ(texts(d).filter(c.body.toHtmlEscaped()).size(), 1);
        EXPECT_TRUE(texts(d).contains(l.planAlertUsage("9.0 GB", "10.0 GB")));
        EXPECT_EQ(buttons(d), c.renew ? QStringList({"planAlertClose", "planAlertRenew"})
                                      : QStringList{"planAlertClose"});
        EXPECT_EQ(d->actionButtons().first()->text(), l.confirm());
        EXPECT_FALSE(escapeCloses());

        // A second explanation while this one is up returns at once.
        std::optional<bool> second;
        keep(blocked(c.alert, false), &second);
        ASSERT_TRUE(QTest::qWaitFor([&] { return second.has_value(); }, kEventWaitMs));
        EXPECT_EQ(glass::openRoutes(window.get()).size(), 1u);

        ASSERT_TRUE(closeWith(d, c.renew ? "planAlertRenew" : "planAlertClose"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return done.has_value(); }, kEventWaitMs));
        EXPECT_EQ(renewed, c.renew ? 1 : 0);
        EXPECT_FALSE(PlanAlertDialog::blockedShowing);
    }
}

}  // namespace
