/*
 * Checks that the segmented bar reports taps without changing its own selection, and that its
 * height follows the width it is given. The bar takes its value from the owner through
 * setSelected; the callback only collects what was tapped.
 */
#include "app/ui/segmented_bar.h"

#include <QTest>

#include <gmock/gmock.h>

#include "app/home/pickers.h"
#include "app/l10n/loc.h"

namespace {

// Uses the app's own mode segments, which the tests expect to be two, Rule before Global.
std::vector<Segment> modes() {
    return {pickers::kModeSegments.begin(), pickers::kModeSegments.end()};
}

TEST(SegmentedBar, EveryTapReportsItsValueAndTheOwnerDecides) {
    QStringList picked;
    SegmentedBar bar(modes(), "Rule", [&](const QString& v) { picked << v; });
    bar.resize(300, bar.heightForWidth(300));
    bar.show();
    const QList<QAbstractButton*> buttons = bar.segmentButtons();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->text(), loc::L().homeModeRuleFull());
    EXPECT_EQ(buttons[1]->text(), loc::L().homeModeGlobalFull());
    EXPECT_TRUE(buttons[0]->isChecked());

    QTest::mouseClick(buttons[0], Qt::LeftButton);
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    EXPECT_EQ(picked, QStringList({"Rule", "Global"})) << "also the selected one";
    EXPECT_TRUE(buttons[0]->isChecked()) << "the owner has not changed the value yet";
    EXPECT_FALSE(buttons[1]->isChecked());

    bar.setSelected("Global");
    EXPECT_FALSE(buttons[0]->isChecked());
    EXPECT_TRUE(buttons[1]->isChecked());
    // A value without a segment must clear the old mark rather than leave Global checked.
    bar.setSelected("Direct");
    EXPECT_FALSE(buttons[0]->isChecked() || buttons[1]->isChecked()) << "no segment matches";
}

TEST(SegmentedBar, SegmentsShareTheWidthEquallyAndTwoLinesStandTaller) {
    SegmentedBar one(modes(), "Rule", {}, 1);
    // An odd width cannot be halved, so the two segments may differ by one pixel but no more.
    one.resize(301, one.heightForWidth(301));
    one.show();
    const QList<QAbstractButton*> buttons = one.segmentButtons();
    EXPECT_LE(std::abs(buttons[0]->width() - buttons[1]->width()), 1);
    EXPECT_EQ(buttons[0]->height(), buttons[1]->height());

    SegmentedBar two(modes(), "Rule", {}, 2);
    EXPECT_GT(two.heightForWidth(120), one.heightForWidth(120)) << "the icon sits above";
    // Height depends on width: at 600 each label has up to 300 px, at 120 no more than 60.
    EXPECT_EQ(one.heightForWidth(600), 40) << "one line beside the icon while the labels fit";
    EXPECT_GT(one.heightForWidth(120), one.heightForWidth(600))
        << "a label too long for its segment takes a second line rather than losing its end";
}

}  // namespace
