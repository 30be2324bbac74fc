/*
 * Runs the real main shell, signed in and under a fake clock, and checks which pages it makes, how
 * it lays out its navigation and what it leaves behind when destroyed. The fixture builds one
 * shown shell, wide enough for the side rail, and the cases move it with goTab, clicks, keys or
 * resizes, then read its state back. A resize is followed by processEvents before anything is
 * read. The label check builds its own shells, since it needs a new one for each language and
 * width.
 */
#include <gmock/gmock.h>

#include <QKeyEvent>
#include <QPointer>
#include <QTest>

#include "app/l10n/loc.h"
#include "app/pages/main_shell.h"
#include "app/prefs/store.h"
#include "app/ui/nav.h"
#include "app/ui/shell_chrome.h"
#include "support/fake_clock.h"
#include "support/painted_text.h"
#include "support/scoped_prefs.h"

namespace {

class MainShellTest : public testing::Test {
  protected:
    // The body runs after the members below are constructed, so the login is stored under the
    // scoped preferences and the shell starts on the fake clock. The API address is on loopback,
    // so requests to it go to no outside host.
    MainShellTest() {
        Store::saveAuth("token", "a@example.org");
        BrandConfig config;
        config.appName = QStringLiteral("Halvenor");
        config.apiBaseUrls = {QStringLiteral("http://127.0.0.1:9")};
        shell = std::make_unique<MainShell>(config, [] {});
        shell->resize(1000, 700);
        shell->show();
        QCoreApplication::processEvents();
    }

    // Asks for every tab index and keeps those whose page is not null, so an unvisited tab must
    // answer null and not make its page on request.
    QSet<int> made() const {
        QSet<int> tabs;
        for (int i = 0; i < MainShell::kTabs; ++i) {
            if (shell->page(i)) tabs.insert(i);
        }
        return tabs;
    }

    // Members are destroyed in reverse order: the shell goes first, while the fake clock and the
    // preferences it runs on still stand. Keep the shell last.
    ScopedPrefs prefs;
    FakeClock clock;
    ScopedFakeClock installed{clock};
    std::unique_ptr<MainShell> shell;
};

TEST_F(MainShellTest, PagesAreMadeOnFirstVisitAndKept) {
    EXPECT_EQ(made(), QSet<int>{MainShell::kHome});
    ASSERT_TRUE(shell->controller());
    shell->goTab(MainShell::kOrders);
    QWidget* orders = shell->page(MainShell::kOrders);
    ASSERT_TRUE(orders);
    shell->goTab(MainShell::kHome);
    shell->goTab(MainShell::kOrders);
    // Comparing pointers shows that the same widget came back, not an equal new one.
    EXPECT_EQ(shell->page(MainShell::kOrders), orders) << "not rebuilt when its tab returns";
    EXPECT_EQ(made(), (QSet<int>{MainShell::kHome, MainShell::kOrders}));
    EXPECT_EQ(shell->visited(), made());
}

TEST_F(MainShellTest, EnteringMyPlanFromAnotherTabBumpsTheRefreshTick) {
    QList<int> ticks;
    QObject::connect(shell.get(), &MainShell::planRefreshTickChanged,
                     [&](int tick) { ticks.append(tick); });
    shell->goTab(MainShell::kSubscription);
    shell->goTab(MainShell::kSubscription);
    shell->goTab(MainShell::kPlans);
    shell->goTab(MainShell::kSubscription);
    // Home to My Plan gives 1, staying there gives nothing, leaving for Plans gives nothing, and
    // coming back gives 2.
    EXPECT_EQ(ticks, (QList<int>{1, 2}));
}

TEST_F(MainShellTest, RailFrom760PxElseABottomBarThatHighlightsMyPlanForPlansAndOrders) {
    shell->goTab(MainShell::kNodes);
    // One pixel below the limit; 760 further down is the first width with the rail.
    shell->resize(759, 700);
    QCoreApplication::processEvents();
    EXPECT_FALSE(shell->railShown());
    EXPECT_TRUE(ShellChrome::hasBottomNavOf(shell->page(MainShell::kHome)));
    ASSERT_TRUE(shell->navBar()->isVisible());
    EXPECT_EQ(shell->navBar()->buttons().size(), 4);
    // The bar has four buttons for six tabs, so its index is not the tab number: Nodes lights
    // button 1, Orders lights button 2, and button 3 opens Settings.
    EXPECT_EQ(shell->navBar()->selected(), 1);
    shell->goTab(MainShell::kOrders);
    EXPECT_EQ(shell->navBar()->selected(), 2);
    shell->navBar()->buttons().at(3)->click();
    EXPECT_EQ(shell->tab(), MainShell::kSettings);

    shell->resize(760, 700);
    QCoreApplication::processEvents();
    EXPECT_TRUE(shell->railShown());
    EXPECT_FALSE(shell->navBar()->isVisible());
    EXPECT_FALSE(ShellChrome::hasBottomNavOf(shell->page(MainShell::kHome)));
    EXPECT_EQ(shell->sideNav()->tiles().size(), 6);
    EXPECT_EQ(shell->sideNav()->selected(), MainShell::kSettings);
    EXPECT_EQ(shell->tab(), MainShell::kSettings) << "the tab survives the switch";
    EXPECT_EQ(shell->visited(), (QSet<int>{MainShell::kHome, MainShell::kNodes, MainShell::kOrders,
                                           MainShell::kSettings}));
    EXPECT_EQ(shell->sideNav()->accountTile()->email(), "a@example.org");
}

// Every label of the side rail, support entry included, and of the bottom bar is read whole in
// every language.
TEST(MainShellLabels, TheRailAndTheBarCutNoLabel) {
    ScopedPrefs prefs;
    FakeClock clock;
    ScopedFakeClock installed{clock};
    Store::saveAuth("token", "a@example.org");
    BrandConfig config;
    config.appName = QStringLiteral("Halvenor");
    config.apiBaseUrls = {QStringLiteral("http://127.0.0.1:9")};
    // The fixture sets no such id; here the rail must also have a support tile, which is asserted
    // below.
    config.crispId = QStringLiteral("chat-site");
    for (const QString& tag : painted_text::kLanguages) {
        loc::setCurrent(app_localizations::lookupAppLoc(*loc::localeFromTag(tag)));
        // One width on each side of the 760 px limit, so both the rail and the bar are read in
        // each language.
        for (const int width : {1000, 420}) {
            SCOPED_TRACE(QStringLiteral("%1 at %2").arg(tag).arg(width).toStdString());
            MainShell shell(config, [] {});
            shell.resize(width, 700);
            shell.show();
            QCoreApplication::processEvents();
            QList<QAbstractButton*> entries;
            if (shell.railShown()) {
                for (NavTile* tile : shell.sideNav()->tiles()) entries << tile;
                ASSERT_TRUE(shell.sideNav()->supportTile());
                entries << shell.sideNav()->supportTile();
            } else {
                for (NavButton* button : shell.navBar()->buttons()) entries << button;
            }
            // With no entries the loop below would pass without checking a thing.
            ASSERT_FALSE(entries.isEmpty());
            for (QAbstractButton* entry : entries) {
                EXPECT_TRUE(painted_text::showsWhole(entry, entry->text()))
                    << entry->text().toStdString() << " | "
                    << painted_text::of(entry).join('|').toStdString();
            }
        }
    }
    // The current language outlives this case, so it is set to Chinese again for the cases that
    // follow.
    loc::setCurrent(app_localizations::lookupAppLoc(*loc::localeFromTag("zh")));
}

TEST_F(MainShellTest, BackGoesHomeFromAnyOtherTabAndPassesOnFromHome) {
    const auto altLeft = [&] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Left, Qt::AltModifier);
        // A new key event starts out accepted. Ignoring it first makes isAccepted() tell whether
        // the shell took the key.
        press.ignore();
        QCoreApplication::sendEvent(shell.get(), &press);
        return press.isAccepted();
    };
    shell->goTab(MainShell::kSubscription);
    // Read after entering My Plan, so the later comparison shows that going back does not count as
    // another entry.
    const int tick = shell->planRefreshTick();
    EXPECT_TRUE(altLeft());
    EXPECT_EQ(shell->tab(), MainShell::kHome);
    EXPECT_TRUE(shell->visited().contains(MainShell::kSubscription));
    EXPECT_EQ(shell->planRefreshTick(), tick);
    EXPECT_FALSE(altLeft()) << "Home leaves back to the navigator";

    shell->goTab(MainShell::kOrders);
    QTest::mousePress(shell.get(), Qt::BackButton, {}, QPoint(5, 5));
    EXPECT_EQ(shell->tab(), MainShell::kHome);
}

TEST_F(MainShellTest, TheControllerGoesWithTheShell) {
    QPointer<VpnController> controller = shell->controller();
    clock.advance(1000);
    // Waits for a first tick, so the controller is known to be running when the shell is
    // destroyed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->lastTickAt().has_value(); }, 5000));
    shell.reset();
    EXPECT_TRUE(controller.isNull());
    clock.advance(60000);  // nothing of the old controller may still fire
}

}  // namespace
