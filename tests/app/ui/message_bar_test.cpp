// The app's message bar on the fake clock: one bar at a time per navigator, queued and replacing
// shows, where it sits, and that an open dialog does not hide it.
#include <QApplication>
#include <QVBoxLayout>

#include <gmock/gmock.h>

#include <memory>

#include "app/l10n/loc.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/glass_route.h"
#include "app/ui/message_bar.h"
#include "app/ui/shell_chrome.h"
#include "support/fake_clock.h"

namespace {

using message_bar::Mode;

class MessageBarTest : public testing::Test {
  protected:
    // A window whose navigator holds a page, inside a shell or not.
    void build(bool inShell, bool hasBottomNav) {
        window = std::make_unique<QWidget>();
        auto* outer = new QVBoxLayout(window.get());
        outer->setContentsMargins(0, 30, 0, 0);  // the title bar stays clear of dialogs
        navigator = new QWidget;
        navigator->setProperty("overlayHost", true);
        outer->addWidget(navigator);
        auto* inner = new QVBoxLayout(navigator);
        inner->setContentsMargins(0, 0, 0, 0);
        page = new QWidget;
        if (inShell) {
            chrome = new ShellChrome(page, hasBottomNav);
            inner->addWidget(chrome);
        } else {
            inner->addWidget(page);
        }
        window->resize(600, 530);
        window->show();
        QApplication::processEvents();
    }

    QString shown() const { return message_bar::currentText(page); }
    int barCount() const { return navigator->findChildren<QWidget*>("messageBar").size(); }
    int offset() const {
        return navigator->height() - (message_bar::current(page)->geometry().bottom() + 1);
    }

    FakeClock clock;
    ScopedFakeClock scoped{clock};
    std::unique_ptr<QWidget> window;
    QWidget* navigator = nullptr;
    QWidget* page = nullptr;
    ShellChrome* chrome = nullptr;
};

TEST_F(MessageBarTest, QueuedBarsWaitTheirTurnAndAReplacingOneShowsAtOnce) {
    build(true, false);
    message_bar::show(page, "first");
    message_bar::show(page, "second", Mode::queue);
    message_bar::show(page, "third", Mode::queue);
    EXPECT_EQ(shown(), "first");
    EXPECT_EQ(barCount(), 1);
    EXPECT_EQ(message_bar::current(page)->parentWidget(), navigator);

    clock.advance(3999);
    EXPECT_EQ(shown(), "first") << "four seconds by default";
    clock.advance(1);
    EXPECT_EQ(shown(), "second");
    EXPECT_EQ(barCount(), 1);

    // Replacing: at once, for its own time; what was queued still follows.
    clock.advance(2000);
    message_bar::show(page, "now", Mode::replace, 1500);
    EXPECT_EQ(shown(), "now");
    EXPECT_EQ(barCount(), 1);
    clock.advance(1500);
    EXPECT_EQ(shown(), "third");
    clock.advance(4000);
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(barCount(), 0);

    // With nothing shown, a queued bar shows at once.
    message_bar::show(page, "alone", Mode::queue);
    EXPECT_EQ(shown(), "alone");
    window.reset();
    EXPECT_EQ(clock.pendingTimers(), 0u) << "a window that goes takes its bar's timer along";
}

TEST_F(MessageBarTest, SitsAboveTheBottomNavigationWhenThereIsOne) {
    build(true, false);
    message_bar::show(page, "saved");
    EXPECT_EQ(offset(), 10);
    chrome->setHasBottomNav(true);
    EXPECT_EQ(offset(), 74);
    const QRect bar = message_bar::current(page)->geometry();
    EXPECT_NEAR(bar.left() + bar.width() / 2.0, navigator->width() / 2.0, 1) << "centred";
    EXPECT_GE(bar.left(), 16);

    // Without a shell there may be a bar: keep clear of it.
    build(false, false);
    message_bar::show(page, "saved");
    EXPECT_EQ(offset(), 74);
}

TEST_F(MessageBarTest, StaysVisibleOverAnOpenDialogAndOffItsButtons) {
    build(true, true);
    auto route = glass::pushGlassDialog(
        page, [](glass::DialogRoute&) { return new glass::GlassDialog("Report", new QWidget); });
    QApplication::processEvents();
    message_bar::show(route->barrier(), "Copied");
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    const auto children = navigator->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    ASSERT_FALSE(children.isEmpty());
    EXPECT_EQ(children.last(), message_bar::current(page));
    EXPECT_EQ(offset(), 10) << "the scrim covers the navigation bar; the dialog's buttons are free";

    // Another dialog opening over it does not bury it either.
    glass::pushGlassDialog(
        page, [](glass::DialogRoute&) { return new glass::GlassDialog("Second", new QWidget); });
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    EXPECT_EQ(navigator->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).last(),
              message_bar::current(page));
}

// A language change says the bar and the ones waiting in the new language; a text no key made
// (a panel's message) stays as it is.
TEST_F(MessageBarTest, TheBarAndTheWaitingOnesFollowALanguageChange) {
    loc::setCurrent(app_localizations::lookupAppLoc({"zh", "", ""}));
    build(true, false);
    message_bar::show(page, loc::L().setOpeningWebsite());
    message_bar::show(page, loc::L().setOpenWebsiteFailed(), Mode::queue);
    message_bar::show(page, QStringLiteral("该订阅已售罄"), Mode::queue);
    loc::setCurrent(app_localizations::lookupAppLoc({"en", "", ""}));
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(window.get(), &change);
    const AppLoc& en = loc::L();
    EXPECT_EQ(shown(), en.setOpeningWebsite());
    clock.advance(message_bar::kDefaultMs);
    EXPECT_EQ(shown(), en.setOpenWebsiteFailed());
    clock.advance(message_bar::kDefaultMs);
    EXPECT_EQ(shown(), "该订阅已售罄");
    loc::setCurrent(app_localizations::lookupAppLoc({"zh", "", ""}));
}

}  // namespace
