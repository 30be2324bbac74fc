/*
 * Builds small home screen widgets one at a time, without a page or a controller, feeds them data
 * and then reads their labels, clicks them or renders them into images. Drawings are compared with
 * an empty canvas or with a second drawing made in the same run, so no stored picture ties the
 * tests to one font. Expected wording is taken from the same text table the widgets are checked
 * against, not typed in. Two tests touch state outside their widget, the shared flag source and
 * the clock, and must put it back before they end.
 */
#include "app/home/cards/brand_mark.h"
#include "app/home/cards/device_card.h"
#include "app/home/cards/home_sub_card.h"
#include "app/home/cards/node_tile.h"
#include "app/home/cards/region_badge.h"
#include "app/ui/card_text.h"
#include "app/ui/mini_gradient_button.h"
#include "app/ui/sparkline.h"

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

#include <gmock/gmock.h>

#include <cmath>

#include "app/home/delay_badge.h"
#include "app/l10n/loc.h"
#include "engine/asset_bundle.h"
#include "support/fake_clock.h"

namespace {

// Tells whether a widget paints nothing of its own: one pixel with any alpha makes it false. The
// widget must be resized first, since an empty size leaves no pixels to look at and would count as
// blank.
bool blank(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    // A new QImage holds uninitialised memory, so without this fill leftover bytes could pass for
    // drawing.
    image.fill(Qt::transparent);
    // Passing DrawChildren alone leaves out DrawWindowBackground; with the default flags the
    // window background would fill the image and nothing would count as blank.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0) return false;
    return true;
}

// Takes one card through no limit, full, room left and unknown counts by calling setData on it, so
// a label left over from the previous state would show up as a failure.
TEST(HomeCards, DeviceCardStates) {
    const AppLoc& t = loc::L();
    DeviceCard card({2, 0, true}, {}, false);
    EXPECT_EQ(card.state(), home_layout::DeviceState::noLimit) << "a limit of 0 is no limit";
    EXPECT_EQ(card.countLabel()->text(), t.homeDevicesOnlineCount(2));
    EXPECT_EQ(card.detailLabel()->text(), t.homeDevicesOnline(2));
    EXPECT_EQ(card.limitLabel()->text(), t.homeDevicesNoLimit());

    // The pointer is kept across setData to show that the label is updated and not replaced by a
    // new one.
    const QWidget* count = card.countLabel();
    card.setData({3, 3, true});
    EXPECT_EQ(card.countLabel(), count) << "changed in place";
    EXPECT_EQ(card.state(), home_layout::DeviceState::full);
    EXPECT_EQ(card.countLabel()->text(), t.homeDevicesCount(3, 3));
    EXPECT_EQ(card.detailLabel()->text(), t.homeDevicesFull());
    EXPECT_EQ(card.limitLabel()->text(), t.homeDevicesLimit(3));

    // With 1 of 3 devices online the detail text must speak of 3 - 1 = 2 left.
    card.setData({1, 3, true});
    EXPECT_EQ(card.detailLabel()->text(), t.homeDevicesLeft(2));

    // A count the panel has not given shows as none: no 0, no limit, no room left.
    card.setData({std::nullopt, std::nullopt, true});
    EXPECT_EQ(card.countLabel()->text(), QStringLiteral("—"));
    // The card is never shown here, so isVisible() would be false whatever the card did;
    // isVisibleTo asks whether the label would appear once the card does.
    EXPECT_FALSE(card.detailLabel()->isVisibleTo(&card));
    EXPECT_FALSE(card.limitLabel()->isVisibleTo(&card));
}

// The same card is laid out at 600 px and then at 150 px. When room runs out, the chip drops to
// its icon and the manage text goes, while the chip stays clickable.
TEST(HomeCards, PlanCardTitleRowGivesWayToTheHeading) {
    HomeSubCardData data;
    data.planName = QStringLiteral("标准套餐");
    data.usedText = QStringLiteral("1.0 GB");
    data.totalText = QStringLiteral("100.0 GB");
    // Exactly the lowest ratio that counts as amber, so a comparison that left out 0.9 itself
    // would fail here.
    data.ratio = 0.9;
    int updates = 0;
    HomeSubCard card(
        data, [&] { ++updates; }, [] {}, false);
    EXPECT_TRUE(card.barAmber()) << "0.9 is amber";
    EXPECT_GE(card.titleRowHeight(), 18);

    card.resize(600, card.sizeHint().height());
    card.show();
    // Showing and resizing only take effect in the layout once pending events have run; reading
    // the chip before that could give the earlier fit.
    QCoreApplication::processEvents();
    EXPECT_FALSE(card.chip()->iconOnly());
    EXPECT_TRUE(card.manageLabel()->isVisible());
    // The label is readable at this width, so a tooltip repeating it is not expected; it appears
    // only in the icon form below.
    EXPECT_TRUE(card.chip()->toolTip().isEmpty());

    card.resize(150, card.sizeHint().height());
    QCoreApplication::processEvents();
    EXPECT_TRUE(card.chip()->iconOnly());
    // The tooltip may carry markup, so it is turned into plain text and only its words are
    // compared.
    EXPECT_EQ(QTextDocumentFragment::fromHtml(card.chip()->toolTip()).toPlainText(),
              loc::L().homeUpdateSub());
    EXPECT_FALSE(card.manageLabel()->isVisible());

    QTest::mouseClick(card.chip(), Qt::LeftButton);
    EXPECT_EQ(updates, 1);
    // The running state reaches the card through its data, not through the click: the callback
    // above only counts, so the test sends the new state itself.
    data.updating = true;
    card.setData(data);
    EXPECT_EQ(card.chip()->label(), loc::L().homeUpdatingSub());
    QTest::mouseClick(card.chip(), Qt::LeftButton);
    EXPECT_EQ(updates, 1) << "no taps while updating";
}

// Covers where the region comes from and what happens when its picture cannot be read. The flag
// source is set on the class and not on a badge, so it has to be in place before the badges that
// rely on it are built.
TEST(HomeCards, RegionBadgeShowsTheFlagOrTheServerIcon) {
    engine::DirectoryAssetBundle assets{HALVENOR_SOURCE_DIR};
    RegionBadge::setFlagSource(&assets);
    RegionBadge badge(QStringLiteral("香港 01"), std::nullopt, Qt::white, 12, Qt::gray);
    // No region code was passed, so HK can only have been derived from the name 香港 01.
    EXPECT_EQ(badge.code(), "HK");
    EXPECT_TRUE(badge.showsFlag());
    badge.setLine(QStringLiteral("Somewhere 01"), std::nullopt);
    EXPECT_FALSE(badge.showsFlag());
    // The name is the one that just gave no flag; only the code passed with it differs, so JP must
    // come from that argument.
    badge.setLine(QStringLiteral("Somewhere 01"), QStringLiteral("JP"));
    EXPECT_EQ(badge.code(), "JP");
    EXPECT_TRUE(badge.showsFlag());

    // A second source with no files behind it separates a known region from a loadable image: the
    // line below has both a telling name and the code US, yet no flag can appear.
    engine::DirectoryAssetBundle empty{"/nonexistent-folder"};
    RegionBadge::setFlagSource(&empty);
    RegionBadge unreadable(QStringLiteral("美国 01"), QStringLiteral("US"), Qt::white, 12,
                           Qt::gray);
    EXPECT_FALSE(unreadable.showsFlag()) << "an image that cannot load gives the server icon";
    // Both bundles are locals of this test. Leaving the pointer set would let a later badge read a
    // destroyed object.
    RegionBadge::setFlagSource(nullptr);
}

// A line needs two points, so no sample and one sample both leave the widget blank, whatever the
// value of the single one.
TEST(HomeCards, SparklineNeedsTwoSamples) {
    Sparkline line({}, Qt::blue);
    line.resize(100, 26);
    EXPECT_TRUE(blank(line));
    line.setSamples({500});
    EXPECT_TRUE(blank(line));
    line.setSamples({0, 0});
    EXPECT_FALSE(blank(line)) << "all zero still draws the line at the bottom";
}

// A text asks for a layout only when it takes another size; one of the same size is only
// painted again (a layout runs up through the whole page).
TEST(HomeCards, CardTextAsksForALayoutOnlyWhenItsSizeChanges) {
    // Counts layout requests that reach the watched widget. The filter returns false so that the
    // events still go on and the layout really runs.
    struct Requests : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::LayoutRequest) ++count;
            return false;
        }
    };
    for (const bool wraps : {false, true}) {
        SCOPED_TRACE(wraps ? "wrapping" : "one line");
        QWidget box;
        auto* column = new QVBoxLayout(&box);
        auto* text = new CardText(QStringLiteral("Connected for 00:00:01"), QFont(), Qt::black);
        text->setWraps(wraps);
        column->addWidget(text);
        // The stretch takes the spare height of the 300 px box, so the text keeps the height it
        // asks for and its growth to two lines can be measured.
        column->addStretch(1);
        box.resize(200, 300);
        box.show();
        // Building and showing the box posts layout requests of its own. They are delivered before
        // the filter is installed, so that the count starts from a settled layout.
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QSize before = text->size();
        Requests requests;
        box.installEventFilter(&requests);

        // Only the last digit changes, so the size stays the same as long as the font gives 1 and
        // 2 equal widths.
        text->setText(QStringLiteral("Connected for 00:00:02"));
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        EXPECT_EQ(requests.count, 0);

        text->setText(
            QStringLiteral("Connected for a very long while, longer than one line holds"));
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        EXPECT_GT(requests.count, 0);
        if (wraps) {
            EXPECT_GT(text->height(), before.height()) << "two lines";
        } else {
            // In a box of fixed width a one-line text cannot get wider, so its wish for more room
            // is read from the size hint and compared with the width it had.
            EXPECT_GT(text->sizeHint().width(), before.width());
        }
    }
}

// A one-line text draws whole when its width holds it, to the last pixel of its own size, and
// ends in an ellipsis one pixel short of it; a text changed since is drawn as the new one.
TEST(HomeCards, CardTextDrawsWholeOnlyWhereItFits) {
    const QString words = QStringLiteral("Connected for 00:12:34 · 香港 01");
    auto draw = [](const QString& text, int width) {
        CardText label(text, QFont(), Qt::black);
        label.resize(width, label.sizeHint().height());
        QImage image(label.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        label.render(&image);
        return image;
    };
    CardText probe(words, QFont(), Qt::black);
    const int fits = probe.sizeHint().width();
    // The reference is drawn with 40 px to spare, where nothing can be cut off, and then cropped
    // to the exact fitting size for a pixel by pixel comparison.
    const QImage whole = draw(words, fits + 40).copy(0, 0, fits, probe.sizeHint().height());
    EXPECT_EQ(draw(words, fits), whole);
    const QString elided = QFontMetrics(QFont()).elidedText(words, Qt::ElideRight, fits - 2);
    // If the text were not shortened at this width, the next comparison would set two identical
    // calls against each other and prove nothing, so the test stops here.
    ASSERT_NE(elided, words);
    EXPECT_EQ(draw(words, fits - 2), draw(elided, fits - 2));

    CardText changed(words, QFont(), Qt::black);
    changed.resize(fits + 40, changed.sizeHint().height());
    // The text changes after the resize and before the first paint, so anything worked out for the
    // long words must be dropped by setText itself.
    changed.setText(QStringLiteral("x"));
    QImage image(changed.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    changed.render(&image);
    EXPECT_EQ(image, draw(QStringLiteral("x"), fits + 40));
}

// A wrapping text's height for a width is what laying it out gives, whether the text fits on one
// line in its font's own glyphs (no layout needed) or not: other scripts, breaks of its own, a
// tab, texts one pixel either side of fitting, and every vertical alignment.
TEST(HomeCards, CardTextWrappedHeightIsTheLaidOutOne) {
    const QStringList texts = {
        QStringLiteral("Duration 00:01:23"),
        QStringLiteral("已连接 00:01:23"),
        QStringLiteral("Connected\nfor a while"),
        QStringLiteral("a\tb"),
        QStringLiteral("x\u2028y"),
        QStringLiteral("Connected for a very long while, longer than one line holds at all"),
        QStringLiteral("Ünïcödé ǅ ﬁ ⁂ 🙂"),
        QStringLiteral("trailing blanks   "),
        QString(),
    };
    QFont big;
    big.setPointSizeF(24);
    QFont pixel;
    pixel.setPixelSize(13);
    for (const QFont& font : {QFont(), big, pixel}) {
        for (const Qt::Alignment align :
             {Qt::AlignHCenter | Qt::AlignTop, Qt::Alignment(Qt::AlignLeft),
              Qt::Alignment(Qt::AlignVCenter), Qt::AlignHCenter | Qt::AlignBottom}) {
            for (const QString& words : texts) {
                CardText text(words, font, Qt::black, align);
                text.setWraps(true);
                // The natural one-line width is the point where wrapping starts, so the widths
                // tried cluster around it. For the empty text it is 0, which makes some of them
                // zero or negative; the loop skips those.
                const int natural = int(std::ceil(QFontMetricsF(font).horizontalAdvance(words)));
                QList<int> widths = {1, natural - 1, natural, natural + 1, natural + 2, 400};
                // Adds 10, 47, 84 and so on up to 380, to reach different numbers of wrapped
                // lines.
                for (int w = 10; w < 400; w += 37) widths << w;
                for (const int width : widths) {
                    if (width <= 0) continue;
                    // Qt's own word wrapping in a box of practically unlimited height serves as
                    // the reference, with the same alignment flags the text was given.
                    const QRect box = QFontMetrics(font).boundingRect(
                        QRect(0, 0, width, QWIDGETSIZE_MAX), int(align) | Qt::TextWordWrap, words);
                    // The hint's height is the lower bound, so a text whose laid out box is lower,
                    // as an empty one may be, is still expected to take the hint's height.
                    const int laidOut = std::max(box.height(), text.sizeHint().height());
                    EXPECT_EQ(text.heightForWidth(width), laidOut)
                        << qPrintable(words) << " at " << width << " align " << int(align)
                        << " font " << qPrintable(font.toString());
                }
            }
        }
    }
}

TEST(HomeCards, DelayBadgeDrawsNothingWithoutADelay) {
    DelayBadge badge(std::nullopt, false);
    EXPECT_EQ(badge.sizeHint(), QSize(0, 0));
    // There is still no delay, but a running test gives the badge words to show, and with them a
    // width.
    badge.setDelay(std::nullopt, true);
    EXPECT_EQ(badge.text(), loc::L().homeTesting());
    EXPECT_GT(badge.sizeHint().width(), 0);
}

TEST(HomeCards, TilesAndButtonsWithoutActionIgnoreTaps) {
    NodeTile tile(QStringLiteral("日本 01"), std::nullopt, true, 80, false, {});
    tile.resize(300, 60);
    QTest::mouseClick(&tile, Qt::LeftButton);  // nothing to run, nothing to crash
    EXPECT_NE(tile.graphicsEffect(), nullptr) << "drawn at half opacity";

    int taps = 0;
    // The counterpart with an action shows that a simulated click does reach a tile of this size.
    NodeTile live(QStringLiteral("日本 01"), std::nullopt, false, 80, false, [&] { ++taps; });
    live.resize(300, 60);
    QTest::mouseClick(&live, Qt::LeftButton);
    EXPECT_EQ(taps, 1);

    MiniGradientButton button(QStringLiteral("…"), {});
    button.resize(button.sizeHint());
    QTest::mouseClick(&button, Qt::LeftButton);
    // The count stands at 1 from the tile. The first click on the button had no action to run, so
    // reaching exactly 2 shows that only the click after setOnTap counted.
    button.setOnTap([&] { ++taps; });
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(taps, 2);
}

TEST(HomeCards, BrandMarkOpensTheDiagnosticsOnALongPressOnly) {
    FakeClock clock;
    // Installed before the mark exists, so the press is timed by the fake clock; being declared
    // after the clock, it is also removed before the clock is destroyed.
    ScopedFakeClock installed{clock};
    int opened = 0;
    BrandMark mark([&] { ++opened; });
    QTest::mousePress(&mark, Qt::LeftButton);
    clock.advance(BrandMark::kLongPressMs - 1);
    QTest::mouseRelease(&mark, Qt::LeftButton);
    // Going well past the limit after the release shows that letting go cancels the press, and not
    // merely that its time had not come.
    clock.advance(1000);
    EXPECT_EQ(opened, 0) << "a short press";
    QTest::mousePress(&mark, Qt::LeftButton);
    clock.advance(BrandMark::kLongPressMs);
    // The button is still held down at this point: the action runs when the time is reached and
    // does not wait for the release.
    EXPECT_EQ(opened, 1);
    QTest::mouseRelease(&mark, Qt::LeftButton);
}

}  // namespace
