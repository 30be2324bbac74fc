// The toasts of a purchase are read over the sheets and dialogs it opens, whichever page started
// it: the plans tab (buying) or the my-plan tab (renewing through the shell's renewal flow).
#include <QPushButton>
#include <QTest>

#include "app/account/renew_flow.h"
#include "app/pages/plans_page.h"
#include "app/pages/subscription_page.h"
#include "app/services/subscription_refresh.h"
#include "app/ui/glass_sheet.h"
#include "app/ui/toast.h"
#include "support/event_wait.h"
#include "tests/app/account/flow_host.h"

namespace {

const QString kCheckout = QStringLiteral("/api/v1/user/order/checkout");

class PaymentToastsTest : public flow_test::FlowTest {
  public:
    void SetUp() override {
        FlowTest::SetUp();
        SubscriptionRefresh::resetForTest();
    }
    void TearDown() override {
        delete page.data();
        clock.advance(10 * net_client::kAttemptCapMs);
        SubscriptionRefresh::resetForTest();
        FlowTest::TearDown();
    }

    // The page is made on its own and then put into the window, as the shell does with a tab.
    void place(QWidget* made) {
        page = made;
        made->setParent(window.get());
        made->setGeometry(window->rect());
        made->show();
    }
    // Clicks the page's named button once it shows `text` (any text when empty).
    bool clickOnPage(const QString& name, const QString& text = {}) {
        QAbstractButton* button = nullptr;
        if (!advanceUntil([&] {
                button = nullptr;
                for (auto* b : page->findChildren<QAbstractButton*>(name))
                    if (b->isVisibleTo(page) && b->isEnabled()) button = b;
                return button && (text.isEmpty() || button->text() == text);
            })) {
            return false;
        }
        QTest::mouseClick(button, Qt::LeftButton);
        return true;
    }
    // The shown toast bar: its text, and whether it is drawn over the top sheet and clear of it.
    struct Seen {
        QString text;
        bool onTop = false;
        bool clearOfSheet = false;
    };
    ToastBar* shownBar() const {
        for (auto* b : window->findChildren<ToastBar*>())
            if (b->isVisible()) return b;
        return nullptr;
    }
    // Waits a little for the bar to come over the sheet: it moves once the dialogs have
    // re-stacked, a few turns of the event loop after the sheet opened.
    Seen toastOver(const QString& sheetName) {
        Seen seen;
        (void)QTest::qWaitFor(
            [&] {
                seen = Seen{};
                ToastBar* bar = shownBar();
                auto* sheet = topChild<glass::GlassSheet>(sheetName);
                if (!bar || !sheet) return false;
                seen.text = bar->msg().text;
                const auto siblings = window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
                seen.onTop = bar->parentWidget() == window.get() && siblings.last() == bar;
                const QRect box(sheet->mapTo(window.get(), QPoint(0, 0)), sheet->size());
                seen.clearOfSheet = !bar->geometry().intersects(box);
                return seen.onTop && seen.clearOfSheet;
            },
            2000);
        return seen;
    }

    QPointer<QWidget> page;
};

TEST_F(PaymentToastsTest, EveryToastOfBuyingOrRenewingShowsOverTheOpenSheet) {
    panel.script(kCheckout, StandInPanel::Script{200, R"({"type":1,"data":"https://"})"});
    struct Flow {
        const char* name;
        std::function<void()> start;
    };
    const Flow flows[] = {
        {"plans: buy",
         [&] {
             place(new PlansPage(0));
             ASSERT_TRUE(clickOnPage("planBuy:1"));
         }},
        {"my plan: renew",
         [&] {
             SubscriptionPageArgs args;
             args.onRenew = [this](qint64 planId, ToastFn notify) {
                 return renew_flow::runRenew(
                     window.get(), [] {}, planId, std::move(notify));
             };
             place(new SubscriptionPage(std::move(args)));
             ASSERT_TRUE(clickOnPage("subRenew", l().meRenewCurrentPlan()));
         }},
    };
    for (const Flow& flow : flows) {
        SCOPED_TRACE(flow.name);
        panel.setOrders({});
        flow.start();
        ASSERT_TRUE(click("planPeriodChoice:1:month_price"));
        if (waitFor("renewDialog", 500)) {
            ASSERT_TRUE(click("renewConfirm"));
        }
        ASSERT_TRUE(click("confirmPay"));

        ASSERT_TRUE(waitFor("paymentMethod:1"));
        Seen seen = toastOver("paymentSheet");
        EXPECT_EQ(seen.text, l().shopPlacingOrder());
        EXPECT_TRUE(seen.onTop);
        EXPECT_TRUE(seen.clearOfSheet);

        ASSERT_TRUE(click("paymentMethod:1"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return shownBar() && shownBar()->msg().text == l().shopBrowserOpenFailed(); },
            kEventWaitMs));
        clock.advance(PurchaseFlow::kRetryGapMs);
        ASSERT_TRUE(waitFor("paymentMethod:2"));
        seen = toastOver("paymentSheet");
        EXPECT_EQ(seen.text, l().shopBrowserOpenFailed());
        EXPECT_TRUE(seen.onTop) << "not under the sheet offered again and its scrim";
        EXPECT_TRUE(seen.clearOfSheet);

        ASSERT_TRUE(dismissTop());
        ASSERT_TRUE(noRoutesSoon());
        delete page.data();
        clock.advance(10 * 1000);
        QTest::qWait(20);
    }
}

}  // namespace
