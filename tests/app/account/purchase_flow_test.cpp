// Buying against the stand-in panel: the sheets and dialogs answered as a user would, the toasts
// as the page shows them, and exactly the addresses the system was asked to open.
#include "tests/app/account/flow_host.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolTip>

#include "app/account/plan_period_picker.h"
#include "app/host/url_launcher.h"
#include "app/panel/v2board.h"
#include "app/services/subscription_refresh.h"
#include "app/ui/clipboard.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/glass_sheet.h"
#include "app/ui/tokens.h"
#include "support/event_wait.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

const QString kOld = QStringLiteral("2025010800000009");
const QString kFirst = QStringLiteral("2025010900000001");
const QString kSave = QStringLiteral("/api/v1/user/order/save");
const QString kCheckout = QStringLiteral("/api/v1/user/order/checkout");
const QString kCancel = QStringLiteral("/api/v1/user/order/cancel");
const QString kMethods = QStringLiteral("/api/v1/user/order/getPaymentMethod");
const QString kCheck = QStringLiteral("/api/v1/user/order/check");
const QString kFetch = QStringLiteral("/api/v1/user/order/fetch");

// What the system's yes to an address means for the case: that the browser was started (as on
// Windows), instead of the test platform's "a helper was asked".
struct SystemOpensItself {
    SystemOpensItself() { url_launcher::setConfirmsForTest(true); }
    // The setting outlives this object unless it is taken back; nullopt returns the decision to
    // the platform for the tests that follow.
    ~SystemOpensItself() { url_launcher::setConfirmsForTest(std::nullopt); }
};

Plan premium() {
    // Prices are in cents, and one comes as a string, the other as a number; both have to be read.
    // 24000 shows as ¥240 on the confirmation sheet.
    return Plan::fromJson(
        QJsonDocument::fromJson(
            R"({"id":2,"name":"尊享套餐","month_price":"2500","year_price":24000})")
            .object());
}

// Once handed to panel.script(), this reply stands in for the panel's own handling of that path
// until clearScripts() is called.
StandInPanel::Script answer(const QByteArray& json) {
    StandInPanel::Script script;
    script.status = 200;
    script.body = json;
    return script;
}

class PurchaseFlowTest : public flow_test::FlowTest {
  public:
    void SetUp() override {
        FlowTest::SetUp();
        SubscriptionRefresh::resetForTest();
    }
    void TearDown() override {
        // The refresh state is static, so it is reset on both sides of a test, and here before the
        // base class takes down what a running refresh might still use.
        SubscriptionRefresh::resetForTest();
        FlowTest::TearDown();
    }

    // A pending order of plan 2 on the panel, paid from the orders page.
    void payPending(const QString& tradeNo = kOld, int status = 0) {
        addPendingOrder(tradeNo);
        // The status is changed in a copy of the list, which is then put back. Tests that loop
        // empty the list beforehand, so the first order is the one just added.
        QList<QJsonObject> orders = panel.orders();
        orders.first().insert("status", status);
        panel.setOrders(orders);
        start(PurchaseFlow::payOrder(window.get(), toast(), tradeNo));
    }
    // The payment sheet's rows: enabled or not, by object name.
    QMap<QString, bool> rows() const {
        QMap<QString, bool> found;
        const auto open = glass::openRoutes(window.get());
        // With no sheet open the map is empty, and value() then gives false for any name. A false
        // therefore means a greyed row only after the test has waited for that row to appear.
        if (open.empty()) return found;
        for (auto* row : open.back()->barrier()->findChildren<glass::GlassSheetRow*>())
            found.insert(row->objectName(), row->isEnabled());
        return found;
    }
    int orderStatus(const QString& tradeNo) const {
        for (const QJsonObject& o : panel.orders()) {
            if (o.value("trade_no").toString() == tradeNo) return o.value("status").toInt();
        }
        // No order has this status. The ones used here are 0 for unpaid, 1 for being activated, 2
        // for cancelled and 3 for completed.
        return -1;
    }
};

TEST_F(PurchaseFlowTest, LeavingTheConfirmationSheetPlacesNoOrder) {
    for (const char* how : {"cancel button", "escape", "tap outside"}) {
        SCOPED_TRACE(how);
        // Without this, the end of the previous round would satisfy endsSoon() before the new
        // sheet had been left.
        ended.reset();
        start(PurchaseFlow::buy(window.get(), "year_price", premium(), toast()));
        ASSERT_TRUE(waitFor("confirmOrderSheet"));
        EXPECT_EQ(waitFor<QLabel>("orderPrice")->text(), "¥240");
        const QString how_ = QString::fromLatin1(how);
        if (how_ == "cancel button") {
            ASSERT_TRUE(click("confirmCancel"));
        } else if (how_ == "escape") {
            ASSERT_TRUE(dismissTop());
        } else {
            // The click goes to the barrier close to its corner, beside the sheet rather than on
            // it.
            QTest::mouseClick(glass::openRoutes(window.get()).back()->barrier(), Qt::LeftButton, {},
                              QPoint(10, 10));
        }
        ASSERT_TRUE(endsSoon());
    }
    EXPECT_THAT(toasts, IsEmpty());
    EXPECT_EQ(panel.requestCount(kSave), 0);
}

TEST_F(PurchaseFlowTest, TheCouponIsCheckedOnRequestAndSentWhateverTheVerdict) {
    start(PurchaseFlow::buy(window.get(), "month_price", premium(), toast()));
    auto* field = waitFor<QLineEdit>("couponField");
    ASSERT_TRUE(field);
    // No request may go out for an empty field, so the count is read right after the click with no
    // answer to wait for.
    ASSERT_TRUE(click("couponVerify"));  // empty: nothing to check
    EXPECT_EQ(panel.requestCount("/api/v1/user/coupon/check"), 0);

    struct Case {
        const char* code;
        bool usable;
        QString verdict;
    };
    // The second code has blanks around it and belongs to another period, so it covers both
    // trimming and a refusal that comes with the panel's own explanation.
    const Case cases[] = {
        {"SAVE5", true, QStringLiteral("立减五元:立减 ¥5")},
        {" YEARLY ", false, QStringLiteral("这个优惠码只能用于年付,当前选的是月付")},
    };
    for (const Case& c : cases) {
        field->setText(QString::fromLatin1(c.code));
        ASSERT_TRUE(click("couponVerify"));
        auto* verdict = waitFor<QLabel>("couponVerdict");
        // Setting a different code has already hidden the previous verdict, so in the second round
        // this wait cannot be satisfied by the first answer.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return verdict->isVisibleTo(window.get()); }, kEventWaitMs));
        EXPECT_TRUE(verdict->text().contains(c.verdict)) << verdict->text().toStdString();
        EXPECT_EQ(verdict->property("usable").toBool(), c.usable);
        EXPECT_EQ(verdict->palette().color(QPalette::WindowText),
                  tokens::color(c.usable ? tokens::kSuccessGreen : tokens::kErrorRed));
        EXPECT_TRUE(waitFor<QAbstractButton>("couponVerify")->isEnabled());
    }
    ASSERT_TRUE(click("confirmPay"));
    ASSERT_TRUE(waitFor("paymentSheet"));
    ASSERT_TRUE(dismissTop());
    ASSERT_TRUE(endsSoon());
    // The code checked last was refused, yet the order carries it, trimmed from " YEARLY " to
    // "YEARLY". The verdict on the sheet only informs; the panel decides when the order is placed.
    const auto saves = panel.requestsTo(kSave);
    ASSERT_EQ(saves.size(), 1);
    EXPECT_EQ(saves.first().formValue("coupon_code"), "YEARLY");
    EXPECT_THAT(toasts, ElementsAre(info(l().shopPlacingOrder()), info(l().shopCanceled())));
    // Closing the payment sheet does not cancel the order. Its number stays remembered as unpaid,
    // although the toast speaks of cancelling.
    EXPECT_EQ(PurchaseFlow::pendingTradeNo, kFirst);
}

// The verdict belongs to the code that was checked: once the field holds something else, no saving
// is promised, and an answer for an earlier code does not come back.
TEST_F(PurchaseFlowTest, EditingTheCouponFieldTakesTheVerdictAway) {
    start(PurchaseFlow::buy(window.get(), "month_price", premium(), toast()));
    auto* field = waitFor<QLineEdit>("couponField");
    ASSERT_TRUE(field);
    auto* verdict = waitFor<QLabel>("couponVerdict");
    // Puts in a good code, has it checked and waits for the verdict. Every successful call sends
    // one more request, which the count further down relies on.
    const auto verified = [&] {
        field->setText("SAVE5");
        if (!click("couponVerify")) return false;
        return QTest::qWaitFor([&] { return verdict->isVisibleTo(window.get()); }, kEventWaitMs);
    };
    // Hiding the label is not enough: a text or a usable flag left behind would still promise the
    // saving to whatever reads it.
    const auto unchecked = [&] {
        return !verdict->isVisibleTo(window.get()) && verdict->text().isEmpty() &&
               !verdict->property("usable").toBool();
    };

    ASSERT_TRUE(verified());
    field->setText("SAVE5 ");  // the same code: still checked
    EXPECT_TRUE(verdict->isVisibleTo(window.get()));
    // The three edits are an emptied field, another code, and a shortened form of the checked one,
    // which must not pass for the same code.
    for (const char* edit : {"", "OTHER", "SAVE"}) {
        SCOPED_TRACE(edit);
        ASSERT_TRUE(verified());
        field->setText(QString::fromLatin1(edit));
        EXPECT_TRUE(unchecked());
    }

    // Edited while the check runs: its answer is for a code no longer there.
    StandInPanel::Script held;
    // A held request has reached the panel, but its answer waits for releaseHeld(), which leaves
    // time to edit the field in between.
    held.hold = true;
    panel.script("/api/v1/user/coupon/check", held);
    field->setText("SAVE5");
    ASSERT_TRUE(click("couponVerify"));
    // One check at the start and one for each of the three edits make four, so the held one is the
    // fifth. The wait matters: releasing before the request had arrived would release nothing, and
    // the answer would stay held.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return panel.requestCount("/api/v1/user/coupon/check") == 5; }, kEventWaitMs));
    field->clear();
    panel.releaseHeld();
    auto* verify = waitFor<QAbstractButton>("couponVerify");
    // The button comes back once the late answer has been handled. Looking at the verdict earlier
    // would prove nothing, as it was already hidden by the edit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return verify->isEnabled(); }, kEventWaitMs));
    EXPECT_TRUE(unchecked());

    ASSERT_TRUE(click("confirmPay"));
    ASSERT_TRUE(waitFor("paymentSheet"));
    ASSERT_TRUE(dismissTop());
    ASSERT_TRUE(endsSoon());
    const auto saves = panel.requestsTo(kSave);
    ASSERT_EQ(saves.size(), 1);
    // The order takes the code from the field as it stands at payment, so the earlier good code is
    // not sent.
    EXPECT_EQ(saves.first().formValue("coupon_code"), "");
}

// Whether anything opened or read one file since the watch began.
class OpenWatch {
  public:
    // Non-blocking, so that reading from a watch without events fails at once instead of hanging
    // the test.
    explicit OpenWatch(const QString& path) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (m_fd >= 0) inotify_add_watch(m_fd, path.toLocal8Bit().constData(), IN_OPEN | IN_ACCESS);
    }
    ~OpenWatch() {
        if (m_fd >= 0) close(m_fd);
    }
    bool valid() const { return m_fd >= 0; }
    bool touched() const {
        // Reading takes the events out of the queue, so a second call would answer only for what
        // happened since the first. The buffer must hold at least one whole event, or the read
        // itself would fail.
        char events[4096];
        return read(m_fd, events, sizeof(events)) > 0;
    }

  private:
    int m_fd;
};

// A panel whose plan name and coupon answers are HTML naming a file (on Windows a share on a host
// the panel chooses): the sheets show the words as they stand and open nothing.
TEST_F(PurchaseFlowTest, HostilePanelTextsShowAsTextAndOpenNothing) {
    QTemporaryDir folder;
    const QString probe = folder.filePath("probe.png");
    ASSERT_TRUE(QImage(64, 64, QImage::Format_RGB32).save(probe));
    // A label left on automatic format would take this for rich text and load the image from disk
    // when laid out. The path names a real file, so such a load would show up in the watch.
    const QString hostile =
        R"(<img src="file://)" + probe + R"("><table><tr><td>x</td></tr></table>)";
    // The watch starts only after the image has been saved; otherwise writing the file would
    // itself count as opening it.
    OpenWatch watch(probe);
    ASSERT_TRUE(watch.valid());

    Plan plan = premium();
    plan.name = hostile;
    start(PurchaseFlow::buy(window.get(), "month_price", plan, toast()));
    auto* field = waitFor<QLineEdit>("couponField");
    ASSERT_TRUE(field);
    // Turns the text into a JSON string literal: it is written as a one-element array, and the
    // brackets at both ends are cut off. That leaves the quotes and the escapes needed to paste it
    // into the answers below.
    const QByteArray quoted =
        QJsonDocument(QJsonArray{hostile}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    struct Case {
        QByteArray answer;
        QString shown;
    };
    // Panel text reaches the verdict in two ways: as the message of a refusal, and as the name of
    // a valid coupon, followed by the saving. The value 500 is ¥5.
    const Case cases[] = {
        {R"({"data":false,"message":)" + quoted + "}", hostile},
        {R"({"data":{"name":)" + quoted + R"(,"type":1,"value":500}})", hostile + ":立减 ¥5"},
    };
    for (const Case& c : cases) {
        panel.script("/api/v1/user/coupon/check", answer(c.answer));
        field->setText("CODE");
        ASSERT_TRUE(click("couponVerify"));
        auto* verdict = waitFor<QLabel>("couponVerdict");
        ASSERT_TRUE(QTest::qWaitFor([&] { return verdict->text() == c.shown; }, kEventWaitMs))
            << verdict->text().toStdString();
    }
    // The picker opens on top of the confirmation sheet, so the labels of both are in the window
    // for the checks that follow.
    std::optional<std::optional<QString>> picked;
    keep(plan_period_picker::showPlanPeriodPicker(window.get(), plan, std::nullopt, std::nullopt,
                                                  QString()),
         &picked);
    ASSERT_TRUE(waitFor("planPeriodSheet"));

    // Every label laid out and painted, every tooltip shown.
    window->grab();
    QStringList shownAsHtml;
    for (auto* label : window->findChildren<QLabel*>()) {
        // Asking for the size makes a label lay out its text even if it is hidden and the grab did
        // not paint it.
        label->sizeHint();
        // Judging the format as well catches a label that would render the markup even where no
        // file access was seen.
        if (label->text().contains("<img") && label->textFormat() != Qt::PlainText)
            shownAsHtml << label->objectName() + ": " + label->text();
    }
    int tips = 0;
    for (auto* widget : window->findChildren<QWidget*>()) {
        if (widget->toolTip().isEmpty()) continue;
        ++tips;
        QToolTip::showText(widget->mapToGlobal(QPoint(2, 2)), widget->toolTip(), widget);
        // The tooltip needs the event loop to appear and paint before it is hidden again.
        QCoreApplication::processEvents();
        QToolTip::hideText();
    }
    // Without a minimum the loop would also pass when no widget had a tooltip at all.
    EXPECT_GE(tips, 2) << "the summary and the sheet title carry the whole name";
    EXPECT_THAT(shownAsHtml, IsEmpty());
    EXPECT_FALSE(watch.touched()) << "a file named by the panel was opened";
    // The picker is on top and goes first; the next dismissal then closes the confirmation sheet
    // and ends the purchase.
    ASSERT_TRUE(dismissTop());
    ASSERT_TRUE(QTest::qWaitFor([&] { return picked.has_value(); }, kEventWaitMs));
    ASSERT_TRUE(dismissTop());
    ASSERT_TRUE(endsSoon());
}

// Each checkout answer of the stand-in, from a pending order on the orders page.
TEST_F(PurchaseFlowTest, EachCheckoutAnswerEndsAsItShould) {
    // The web page case expects the toast for an opened browser, which is given only when the
    // system's yes counts as a confirmation.
    SystemOpensItself confirmed;
    struct Case {
        int method;
        bool opensWebPage;
        QStringList opened;  // besides the web page
        QStringList after;   // toasts after "Setting up payment…"
        bool stillPending;
    };
    const QString appAddress =
        QStringLiteral("alipays://platformapi/startapp?appId=20000067&orderNo=") + kOld;
    const QString broken = QStringLiteral("这个支付方式暂时用不了(服务器故障 502),请换一个试试");
    // Opening a page or an app is not a payment, so methods 1 and 2 leave the order pending just
    // as the failing ones do. Only 4 and 5 settle it at checkout and clear the remembered number.
    const Case cases[] = {
        {1, true, {}, {info(l().shopBrowserOpened()), info(l().shopPaidHint())}, true},
        {2, false, {appAddress}, {info(l().shopPayAppOpened())}, true},
        {3, false, {}, {error(l().shopQrNotSupported())}, true},
        {4, false, {}, {success(l().shopPaySuccessToast())}, false},
        {5, false, {}, {success(l().shopPaySuccessToast())}, false},
        {6, false, {}, {error(QStringLiteral("该支付方式维护中,请换一个"))}, true},
        {7, false, {}, {error(broken)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        panel.setOrders({});
        toasts.clear();
        catcher.opened.clear();
        ended.reset();
        clearLog();
        payPending();
        ASSERT_TRUE(click(QStringLiteral("paymentMethod:%1").arg(c.method)));
        QStringList expected{info(l().shopCreatingPayment())};
        expected += c.after;
        // The wait is for toasts and not for the end, since after a failure the flow goes on and
        // offers the methods again.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return toasts.size() >= expected.size(); }, kEventWaitMs));
        if (c.after.first().startsWith("error")) {
            // The failed method comes back greyed after 1.2 s; leaving then keeps the order.
            EXPECT_FALSE(ended.has_value());
            // The test's clock is moved by hand, so the pause passes at once.
            clock.advance(PurchaseFlow::kRetryGapMs);
            ASSERT_TRUE(waitFor(QStringLiteral("paymentMethod:%1").arg(c.method)));
            EXPECT_FALSE(rows().value(QStringLiteral("paymentMethod:%1").arg(c.method)));
            // Looks at the next method, wrapping round at the end: 3 gives 4, 6 gives 7, and 7
            // gives 1. Only the failed one may be greyed.
            EXPECT_TRUE(rows().value(QStringLiteral("paymentMethod:%1").arg(c.method % 7 + 1)));
            ASSERT_TRUE(dismissTop());
            expected << info(l().shopOrderKeptInOrders());
        }
        ASSERT_TRUE(endsSoon());
        EXPECT_EQ(toasts, expected);
        if (!c.stillPending) {
            // Paid: the account is read again until it shows the plan (at once here).
            ASSERT_TRUE(advanceUntil([&] { return logLines().contains("支付: 套餐已刷新到位"); }));
        }
        QStringList opened = c.opened;
        if (c.opensWebPage) opened << panel.baseUrls().first() + "/pay/" + kOld;
        EXPECT_EQ(catcher.opened, opened);
        EXPECT_EQ(PurchaseFlow::pendingTradeNo.has_value(), c.stillPending);
    }
}

// Where the system says only that it asked a helper (X11's xdg-open), or that it could start
// nothing, nobody knows a payment page is showing: the flow says which, and leaves the address to
// copy; the order stays unpaid, payable from the orders page.
TEST_F(PurchaseFlowTest, APaymentPageNobodySawOpenLeavesItsAddressToCopy) {
    struct Case {
        const char* name;
        bool systemTakesIt;
        QString why;
        QString line;
    };
    // SystemOpensItself is not used here, so even a system that takes the address has only been
    // asked. Both rows therefore end in the dialog, and differ in its reason and in the log line.
    const Case cases[] = {
        {"asked", true, l().shopPayPageAsked(),
         QStringLiteral("支付页: 交给系统浏览器 已请系统打开(打没打开不知道)")},
        {"failed", false, l().shopPayPageOpenFailed(),
         QStringLiteral("支付页: 交给系统浏览器 打不开")},
    };
    const QString page = panel.baseUrls().first() + "/pay/" + kOld;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        panel.setOrders({});
        toasts.clear();
        catcher.opened.clear();
        ended.reset();
        clearLog();
        if (!c.systemTakesIt) {
            // Takes the test's own handler away from the web schemes, so that nothing accepts the
            // address and opening fails.
            for (const char* scheme : {"http", "https"}) QDesktopServices::unsetUrlHandler(scheme);
        }
        payPending();
        ASSERT_TRUE(click("paymentMethod:1"));
        auto* dialog = waitFor<glass::GlassDialog>("payPageDialog");
        ASSERT_TRUE(dialog);
        // The label holds HTML, so the expected sentence is escaped before it is looked for.
        EXPECT_TRUE(
            dialog->findChild<QLabel*>("payPageWhy")->text().contains(c.why.toHtmlEscaped()));
        auto* address = dialog->findChild<QTextEdit*>("addressBoxText");
        ASSERT_TRUE(address);
        EXPECT_EQ(address->toPlainText(), page);
        EXPECT_TRUE(address->isReadOnly());
        auto* status = dialog->findChild<QLabel*>("addressBoxStatus");
        EXPECT_FALSE(status->isVisible());
        if (c.systemTakesIt) {
            ASSERT_TRUE(click("addressBoxCopy"));
            EXPECT_EQ(QGuiApplication::clipboard()->text(), page);
            EXPECT_EQ(status->text(), l().addressCopied());
        } else {
            // A clipboard that takes nothing: the address is left selected for Ctrl+C.
            clipboard::setWriterForTest([](const QString&) {});
            // The previous case left this very address on the clipboard. It has to go, or the copy
            // that wrote nothing would look like a success when the clipboard is read back.
            QGuiApplication::clipboard()->clear();
            ASSERT_TRUE(click("addressBoxCopy"));
            clipboard::setWriterForTest(nullptr);
            EXPECT_EQ(status->text(), l().homeDiagCopyFailed());
            EXPECT_EQ(address->textCursor().selectedText(), page);
        }
        EXPECT_TRUE(status->isVisible());
        EXPECT_FALSE(ended.has_value()) << "the flow waits for the dialog";
        ASSERT_TRUE(click("payPageGotIt"));
        ASSERT_TRUE(endsSoon());
        // The dialog carries the bad news alone: no toast may claim that a browser opened.
        EXPECT_EQ(toasts, QStringList{info(l().shopCreatingPayment())});
        EXPECT_EQ(catcher.opened, c.systemTakesIt ? QStringList{page} : QStringList());
        EXPECT_TRUE(logLines().contains(c.line));
        EXPECT_EQ(PurchaseFlow::pendingTradeNo, kOld);
        EXPECT_EQ(orderStatus(kOld), 0);
        // The failing case removed handlers, so all of them are set again before the next opening
        // is expected to be caught.
        for (const QString& scheme : flow_test::kCaughtSchemes)
            QDesktopServices::setUrlHandler(scheme, &catcher, "open");
    }

    // A payment app the system only asked for: the toast says as much.
    panel.setOrders({});
    toasts.clear();
    ended.reset();
    payPending();
    // With the handlers back, the app address is accepted, but again only as asked, which ends the
    // flow with a toast and no dialog.
    ASSERT_TRUE(click("paymentMethod:2"));
    ASSERT_TRUE(endsSoon());
    EXPECT_EQ(toasts, (QStringList{info(l().shopCreatingPayment()), info(l().shopPayAppAsked())}));
}

// A checkout the panel answers after the app stopped waiting may have paid the order: no other
// method is offered, order/check says what became of it, and the user is told that.
TEST_F(PurchaseFlowTest, APaymentWhoseAnswerIsLostIsLookedUpAndNeverTriedAgain) {
    struct Case {
        const char* name;
        int method;
        bool checkAnswers;
        QString outcome;  // the toast after "checking"; empty for the paid dialog
        bool stillPending;
    };
    // In the first row the panel takes the money before its answer is held, so the lookup finds
    // the order paid. In the second the page was never paid, and in the third the lookup itself
    // fails, so the order must be treated as still open.
    const Case cases[] = {
        {"paid by balance", StandInPanel::kMethodBalance, true, {}, false},
        {"page not paid", StandInPanel::kMethodWebPage, true, error(l().shopPayUnconfirmedUnpaid()),
         true},
        {"no status", StandInPanel::kMethodBalance, false, error(l().shopPayUnconfirmed()), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        panel.clearScripts();
        panel.setOrders({});
        toasts.clear();
        ended.reset();
        clearLog();
        StandInPanel::Script late;
        late.hold = true;
        panel.script(kCheckout, late);
        const int checkouts = panel.requestCount(kCheckout);
        payPending();
        ASSERT_TRUE(click(QStringLiteral("paymentMethod:%1").arg(c.method)));
        // The checkout must have reached the panel before the clock moves. Otherwise the app could
        // give up on a request that was never received, which is a different case.
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel.requestCount(kCheckout) == checkouts + 1; },
                                    kEventWaitMs));
        if (!c.checkAnswers) {
            StandInPanel::Script down;
            down.status = 502;
            down.body = "Bad Gateway";
            down.contentType = "text/plain";
            panel.script(kCheck, down);
        }
        // Uses up the longest time the app waits for one attempt, so it gives up while the panel
        // still holds the answer.
        clock.advance(net_client::kAttemptCapMs);
        // The payment sheet is already counted at this point. One more route is the paid dialog;
        // with none, no second sheet was offered.
        const int routes = routesOpened.opened;
        if (c.outcome.isEmpty()) {
            ASSERT_TRUE(click("paidGotIt"));
        }
        ASSERT_TRUE(endsSoon());
        // The late answer is let go only after the flow has ended, and the checks below then show
        // that it changes neither the toasts nor the number of checkouts.
        panel.releaseHeld();
        const QString checking = info(l().shopPayUnconfirmedChecking());
        EXPECT_EQ(toasts,
                  c.outcome.isEmpty()
                      ? (QStringList{info(l().shopCreatingPayment()), checking})
                      : (QStringList{info(l().shopCreatingPayment()), checking, c.outcome}));
        EXPECT_EQ(panel.requestCount(kCheckout), checkouts + 1) << "never sent again";
        EXPECT_EQ(routesOpened.opened, routes + (c.outcome.isEmpty() ? 1 : 0))
            << "no payment sheet comes back";
        EXPECT_EQ(PurchaseFlow::pendingTradeNo.has_value(), c.stillPending);
        if (!c.stillPending) {
            ASSERT_TRUE(advanceUntil([&] { return logLines().contains("支付: 套餐已刷新到位"); }));
        }
    }
}

// An order placed with an answer lost on the way back: a fresh order list shows whether the panel
// has it, and a placed one goes on to payment instead of a second order or "Couldn't place".
TEST_F(PurchaseFlowTest, AnOrderWhoseAnswerIsLostIsLookedUpBeforeAnythingElse) {
    struct Case {
        const char* name;
        bool placed;       // the panel took the order, and answered too late
        bool listAnswers;  // the order list can be read
        QString outcome;   // the toast after "checking"; empty: the payment sheet
    };
    const Case cases[] = {
        {"placed, answered late", true, true, {}},
        {"lost before the panel", false, true, error(l().shopOrderUnconfirmedNone())},
        {"list unreadable", false, false, error(l().shopOrderUnconfirmed())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        panel.clearScripts();
        panel.setOrders({});
        toasts.clear();
        ended.reset();
        // Has to be empty beforehand, because a number found at the end must come from this
        // purchase.
        PurchaseFlow::pendingTradeNo.reset();
        const int saves = panel.requestCount(kSave);
        StandInPanel::Script lost;
        // A held request is carried out and only its answer is late, so the panel has the order. A
        // dropped one leaves the panel without an order, as the size of its list shows at the end.
        lost.hold = c.placed;
        lost.drop = !c.placed;
        panel.script(kSave, lost);
        if (!c.listAnswers) {
            StandInPanel::Script down;
            down.status = 500;
            panel.script(kFetch, down);
        }
        start(PurchaseFlow::buy(window.get(), "month_price", premium(), toast()));
        ASSERT_TRUE(click("confirmPay"));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return panel.requestCount(kSave) == saves + 1; }, kEventWaitMs));
        // Only the held answer has to run into the time limit; a dropped connection fails by
        // itself.
        if (c.placed) clock.advance(net_client::kAttemptCapMs);
        QStringList expected{info(l().shopPlacingOrder()),
                             info(l().shopOrderUnconfirmedChecking())};
        if (c.outcome.isEmpty()) {
            ASSERT_TRUE(waitFor("paymentSheet"));
            ASSERT_TRUE(dismissTop());
            expected << info(l().shopCanceled());
        } else {
            expected << c.outcome;
        }
        ASSERT_TRUE(advanceUntil([&] { return ended.has_value(); }));
        panel.releaseHeld();
        EXPECT_EQ(toasts, expected);
        EXPECT_EQ(panel.requestCount(kSave), saves + 1) << "not placed twice";
        EXPECT_EQ(panel.orders().size(), c.placed ? 1 : 0);
        EXPECT_EQ(PurchaseFlow::pendingTradeNo.has_value(), c.placed);
        if (c.placed) {
            // The answer with the number never arrived in time, so the flow must have learnt it
            // from the order list.
            EXPECT_EQ(PurchaseFlow::pendingTradeNo,
                      panel.orders().first().value("trade_no").toString());
        }
    }
}

TEST_F(PurchaseFlowTest, AnAppAddressOutsideTheAllowListOpensNothingAndTheNextMethodIsOffered) {
    // The panel's answer chooses the address, so its scheme has to be judged before it is handed
    // to the system. A refusal counts as a failed method, not as the end of the flow.
    panel.script(kCheckout, answer(R"({"type":1,"data":{"pay_url":"file:///etc/passwd"}})"));
    payPending();
    ASSERT_TRUE(click("paymentMethod:2"));
    // The two toasts are the one for setting up the payment and the failure.
    ASSERT_TRUE(QTest::qWaitFor([&] { return toasts.size() == 2; }, kEventWaitMs));
    EXPECT_EQ(toasts.last(), error(l().shopPayAppOpenFailed()));
    clock.advance(PurchaseFlow::kRetryGapMs);
    ASSERT_TRUE(waitFor("paymentSheet"));
    EXPECT_FALSE(rows().value("paymentMethod:2"));
    ASSERT_TRUE(dismissTop());
    ASSERT_TRUE(endsSoon());
    EXPECT_THAT(catcher.opened, IsEmpty());
    // The log line shows that the address was turned down for its scheme, and not that the system
    // failed to open it.
    EXPECT_TRUE(panel_test::PanelTest::logLines().contains("外部链接: 不打开 file 类地址"));
}

// "Couldn't open your browser. Try another payment method." comes with the methods to try: the
// list is offered again with the one that failed greyed, and another one can be paid with.
TEST_F(PurchaseFlowTest, APaymentPageTheBrowserCannotShowOffersTheOtherMethods) {
    // A web scheme with no host: the address is refused before the system is asked, which is why
    // the catcher stays empty to the end.
    panel.script(kCheckout, answer(R"({"type":1,"data":"https://"})"));
    payPending();
    ASSERT_TRUE(click("paymentMethod:1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return toasts.size() == 2; }, kEventWaitMs));
    EXPECT_EQ(toasts.last(), error(l().shopBrowserOpenFailed()));
    EXPECT_FALSE(ended.has_value());
    clock.advance(PurchaseFlow::kRetryGapMs);
    ASSERT_TRUE(waitFor("paymentSheet"));
    EXPECT_FALSE(rows().value("paymentMethod:1"));
    EXPECT_TRUE(rows().value("paymentMethod:4"));
    // Gives checkout back to the panel's own answers, so that method 4 can settle the order.
    panel.clearScripts();
    ASSERT_TRUE(click("paymentMethod:4"));
    ASSERT_TRUE(endsSoon());
    EXPECT_EQ(toasts.last(), success(l().shopPaySuccessToast()));
    EXPECT_THAT(catcher.opened, IsEmpty());
    EXPECT_TRUE(logLines().contains("支付页: 交给系统浏览器 打不开"));
    ASSERT_TRUE(advanceUntil([&] { return logLines().contains("支付: 套餐已刷新到位"); }));
}

TEST_F(PurchaseFlowTest, OnlyWebAddressesWithAHostAndTheCallersAppSchemesOpen) {
    struct Case {
        const char* address;
        bool withAppSchemes;
        bool opens;
    };
    const Case cases[] = {
        {"https://pay.example.com/cashier?id=1", false, true},
        {"http://pay.example.com/", false, true},
        {"weixin://wxpay/bizpayurl?pr=abc", true, true},
        {"alipay://alipayclient/?x=1", true, true},
        {"alipays://platformapi/startapp", false, false},  // support and website pass none
        {"http:///no-host", false, false},
        {"file:///C:/Windows/System32/calc.exe", true, false},
        {"ms-settings:network-proxy", true, false},
        {"\\\\attacker\\share\\run.exe", true, false},
        {"javascript:alert(1)", true, false},
        {"not a url at all %%", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        catcher.opened.clear();
        const QString address = QString::fromLatin1(c.address);
        const bool opened = PurchaseFlow::launchExternal(
            address, c.withAppSchemes ? PurchaseFlow::kPayAppSchemes : QStringList());
        EXPECT_EQ(opened, c.opens);
        // Checks the request to the system as well as the return value: a refused address must not
        // be asked for at all, and an accepted one must arrive unchanged.
        EXPECT_EQ(catcher.opened, c.opens ? QStringList{address} : QStringList());
    }
}

TEST_F(PurchaseFlowTest, OneMethodIsTriedWithoutASheetAndThenAllHaveFailed) {
    // A single method leaves nothing to choose, so it is tried without a sheet. When it fails
    // there is none left, and the closing toast follows the panel's message.
    panel.script(kMethods, answer(R"({"data":[{"id":6,"name":"维护中"}]})"));
    payPending();
    ASSERT_TRUE(endsSoon());
    EXPECT_EQ(routesOpened.opened, 0);
    EXPECT_EQ(toasts, (QStringList{info(l().shopCreatingPayment()),
                                   error(QStringLiteral("该支付方式维护中,请换一个")),
                                   error(l().shopAllPaymentsFailed())}));
}

TEST_F(PurchaseFlowTest, FourFailingMethodsGetThreeAttemptsTwelveHundredMillisecondsApart) {
    // Four methods against three attempts: 11, 12 and 13 are tried and 14 never is. The third has
    // no name, so its row must show the fallback.
    panel.script(kMethods, answer(R"({"data":[{"id":11,"name":"A"},{"id":12,"name":"B"},)"
                                  R"({"id":13},{"id":14,"name":"D"}]})"));
    panel.script(kCheckout, answer(R"({"data":false,"message":"渠道关闭"})"));
    payPending();
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        const QString pick = QStringLiteral("paymentMethod:%1").arg(10 + attempt);
        ASSERT_TRUE(waitFor(pick));
        // The greyed rows add up: the second sheet has 11 disabled, the third 11 and 12.
        for (int earlier = 11; earlier < 10 + attempt; ++earlier)
            EXPECT_FALSE(rows().value(QStringLiteral("paymentMethod:%1").arg(earlier)));
        EXPECT_EQ(topChild<glass::GlassSheet>("paymentSheet")->titleLabel()->text(),
                  attempt == 1 ? l().shopPickPaymentTitle() : l().shopPickAnotherPayment());
        if (attempt == 3) {  // it has no name
            EXPECT_EQ(waitFor<QAbstractButton>(pick)->text(), l().shopPaymentFallbackName());
        }
        ASSERT_TRUE(click(pick));
        // Each attempt adds two toasts, the setting up and the panel's refusal, so the totals are
        // 2, 4 and 6.
        ASSERT_TRUE(QTest::qWaitFor([&] { return toasts.size() == 2 * attempt; }, kEventWaitMs));
        if (attempt == 3) break;
        // Stops one millisecond short of the gap. The short real wait lets the event loop run, so
        // a sheet that came too early would be seen; the last millisecond then brings the next
        // one.
        clock.advance(PurchaseFlow::kRetryGapMs - 1);
        QTest::qWait(50);
        EXPECT_TRUE(glass::openRoutes(window.get()).empty()) << "the next sheet waits 1.2 s";
        clock.advance(1);
    }
    ASSERT_TRUE(endsSoon());
    EXPECT_EQ(panel.requestCount(kCheckout), 3);
    // The flow ends with the panel's own message after the third failure. The toast saying that
    // all methods failed would be untrue, since the fourth was not tried.
    EXPECT_EQ(toasts.last(), error("渠道关闭"));
    EXPECT_FALSE(toasts.contains(error(l().shopAllPaymentsFailed())));
}

TEST_F(PurchaseFlowTest, AnOrderThePanelNoLongerKnowsEndsAtOnce) {
    panel.script(kCheckout, answer(R"({"data":false,"message":"订单不存在"})"));
    payPending();
    ASSERT_TRUE(click("paymentMethod:6"));
    ASSERT_TRUE(endsSoon());
    EXPECT_EQ(toasts, (QStringList{info(l().shopCreatingPayment()), error(l().shopOrderGone())}));
    // One route is the first payment sheet. A vanished order fails with every method, so the list
    // must not come back as it does after an ordinary failure.
    EXPECT_EQ(routesOpened.opened, 1);
}

TEST_F(PurchaseFlowTest, AnOrderThatIsNoLongerPendingIsNotPaidAgain) {
    struct Case {
        int status;
        QStringList toasts;
        bool paidDialog;
    };
    // A completed order gets the dialog, while one being activated or cancelled gets a toast.
    const Case cases[] = {
        {3, {}, true},
        {1, {success(l().shopOrderActivating())}, false},
        {2, {error(l().shopOrderCanceledReorder())}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        panel.setOrders({});
        toasts.clear();
        ended.reset();
        PurchaseFlow::pendingTradeNo = kOld;
        payPending(kOld, c.status);
        if (c.paidDialog) {
            auto* dialog = waitFor<glass::GlassDialog>("paidDialog");
            ASSERT_TRUE(dialog);
            QStringList texts;
            for (auto* label : dialog->findChildren<QLabel*>()) texts << label->text();
            EXPECT_TRUE(texts.contains(l().shopPaidDialogTitle()));
            EXPECT_TRUE(texts.contains(l().shopPaidDialogBody()));
            ASSERT_TRUE(click("paidGotIt"));
        }
        ASSERT_TRUE(endsSoon());
        EXPECT_EQ(toasts, c.toasts);
        // Only a completed order makes the flow forget the remembered number; after the other two
        // it is still there.
        EXPECT_EQ(PurchaseFlow::pendingTradeNo.has_value(), c.status != 3);
    }
    // Checked over all three rounds: the order's state is found out before any checkout is sent.
    EXPECT_EQ(panel.requestCount(kCheckout), 0);
}

// The panel refuses a new order while the old one is unpaid; each answer to its dialog.
TEST_F(PurchaseFlowTest, AnUnpaidOrderInTheWayIsKeptPaidOrReplaced) {
    enum class Choice { dismiss, payOld, reorder, reorderAfterStaleTrade };
    for (Choice choice :
         {Choice::dismiss, Choice::payOld, Choice::reorder, Choice::reorderAfterStaleTrade}) {
        SCOPED_TRACE(int(choice));
        panel.setOrders({});
        addPendingOrder(kOld);
        toasts.clear();
        ended.reset();
        clearLog();
        const int cancelsBefore = panel.requestCount(kCancel);
        PurchaseFlow::pendingTradeNo.reset();
        // Remembers a number the panel does not have. Cancelling by that number fails, and the
        // flow then has to find the real unpaid order in the history.
        if (choice == Choice::reorderAfterStaleTrade)
            PurchaseFlow::pendingTradeNo = QStringLiteral("2025010700000001");
        start(PurchaseFlow::buy(window.get(), "month_price", premium(), toast()));
        ASSERT_TRUE(click("confirmPay"));
        ASSERT_TRUE(waitFor("pendingOrderDialog"));
        switch (choice) {
            case Choice::dismiss:
                ASSERT_TRUE(dismissTop());
                ASSERT_TRUE(endsSoon());
                EXPECT_EQ(toasts.last(), info(l().shopKeptOldOrder()));
                EXPECT_EQ(orderStatus(kOld), 0);
                EXPECT_EQ(panel.orders().size(), 1);
                // Leaves the switch and the whole round, because no payment sheet follows when the
                // old order is kept.
                continue;
            case Choice::payOld:
                ASSERT_TRUE(click("pendingGoPay"));
                break;
            case Choice::reorder:
            case Choice::reorderAfterStaleTrade:
                ASSERT_TRUE(click("pendingReorder"));
                break;
        }
        ASSERT_TRUE(waitFor("paymentSheet"));
        ASSERT_TRUE(dismissTop());
        ASSERT_TRUE(endsSoon());
        EXPECT_EQ(toasts.last(), info(l().shopCanceled()));
        const QStringList log = logLines();
        if (choice == Choice::payOld) {
            EXPECT_EQ(orderStatus(kOld), 0);
            EXPECT_EQ(PurchaseFlow::pendingTradeNo, kOld);
            EXPECT_TRUE(log.contains("未付订单: 用户选择去付 " + kOld));
            EXPECT_EQ(panel.requestCount(kCancel), cancelsBefore);
            continue;
        }
        EXPECT_EQ(orderStatus(kOld), 2);
        ASSERT_EQ(panel.orders().size(), 2);
        // The panel lists the newest order first.
        const QString fresh = panel.orders().first().value("trade_no").toString();
        EXPECT_EQ(orderStatus(fresh), 0);
        EXPECT_EQ(PurchaseFlow::pendingTradeNo, fresh);
        const bool stale = choice == Choice::reorderAfterStaleTrade;
        EXPECT_EQ(log.contains("取消订单: 点名没成功,改为翻全部订单历史(会慢)"), stale);
        // The panel keeps the requests of all rounds, so those counted at the start of this one
        // are skipped.
        const auto cancels = panel.requestsTo(kCancel).mid(cancelsBefore);
        QStringList named;
        for (const auto& r : cancels) named << r.formValue("trade_no");
        // The remembered number is tried first. When it is stale, the second cancel names the
        // order found in the history; otherwise one request is enough.
        EXPECT_EQ(named, stale ? QStringList({"2025010700000001", kOld}) : QStringList{kOld});
    }
}

// While the new order is placed, the busy dialog says the old one is cancelled only once the panel
// confirmed it.
TEST_F(PurchaseFlowTest, TheOldOrderIsCalledCancelledOnlyAfterThePanelSaidSo) {
    for (const bool cancelWorks : {true, false}) {
        SCOPED_TRACE(cancelWorks);
        panel.clearScripts();
        panel.setOrders({});
        addPendingOrder(kOld);
        ended.reset();
        // The right number is remembered, so the first cancel names the old order itself.
        PurchaseFlow::pendingTradeNo = kOld;
        start(PurchaseFlow::buy(window.get(), "month_price", premium(), toast()));
        ASSERT_TRUE(click("confirmPay"));
        ASSERT_TRUE(waitFor("pendingOrderDialog"));
        const int cancels = panel.requestCount(kCancel);
        const int saves = panel.requestCount(kSave);
        StandInPanel::Script held;
        held.hold = true;
        if (!cancelWorks) held.status = 500;
        panel.script(kCancel, held);
        StandInPanel::Script heldSave;
        // Holding the save as well keeps the busy dialog open after the cancel has been answered,
        // so its text can be read at leisure.
        heldSave.hold = true;
        panel.script(kSave, heldSave);
        ASSERT_TRUE(click("pendingReorder"));

        auto* message = waitFor<QLabel>("busyMessage");
        ASSERT_TRUE(message);
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel.requestCount(kCancel) == cancels + 1; },
                                    kEventWaitMs));
        // The cancel has been sent but not answered, so the dialog may not yet call the old order
        // cancelled.
        EXPECT_NE(message->text(), l().shopReorderingSub()) << "the cancel has not answered";
        StandInPanel::Script failing;
        failing.status = 500;
        // Replaced before the release, so that any further cancel is answered at once instead of
        // being held too. The empty script leaves the working case to the panel's own handling.
        panel.script(kCancel, cancelWorks ? StandInPanel::Script{} : failing);
        panel.releaseHeld();
        // The save is sent in both cases, also after a failed cancel. Its arrival shows that the
        // cancelling is over, and the dialog's text can be judged.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return panel.requestCount(kSave) == saves + 1; }, kEventWaitMs));
        QTest::qWait(50);
        EXPECT_EQ(message->text() == l().shopReorderingSub(), cancelWorks);

        panel.clearScripts();
        panel.releaseHeld();
        // Only after a working cancel does a payment sheet come up that has to be closed; after a
        // failed one the flow must end by itself.
        if (cancelWorks) {
            ASSERT_TRUE(waitFor("paymentSheet"));
            ASSERT_TRUE(dismissTop());
        }
        ASSERT_TRUE(endsSoon());
    }
}

TEST_F(PurchaseFlowTest, APaidOrderRefreshesTheAccountUntilThePanelShowsTheNewPlan) {
    const qint64 gb = 1LL << 30;
    // The traffic is used up, 10 of 10 GB, but the plan id and the expiry are already those of the
    // bought plan. Seeing the right id is therefore not enough to call the account refreshed.
    panel.setAccount({{"u", 10 * gb},
                      {"d", 0},
                      {"transfer_enable", 10 * gb},
                      {"expired_at", 1767225600},
                      {"plan_id", 2}});
    payPending();
    ASSERT_TRUE(click("paymentMethod:4"));
    ASSERT_TRUE(endsSoon());
    EXPECT_EQ(toasts.last(), success(l().shopPaySuccessToast()));
    const QString path = QString::fromLatin1(SubscriptionRefresh::kPath);
    // One millisecond before the first round is due; the real wait gives a request sent too early
    // the time to arrive.
    clock.advance(PurchaseFlow::kRefreshWaitsMs[0] - 1);
    QTest::qWait(20);
    EXPECT_EQ(panel.requestCount(path), 0) << "the first round waits 2 s";
    ASSERT_TRUE(advanceUntil(
        [&] { return logLines().filter(QStringLiteral("刷新订阅: 已更新")).size() == 1; }));
    // The new figures appear only after the first round has read the old ones: 1 of 100 GB used,
    // with the same id and expiry. The second round must recognise the change from the traffic.
    panel.setAccount({{"u", gb},
                      {"d", 0},
                      {"transfer_enable", 100 * gb},
                      {"expired_at", 1767225600},
                      {"plan_id", 2}});
    ASSERT_TRUE(advanceUntil([&] { return logLines().contains("支付: 套餐已刷新到位"); }));
    EXPECT_EQ(panel.requestCount(path), 2) << "refreshed on the second round";
    // The wait for a third round passes without a request, so the refresh stopped once the plan
    // had shown up.
    clock.advance(PurchaseFlow::kRefreshWaitsMs[2]);
    QTest::qWait(20);
    EXPECT_EQ(panel.requestCount(path), 2) << "no third round";
}

TEST_F(PurchaseFlowTest, TheFlowEndsSilentlyWhenItsScreenGoes) {
    start(PurchaseFlow::buy(window.get(), "month_price", premium(), toast()));
    ASSERT_TRUE(click("confirmPay"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return toasts.size() == 1; }, kEventWaitMs));
    // The toast list belongs to the test and not to the window, so a toast sent after this would
    // still be recorded. Neither one nor a request for the payment methods may follow.
    window.reset();  // the page goes while the order is being placed
    ASSERT_TRUE(endsSoon());
    EXPECT_EQ(toasts, QStringList{info(l().shopPlacingOrder())});
    EXPECT_EQ(panel.requestCount(kMethods), 0);
}

}  // namespace
