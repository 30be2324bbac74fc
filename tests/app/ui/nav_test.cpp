/*
 * Exercises the side rail and the bottom bar as shown widgets: taps are sent as mouse events, and
 * looks are judged by grabbing pixels and counting those near the accent colour. Rail tests go
 * through the Rail helper, whose callbacks write into its own counters, while bar tests hand in
 * their own callbacks. A tap only reports a position; the accent moves when a test calls
 * setSelected, so reporting and selecting are checked apart.
 */
#include <gmock/gmock.h>

#include <QAccessible>
#include <QTest>
#include <QTextDocumentFragment>

#include "app/ui/nav.h"
#include "app/ui/tokens.h"
#include "app/ui/zumo.h"
#include "support/event_wait.h"

namespace {

using icons::Glyph;

// The order is part of the tests, which address entries by index: 0 is Home, 3 is Plans and 5 is
// Settings.
QList<NavEntry> sixTabs() {
    return {{Glyph::home, "Home"},   {Glyph::servers, "Servers"}, {Glyph::subscription, "My plan"},
            {Glyph::plans, "Plans"}, {Glyph::orders, "Orders"},   {Glyph::settings, "Settings"}};
}

// A rail shown offscreen at a typical window height, recording what it reports.
struct Rail {
    // The callbacks capture this, so a Rail has to stay where it was built; a copy or move would
    // leave them writing into the old object.
    explicit Rail(bool support = true, QString email = QStringLiteral("user@example.com")) {
        SideNavConfig config;
        config.entries = sixTabs();
        config.selected = 0;
        config.onSelect = [this](int i) { selects.push_back(i); };
        config.brandName = QStringLiteral("Halvenor");
        config.tagline = QStringLiteral("Pimo by your side. Travel with ease.");
        // With support false only the action is left out, while the label is still set. The
        // missing action alone must keep the rail from making a support tile.
        if (support) config.onSupport = [this] { ++supports; };
        config.supportLabel = QStringLiteral("Contact support");
        config.email = std::move(email);
        config.onAccount = [this] { ++accounts; };
        nav = std::make_unique<SideNav>(std::move(config));
        nav->resize(SideNav::kWidth, 640);
        nav->show();
        // A constructor cannot use the ASSERT macros, which return from the function, so a window
        // that never shows is recorded as a failure and the test runs on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(nav.get()));
    }
    std::vector<int> selects;
    int supports = 0;
    int accounts = 0;
    // Declared last so that it is destroyed first, while the counters its callbacks write to still
    // exist.
    std::unique_ptr<SideNav> nav;
};

// Counts pixels whose red, green and blue differences from the colour add up to less than 24;
// alpha is ignored. Differences of 7, 8 and 8 make 23 and count, 8, 8 and 8 make 24 and do not.
// The tolerance lets slightly blended edge pixels through.
int countNear(const QImage& image, QRgb color) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (std::abs(qRed(p) - qRed(color)) + std::abs(qGreen(p) - qGreen(color)) +
                    std::abs(qBlue(p) - qBlue(color)) <
                24)
                ++count;
        }
    }
    return count;
}

TEST(SideNav, TapsReportTheirPositionAndRunTheirActions) {
    Rail rail;
    ASSERT_EQ(rail.nav->tiles().size(), 6);
    EXPECT_EQ(rail.nav->width(), 224);
    QTest::mouseClick(rail.nav->tiles()[3], Qt::LeftButton);
    // Entry 0 is selected already, and its tap must still be reported.
    QTest::mouseClick(rail.nav->tiles()[0], Qt::LeftButton);
    EXPECT_THAT(rail.selects, testing::ElementsAre(3, 0));
    EXPECT_EQ(rail.nav->selected(), 0) << "the shell, not the rail, moves the selection";

    QTest::mouseClick(rail.nav->supportTile(), Qt::LeftButton);
    QTest::mouseClick(rail.nav->accountTile(), Qt::LeftButton);
    EXPECT_EQ(rail.supports, 1);
    EXPECT_EQ(rail.accounts, 1);
    // The support and account tiles run their own actions and must not add a position to the list.
    EXPECT_THAT(rail.selects, testing::ElementsAre(3, 0));
    EXPECT_FALSE(rail.nav->supportTile()->isSelected());
    EXPECT_EQ(rail.nav->supportTile()->text(), "Contact support");
    EXPECT_NE(rail.nav->findChild<ZumoLogo*>(), nullptr);
}

TEST(SideNav, SelectionMovesTheAccentAndTheTint) {
    Rail rail;
    NavTile* first = rail.nav->tiles()[0];
    NavTile* third = rail.nav->tiles()[2];
    const QRgb accent = tokens::kBrandBlue;
    EXPECT_GT(countNear(first->grab().toImage(), accent), 20);
    EXPECT_EQ(countNear(third->grab().toImage(), accent), 0);

    rail.nav->setSelected(2);
    EXPECT_EQ(rail.nav->tiles()[2], third) << "tiles are kept, not rebuilt";
    // The wait ends only when both tiles have reached their final backgrounds, so the grabs that
    // follow do not catch a colour on its way.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return third->background().rgba() == tokens::kSelectedTint &&
                   first->background().alpha() == 0;
        },
        kEventWaitMs));
    const QImage now = third->grab().toImage();
    EXPECT_GT(countNear(now, accent), 20);
    // Sampled 4 px from the left edge at mid-height, where the tint should show with no icon or
    // label over it.
    EXPECT_EQ(now.pixel(4, now.height() / 2), tokens::kSelectedTint);
    EXPECT_EQ(countNear(first->grab().toImage(), accent), 0);

    for (auto [tile, selected] : {std::pair{first, false}, std::pair{third, true}}) {
        QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(tile);
        ASSERT_NE(a11y, nullptr);
        EXPECT_EQ(a11y->role(), QAccessible::Button);
        EXPECT_EQ(a11y->text(QAccessible::Name), tile->text());
        EXPECT_EQ(bool(a11y->state().checked), selected);
    }
}

TEST(SideNav, FootShowsOnlyWhatItIsGiven) {
    {
        Rail rail(true, QString());
        EXPECT_FALSE(rail.nav->accountTile()->isVisible());
        // QRect::bottom() is the last row inside the rectangle, hence the extra 1: in a rail 640
        // high, a tile ending at row 625 leaves 640 - 625 - 1 = 14 free rows.
        EXPECT_EQ(rail.nav->height() - rail.nav->supportTile()->geometry().bottom() - 1, 14);
        EXPECT_NE(rail.nav->findChild<QWidget*>("divider"), nullptr);
    }
    {
        // With neither support nor an e-mail the divider has to go too, as there is nothing left
        // for it to set apart.
        Rail rail(false, QString());
        EXPECT_EQ(rail.nav->supportTile(), nullptr);
        EXPECT_EQ(rail.nav->findChild<QWidget*>("divider"), nullptr);
        EXPECT_FALSE(rail.nav->accountTile()->isVisible());
    }
    {
        Rail rail(true, QStringLiteral("ann@mail.io"));
        AccountTile* account = rail.nav->accountTile();
        EXPECT_TRUE(account->isVisible());
        EXPECT_EQ(account->y() - rail.nav->supportTile()->geometry().bottom() - 1, 4);
        EXPECT_EQ(account->shownEmail(), "ann@mail.io");
        // The e-mail arriving late, and far too long for the tile.
        const QString longMail = QStringLiteral("someone.with.a.rather.long.name@mail.example.org");
        // Set after the rail is shown, so the tile has to shorten the text again by itself;
        // email() keeps the full address and only shownEmail() is cut.
        rail.nav->setEmail(longMail);
        EXPECT_EQ(account->email(), longMail);
        // A line each for the mailbox and the domain, which tells accounts apart; what does not
        // fit loses its middle, never the domain's start or end.
        EXPECT_TRUE(account->shownEmail().contains(QChar(0x2026)))
            << account->shownEmail().toStdString();
        const QStringList lines = account->shownEmail().split('\n');
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines[0].startsWith("someon")) << lines[0].toStdString();
        EXPECT_TRUE(lines[1].startsWith("@mail.") && lines[1].endsWith(".org"))
            << lines[1].toStdString();
        // Going through fromHtml compares the text a reader sees, whatever markup or escaping the
        // tooltip carries.
        EXPECT_EQ(QTextDocumentFragment::fromHtml(account->toolTip()).toPlainText(), longMail);
        EXPECT_LE(account->geometry().right(), SideNav::kWidth - 1);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(account)->text(QAccessible::Name),
                  longMail);
    }
}

TEST(GlassNavBar, HeightFollowsTheBottomInset) {
    // The four rows fit 64 + max(0, inset - 8): an inset of 20 adds 12 and gives 76, while 8 or
    // less, negative ones included, adds nothing.
    const struct { int inset, height; } cases[] = {{0, 64}, {8, 64}, {20, 76}, {-4, 64}};
    for (const auto& c : cases) {
        GlassNavBar bar(
            sixTabs().mid(0, 4), 0, [](int) {}, c.inset);
        EXPECT_EQ(bar.height(), c.height) << "inset " << c.inset;
        EXPECT_EQ(GlassNavBar::bottomPadding(c.inset), c.height - 64);
    }
}

TEST(GlassNavBar, EntriesShareTheWidthAndReportTheirPosition) {
    std::vector<int> selects;
    const QList<NavEntry> all = sixTabs();
    GlassNavBar bar(
        {all[0], all[1], {Glyph::subscription, "A label far too long for a tab"}, all[5]}, 1,
        [&](int i) { selects.push_back(i); }, 20);
    // 421 does not divide by four, so the odd pixel has to go to some button: widths may differ by
    // one, but the last must still end at column 420.
    bar.resize(421, bar.height());
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));

    const QList<NavButton*> buttons = bar.buttons();
    ASSERT_EQ(buttons.size(), 4);
    EXPECT_EQ(buttons.front()->x(), 0);
    EXPECT_EQ(buttons.back()->geometry().right(), 420);
    for (NavButton* b : buttons) {
        EXPECT_NEAR(b->width(), 105, 1);
        EXPECT_LE(b->geometry().bottom(), 63) << "the inset padding stays empty";
    }
    EXPECT_TRUE(buttons[2]->shownLabel().endsWith(QChar(0x2026)));

    // A tap near the corner, off the icon and label, must count for the whole button.
    QTest::mouseClick(buttons[2], Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    EXPECT_THAT(selects, testing::ElementsAre(2, 0));

    // The taps on 2 and 0 have been reported by now, yet entry 1 still has the accent, because
    // only setSelected moves it.
    EXPECT_GT(countNear(buttons[1]->grab().toImage(), tokens::kBrandBlue), 20);
    bar.setSelected(3);
    EXPECT_EQ(countNear(buttons[1]->grab().toImage(), tokens::kBrandBlue), 0);
    EXPECT_GT(countNear(buttons[3]->grab().toImage(), tokens::kBrandBlue), 20);
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(buttons[3]);
    EXPECT_EQ(a11y->role(), QAccessible::Button);
    EXPECT_TRUE(a11y->state().checked);
    EXPECT_EQ(a11y->text(QAccessible::Name), "Settings");
}

}  // namespace
