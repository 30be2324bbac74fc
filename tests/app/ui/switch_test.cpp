#include "app/ui/switch.h"

#include <gmock/gmock.h>

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>

namespace {

// Screen readers meet a check box that says whether it is on; the mouse, Space and Enter turn
// it, and a view that shows its model's value does not count as the user's change.
TEST(ToggleSwitch, ACheckBoxToScreenReadersThatTheMouseAndKeyboardTurn) {
    ToggleSwitch sw(false);
    sw.setAccessibleName(QStringLiteral("Auto select"));
    sw.show();
    QSignalSpy toggled(&sw, &QAbstractButton::toggled);

    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&sw);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::CheckBox);
    EXPECT_TRUE(face->state().checkable);
    EXPECT_FALSE(face->state().checked);

    QTest::mouseClick(&sw, Qt::LeftButton, {}, QPoint(4, sw.height() / 2));
    EXPECT_TRUE(sw.isChecked()) << "the whole pill takes the click, not a box inside it";
    EXPECT_TRUE(face->state().checked);

    sw.setFocus();
    QTest::keyClick(&sw, Qt::Key_Space);
    EXPECT_FALSE(sw.isChecked());
    QTest::keyClick(&sw, Qt::Key_Return);
    EXPECT_TRUE(sw.isChecked());
    EXPECT_EQ(toggled.size(), 3);

    sw.showValue(false);
    EXPECT_FALSE(sw.isChecked());
    EXPECT_EQ(toggled.size(), 3) << "showing the model's value is not a change by the user";

    sw.setEnabled(false);
    QTest::mouseClick(&sw, Qt::LeftButton);
    QTest::keyClick(&sw, Qt::Key_Space);
    EXPECT_FALSE(sw.isChecked());
}

// The knob ends where the value is, also when the value came while the switch was hidden.
TEST(ToggleSwitch, TheKnobFollowsTheValue) {
    ToggleSwitch hidden(true);
    EXPECT_EQ(hidden.knob(), 1.0);
    hidden.showValue(false);
    EXPECT_EQ(hidden.knob(), 0.0);

    ToggleSwitch shown(false);
    shown.show();
    shown.click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown.knob() == 1.0; }, 2000));
}

}  // namespace
