/*
 * Follows a toast from its controller to the screen: the controller keeps the current message and
 * its timer and calls a listener on each change, the bar paints one message, and the overlay
 * places that bar over a page, a shell or an open sheet. Controller tests count the listener's
 * calls, while overlay tests use the listener to call sync(), so the overlay has to exist before
 * the first show. Time is a fake clock that moves only when a test advances it, even where real
 * events are being waited for.
 */
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gmock/gmock.h>

#include <memory>

#include "app/l10n/loc.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/glass_route.h"
#include "app/ui/glass_sheet.h"
#include "app/ui/shell_chrome.h"
#include "app/ui/toast.h"
#include "app/ui/tokens.h"
#include "support/event_wait.h"
#include "support/fake_clock.h"

namespace {

// The child widget stacked above its siblings.
QWidget* frontChild(QWidget* parent) {
    // Qt keeps a widget's children in stacking order, so the last one is in front.
    const auto children = parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    return children.isEmpty() ? nullptr : children.last();
}

class ToastControllerTest : public testing::Test {
  protected:
    FakeClock clock;
    ScopedFakeClock scoped{clock};
    int calls = 0;
    ToastController toast{[this] { ++calls; }};
};

TEST_F(ToastControllerTest, ShowsForThreeSecondsOrFiveForErrors) {
    for (auto [kind, ms] : std::vector<std::pair<ToastKind, int>>{
             {ToastKind::info, 3000}, {ToastKind::success, 3000}, {ToastKind::error, 5000}}) {
        // Reset for each kind, so that 1 means the show and 2 the show and the hide.
        calls = 0;
        toast.show(QStringLiteral("hello"), kind);
        EXPECT_EQ(calls, 1);
        clock.advance(ms - 1);
        ASSERT_TRUE(toast.current().has_value()) << ms;
        EXPECT_EQ(toast.current()->kind, kind);
        clock.advance(1);
        EXPECT_FALSE(toast.current().has_value()) << ms;
        EXPECT_EQ(calls, 2);
    }
}

TEST_F(ToastControllerTest, ALaterToastReplacesTheEarlierAndRestartsTheTimer) {
    toast.show(QStringLiteral("failed"), ToastKind::error);
    // The error would have ended at 5000 ms and the info toast, shown at 2000, ends at 5000 as
    // well. The moment of hiding cannot tell the two timers apart; the count of calls at the end
    // does.
    clock.advance(2000);
    toast.show(QStringLiteral("saved"), ToastKind::info);
    EXPECT_EQ(toast.current()->text, QStringLiteral("saved"));
    EXPECT_EQ(toast.current()->kind, ToastKind::info);
    clock.advance(2999);
    EXPECT_TRUE(toast.current().has_value());
    clock.advance(1);
    EXPECT_FALSE(toast.current().has_value());
    clock.advance(10000);
    EXPECT_EQ(calls, 3) << "two shows and one hide; the error's timer never fires";
}

TEST_F(ToastControllerTest, DisposeSilencesTheListenerForGood) {
    toast.show(QStringLiteral("bye"), ToastKind::success);
    toast.dispose();
    clock.advance(10000);
    // After dispose neither the pending hide nor a new show may reach the listener, so calls stays
    // at the 1 from the first show, and no timer is left behind.
    toast.show(QStringLiteral("again"), ToastKind::info);
    clock.advance(10000);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(ToastBarTest, PaintsTheKindsColour) {
    for (auto [kind, rgb] :
         std::vector<std::pair<ToastKind, QRgb>>{{ToastKind::info, tokens::kBrandBlue},
                                                 {ToastKind::success, tokens::kSuccessGreen},
                                                 {ToastKind::error, tokens::kErrorRed}}) {
        ToastBar bar({QStringLiteral("Done"), kind});
        bar.resize(300, bar.heightForWidth(300));
        const QImage image = bar.grab().toImage();
        // Read 10 px from the right end, well past the short text, where only the background is
        // painted. Comparing rgb() leaves alpha out.
        EXPECT_EQ(image.pixelColor(290, bar.height() / 2).rgb(), QColor(rgb).rgb());
    }
}

// A page inside a shell, or on its own; the toast sits over the page.
class ToastOverlayTest : public testing::Test {
  protected:
    // Must run before the first toast.show, because the listener uses overlay without checking it.
    // root takes the outermost widget, the shell or the bare page.
    void build(bool inShell, bool hasBottomNav, int inset) {
        page = new QWidget;
        if (inShell) {
            chrome = new ShellChrome(page, hasBottomNav);
            root.reset(chrome);
        } else {
            root.reset(page);
        }
        root->resize(600, 500);
        root->show();
        overlay = new ToastOverlay(page, &toast, inset);
    }

    // From the page's bottom edge to the bar's.
    int offset() const { return page->height() - (overlay->bar()->geometry().bottom() + 1); }

    FakeClock clock;
    ScopedFakeClock scoped{clock};
    std::unique_ptr<QWidget> root;
    QWidget* page = nullptr;
    ShellChrome* chrome = nullptr;
    ToastOverlay* overlay = nullptr;
    // The listener reads overlay when it is called and not when it is made, so it may be set up
    // while overlay is still null.
    ToastController toast{[this] { overlay->sync(); }};
};

struct OffsetCase {
    bool inShell;
    bool hasBottomNav;
    int inset;
    int expected;
};

class ToastOffsetTest : public ToastOverlayTest, public testing::WithParamInterface<OffsetCase> {};

TEST_P(ToastOffsetTest, KeepsClearOfTheBottomNavigation) {
    const OffsetCase& c = GetParam();
    build(c.inShell, c.hasBottomNav, c.inset);
    // The overlay makes no bar until there is a toast to show.
    EXPECT_EQ(overlay->bar(), nullptr);
    toast.show(QStringLiteral("Copied"), ToastKind::success);
    ASSERT_NE(overlay->bar(), nullptr);
    EXPECT_EQ(offset(), c.expected);
    EXPECT_EQ(overlay->bar()->geometry().left(), 16);
    // right() is the last column inside the rectangle, so a page 600 wide with a 16 px margin ends
    // the bar at column 583.
    EXPECT_EQ(overlay->bar()->geometry().right(), page->width() - 1 - 16);
}

// The rows follow two sums. With navigation, or without a shell, the offset is the bar's 64 px
// plus 10, plus whatever the inset has beyond 8: 20 gives 64 + 12 + 10 = 86. In a shell without
// navigation it is the inset plus 10: 20 gives 30.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToastOffsetTest,
    testing::Values(
        // Without a shell there may be a bar's worth of navigation below: keep clear of it.
        OffsetCase{false, false, 0, 74}, OffsetCase{false, false, 8, 74},
        OffsetCase{false, false, 20, 86}, OffsetCase{true, true, 0, 74},
        OffsetCase{true, true, 8, 74}, OffsetCase{true, true, 20, 86},
        OffsetCase{true, false, 0, 10}, OffsetCase{true, false, 8, 18},
        OffsetCase{true, false, 20, 30}));

TEST_F(ToastOverlayTest, FollowsTheToastAndTheShell) {
    build(true, true, 0);
    toast.show(QStringLiteral("Saved"), ToastKind::info);
    EXPECT_EQ(offset(), 74);
    // Nothing calls show again here: the bar already on screen has to move when the shell or the
    // window changes.
    chrome->setHasBottomNav(false);
    EXPECT_EQ(offset(), 10);
    root->resize(400, 300);
    EXPECT_EQ(offset(), 10);
    EXPECT_EQ(overlay->bar()->width(), 400 - 32);
    clock.advance(3000);
    EXPECT_EQ(overlay->bar(), nullptr);
}

// A language change says the toast in the new language for the rest of its time.
TEST_F(ToastOverlayTest, AToastFollowsALanguageChange) {
    loc::setCurrent(app_localizations::lookupAppLoc({"zh", "", ""}));
    build(true, false, 0);
    toast.show(loc::L().meRefreshFailed(), ToastKind::error);
    clock.advance(1000);
    loc::setCurrent(app_localizations::lookupAppLoc({"ru", "", ""}));
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(root.get(), &change);
    EXPECT_EQ(overlay->bar()->msg().text, loc::L().meRefreshFailed());
    EXPECT_EQ(overlay->bar()->msg().kind, ToastKind::error);
    // The 1000 ms before the change and these 4000 make up an error's 5000; a restarted timer
    // would still show the bar here.
    clock.advance(4000);
    EXPECT_EQ(overlay->bar(), nullptr) << "its time is not restarted";
    // The current language is shared by the whole process, so it is put back for the tests that
    // follow.
    loc::setCurrent(app_localizations::lookupAppLoc({"zh", "", ""}));
}

// A toast over an open sheet or dialog is there to be read (a payment method failed: pick
// another): it goes over them, in the room the top one leaves, and back onto the page after.
TEST_F(ToastOverlayTest, AToastShowsOverOpenSheetsAndDialogsBesideTheTopOne) {
    build(true, true, 0);
    QWidget* host = root.get();
    // The overlay is only expected to have moved its bar once pending events have been handled, so
    // a few rounds are run before looking.
    const auto settle = [] {
        for (int i = 0; i < 4; ++i) QApplication::processEvents();
    };
    toast.show(QStringLiteral("That method failed"), ToastKind::error);
    ASSERT_EQ(overlay->bar()->parentWidget(), page);
    auto sheet = glass::pushGlassSheet(page, [](glass::DialogRoute&) -> QWidget* {
        auto* body = new QWidget;
        // Gives the sheet a real height while leaving room above it in the 500 px window for the
        // bar.
        body->setMinimumHeight(220);
        return new glass::GlassSheet(QStringLiteral("Pay with"), QString(), body);
    });
    settle();
    ASSERT_NE(overlay->bar(), nullptr);
    EXPECT_EQ(overlay->bar()->parentWidget(), host);
    EXPECT_EQ(frontChild(host), overlay->bar());
    const QRect sheetBox = sheet->barrier()->findChild<glass::GlassSheet*>()->geometry();
    EXPECT_LE(overlay->bar()->geometry().bottom(), sheetBox.top() - 10) << "above the sheet";
    EXPECT_GE(overlay->bar()->geometry().top(), 0);

    auto dialog = glass::pushGlassDialog(page, [](glass::DialogRoute&) -> QWidget* {
        return new glass::GlassDialog(QStringLiteral("T"), glass::GlassDialog::text("body"));
    });
    settle();
    EXPECT_EQ(frontChild(host), overlay->bar()) << "a dialog opening later does not bury it";
    const QRect dialogBox = dialog->barrier()->findChild<glass::GlassDialog*>()->geometry();
    EXPECT_FALSE(overlay->bar()->geometry().intersects(dialogBox));

    // With both gone the bar has to return to being the page's child, which takes real time to
    // happen, hence the wait.
    dialog->remove();
    sheet->remove();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return overlay->bar()->parentWidget() == page; }, kEventWaitMs));
    EXPECT_EQ(offset(), 74);
    // The fake clock has not moved since the show, so moving the bar to and fro has cost the toast
    // none of its 5000 ms.
    clock.advance(5000);
    EXPECT_EQ(overlay->bar(), nullptr);
}

// The shell makes a tab's page on its own and puts it into the window afterwards, the page itself
// or a wrapper around it. Either way the toast keeps to the page's size and goes over the sheets
// opened in the window.
TEST(ToastOverlayPlacedLaterTest, FollowsThePageAndGoesOverSheetsWhereverThePageWasPut) {
    FakeClock clock;
    ScopedFakeClock scoped{clock};
    for (const bool wrapped : {false, true}) {
        SCOPED_TRACE(wrapped ? "in a wrapper" : "the page itself");
        auto window = std::make_unique<QWidget>();
        window->resize(600, 500);
        window->show();
        auto* page = new QWidget;
        // The widget that goes into the window: the page, or the wrapper that holds it. The
        // overlay is given the page in both cases and has to notice changes further up.
        QWidget* placed = page;
        if (wrapped) {
            placed = new QWidget;
            auto* layout = new QVBoxLayout(placed);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(page);
        }
        // The controller needs a listener that knows the overlay, and the overlay needs the
        // controller's address. Capturing this null pointer by reference breaks the circle; it is
        // filled in before the first show.
        ToastOverlay* overlay = nullptr;
        ToastController toast{[&] { overlay->sync(); }};
        overlay = new ToastOverlay(page, &toast);
        placed->setParent(window.get());
        placed->setGeometry(window->rect());
        // setParent hides a widget, so it has to be shown again.
        placed->show();
        toast.show(QStringLiteral("Placing your order…"), ToastKind::info);
        ASSERT_NE(overlay->bar(), nullptr);
        placed->setGeometry(0, 0, 400, 500);
        EXPECT_EQ(overlay->bar()->width(), 400 - 32) << "the bar follows the page";

        auto sheet = glass::pushGlassSheet(page, [](glass::DialogRoute&) -> QWidget* {
            auto* body = new QWidget;
            body->setMinimumHeight(220);
            return new glass::GlassSheet(QStringLiteral("Pay with"), QString(), body);
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return frontChild(window.get()) == overlay->bar(); },
                                    kEventWaitMs))
            << "over the sheet, not under its scrim";
        const QRect sheetBox = sheet->barrier()->findChild<glass::GlassSheet*>()->geometry();
        EXPECT_FALSE(overlay->bar()->geometry().intersects(sheetBox));
        sheet->remove();
        // Stops the timer and the listener before the locals the listener refers to go out of
        // scope.
        toast.dispose();
    }
}

}  // namespace
