/*
 * Checks layout widgets by building them at a known size and comparing the pixel positions that
 * result, along with a flag that a page looks up through the shells around it. The layout tests
 * resize and show a top-level widget, then read where its children ended up. Where they first run
 * the event queue, it is so that pending layout work is done before measuring. QRect::right() is x
 * plus width minus 1, so a part flush with the end of a 500 px row ends at 499.
 */
#include <QApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gmock/gmock.h>

#include "app/ui/app_perf.h"
#include "app/ui/layout.h"
#include "app/ui/page_header.h"
#include "app/ui/shell_chrome.h"

namespace {

TEST(ShellChromeTest, TheNearestShellDecidesAndNoShellMeansABar) {
    QWidget loose;
    EXPECT_TRUE(ShellChrome::hasBottomNavOf(&loose));

    auto* page = new QWidget;
    auto* inner = new ShellChrome(page, true);
    // The outer shell says false, so the true below cannot come from it; the false after inner
    // changes then rules out the default of true that a widget without a shell gets.
    ShellChrome outer(inner, false);
    EXPECT_TRUE(ShellChrome::hasBottomNavOf(page));
    inner->setHasBottomNav(false);
    EXPECT_FALSE(ShellChrome::hasBottomNavOf(page));
}

TEST(ShellChromeTest, NotifiesOnlyWhenTheFlagChanges) {
    ShellChrome chrome(new QWidget, true);
    // The spy is created after the constructor has set the flag, so it counts later emissions
    // alone.
    QSignalSpy spy(&chrome, &ShellChrome::hasBottomNavChanged);
    chrome.setHasBottomNav(true);
    EXPECT_EQ(spy.count(), 0);
    chrome.setHasBottomNav(false);
    chrome.setHasBottomNav(false);
    // ASSERT, because the next line indexes the first emission and needs it to exist.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toBool(), false);
}

TEST(AppPerfTest, HighTierDrawsOpaqueGlass) {
    EXPECT_EQ(AppPerf::tier(), DeviceTier::high);
    EXPECT_EQ(AppPerf::fill(), QColor(Qt::white));
    EXPECT_EQ(AppPerf::blur(), 0.0);
}

TEST(ContentWidthTest, CentresAndCapsTheChild) {
    // At 1000 the spare 480 is halved, giving x = 240. At 520 the cap fits exactly, and at 400 the
    // child is narrower than the cap and takes the full width.
    for (auto [outer, x, width] :
         std::vector<std::tuple<int, int, int>>{{1000, 240, 520}, {520, 0, 520}, {400, 0, 400}}) {
        auto* child = new QWidget;
        ContentWidth box(child, 520);
        box.resize(outer, 300);
        box.show();
        EXPECT_EQ(child->geometry(), QRect(x, 0, width, 300)) << outer;
    }
}

// The fixed size keeps a layout from stretching the child, so any extra height must show up in the
// content box around it.
class FixedHeight : public QWidget {
  public:
    explicit FixedHeight(int h) { setFixedSize(200, h); }
};

TEST(CenteredScrollTest, ShortContentFillsTheViewportAndSitsTopCentre) {
    auto* child = new FixedHeight(100);
    CenteredScroll scroll(child, QMargins(10, 24, 10, 16));
    scroll.resize(500, 400);
    scroll.show();
    QApplication::processEvents();
    const int viewport = scroll.viewport()->height();
    // Inside the padding, the content box is the viewport less the vertical padding.
    EXPECT_EQ(scroll.widget()->height(), viewport);
    EXPECT_EQ(child->geometry().top(), 24);
    // QRect::center() rounds down: in a 500 px viewport the child spans 150 to 349, centre 249
    // against 250.
    EXPECT_NEAR(child->geometry().center().x(), scroll.viewport()->width() / 2, 1);
    EXPECT_EQ(scroll.verticalScrollBar()->maximum(), 0);
}

TEST(CenteredScrollTest, TallContentScrolls) {
    auto* child = new FixedHeight(1000);
    CenteredScroll scroll(child, QMargins(0, 20, 0, 20));
    scroll.resize(500, 400);
    scroll.show();
    QApplication::processEvents();
    // The 1000 px child plus 20 px of padding above and below.
    EXPECT_EQ(scroll.widget()->height(), 1040);
    EXPECT_EQ(scroll.verticalScrollBar()->maximum(), 1040 - scroll.viewport()->height());
}

TEST(PageHeaderTest, WithAMiddleTheWidthSplits3To5To3) {
    auto* middle = new QWidget;
    auto* trailing = new HeaderPill(QStringLiteral("Connected"), true);
    PageHeader header(QStringLiteral("Home"), QStringLiteral("All good"), middle, trailing);
    header.resize(1100, 80);
    header.show();
    QApplication::processEvents();
    // Mapped to the header because the part may sit inside a nested widget. The 1100 px split into
    // 11 parts of 100, so the middle's share runs from 300 for 500 px, less its padding.
    const QRect m(middle->mapTo(&header, QPoint(0, 0)), middle->size());
    EXPECT_NEAR(m.left(), 300 + PageHeader::kMiddlePadding, 1);
    EXPECT_NEAR(m.width(), 500 - 2 * PageHeader::kMiddlePadding, 1);
    const QRect t(trailing->mapTo(&header, QPoint(0, 0)), trailing->size());
    EXPECT_EQ(t.right(), 1099) << "the trailing part sits at the end of its share";
    EXPECT_EQ(t.width(), trailing->sizeHint().width());
}

// Russian words are longer: the title and the status take what they need from the middle, up to
// two fifths of the row each, rather than being cut at their third.
TEST(PageHeaderTest, ALongTitleAndStatusTakeTheirRoomFromTheMiddle) {
    auto* middle = new QWidget;
    auto* trailing = new HeaderPill(QStringLiteral("Тариф скоро закончится"), false);
    PageHeader header(QStringLiteral("Подключение"), QStringLiteral("Моя подписка"), middle,
                      trailing);
    header.resize(672, 80);
    header.show();
    QApplication::processEvents();
    QApplication::processEvents();
    const QRect m(middle->mapTo(&header, QPoint(0, 0)), middle->size());
    EXPECT_EQ(trailing->width(), trailing->sizeHint().width()) << "the status is not cut";
    EXPECT_EQ(trailing->geometry().right() + trailing->parentWidget()->x(), 671);
    // The title's own line: the first in the first part of the row.
    const QWidget* share = header.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).value(0);
    ASSERT_TRUE(share);
    // Relies on the order in which the header creates its children; value() gives null for a short
    // list, which the ASSERT catches.
    const QWidget* title = share->findChildren<QWidget*>().value(1);
    ASSERT_TRUE(title);
    // Guards the premise: an even split would give 672 * 3 / 11 = 183 px, and a title that fitted
    // there would prove nothing.
    EXPECT_GT(title->sizeHint().width(), 672 * 3 / 11) << "longer than its third";
    EXPECT_GE(title->width(), title->sizeHint().width()) << "the title is not cut";
    EXPECT_GT(m.width(), 100) << "the middle keeps the rest";
}

TEST(PageHeaderTest, WithoutAMiddleALongTitleLeavesTheTrailingPartAlone) {
    auto* trailing = new HeaderPill(QStringLiteral("Plan expiring"), false);
    PageHeader header(QString(200, QLatin1Char('W')), QStringLiteral("sub"), nullptr, trailing);
    header.resize(500, 80);
    header.show();
    QApplication::processEvents();
    EXPECT_EQ(trailing->geometry().right(), 499);
    // The trailing part keeps its preferred width, so the 200-letter title is what gives way.
    EXPECT_EQ(trailing->width(), trailing->sizeHint().width());
}

}  // namespace
