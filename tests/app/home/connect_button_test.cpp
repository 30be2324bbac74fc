/*
 * Drives a real ConnectButton with simulated keys, clicks and focus changes, and checks how often
 * its action runs and what it reports about itself. The fixture installs a fake clock, so a press
 * ends when the test advances time, not by waiting. make() puts the button in an active window,
 * which hasFocus() depends on, and the button's action counts into the shared presses.
 */
#include "app/home/connect_button.h"

#include <QAccessible>
#include <QTest>

#include <gmock/gmock.h>

#include <memory>

#include "support/fake_clock.h"

namespace {

class ConnectButtonTest : public testing::Test {
  protected:
    FakeClock clock;
    ScopedFakeClock installed{clock};
    int presses = 0;
    // The button in an active window beside another control that can take the focus.
    std::unique_ptr<QWidget> host;
    QWidget* other = nullptr;
    // The caller owns the button although host is its parent, so the button must be destroyed
    // before host is reset or make() runs again; otherwise the parent deletes it first and the
    // unique_ptr deletes it a second time.
    std::unique_ptr<ConnectButton> make(bool enabled) {
        host = std::make_unique<QWidget>();
        host->resize(320, 200);
        other = new QWidget(host.get());
        other->setFocusPolicy(Qt::StrongFocus);
        other->setGeometry(0, 100, 50, 50);
        auto button = std::make_unique<ConnectButton>(
            false, QStringLiteral("Connect"), [this] { ++presses; }, enabled, host.get());
        button->setGeometry(0, 0, 300, button->sizeHint().height());
        host->show();
        host->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(host.get()));
        return button;
    }
};

// Each activation key runs the action once at once and shows the press for 120 ms of the app
// clock; Space's release does not click a second time.
TEST_F(ConnectButtonTest, KeyboardActivationRunsOnceAndShowsThePressFor120Ms) {
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Select}) {
        presses = 0;
        auto button = make(true);
        EXPECT_TRUE(button->hasFocus()) << "the button takes the focus when first shown";
        QTest::keyPress(button.get(), key);
        EXPECT_EQ(presses, 1) << key;
        EXPECT_TRUE(button->pressing()) << key;
        QTest::keyRelease(button.get(), key);
        EXPECT_EQ(presses, 1) << key;
        // 119 ms is the last moment inside the press; the one further millisecond reaches 120 and
        // ends it.
        clock.advance(119);
        EXPECT_TRUE(button->pressing()) << key;
        clock.advance(1);
        EXPECT_FALSE(button->pressing()) << key;
    }
}

TEST_F(ConnectButtonTest, ADisabledButtonTakesNoKeysNorPointer) {
    auto button = make(false);
    QTest::keyClick(button.get(), Qt::Key_Space);
    QTest::keyClick(button.get(), Qt::Key_Return);
    // Called directly, past key and mouse handling, so the refusal has to hold in activate() too.
    button->activate();
    QTest::mouseClick(button.get(), Qt::LeftButton);
    EXPECT_EQ(presses, 0);
    EXPECT_FALSE(button->pressing());
    // The same click counts once the button is active, so the zero above came from the disabled
    // state.
    button->setActive(true);
    QTest::mouseClick(button.get(), Qt::LeftButton);
    EXPECT_EQ(presses, 1);
}

// Busy only changes the look: a busy button still runs its action.
TEST_F(ConnectButtonTest, BusyStillPresses) {
    auto button = make(true);
    button->setBusy(true);
    QTest::keyClick(button.get(), Qt::Key_Space);
    EXPECT_EQ(presses, 1);
}

TEST_F(ConnectButtonTest, TheReleaseIsSkippedWhenTheButtonWentMeanwhile) {
    auto button = make(true);
    button->activate();
    button.reset();
    host.reset();
    clock.advance(200);  // the pending release must not touch the removed button
    EXPECT_EQ(presses, 1);
}

TEST_F(ConnectButtonTest, AnnouncedAsAButtonWithItsLabelAndState) {
    auto button = make(true);
    button->setLabel(QStringLiteral("Disconnect"));
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(button.get());
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::Button);
    EXPECT_EQ(face->text(QAccessible::Name), "Disconnect");
    EXPECT_FALSE(face->state().disabled);
    button->setActive(false);
    EXPECT_TRUE(face->state().disabled);
}

TEST_F(ConnectButtonTest, FocusRingOnlyForKeyboardFocus) {
    auto button = make(true);
    EXPECT_FALSE(button->focusRingShown()) << "the first focus is not the keyboard's";
    // Focus has to leave first: setFocus() on the widget that already has it does nothing, and the
    // new reason would never arrive.
    other->setFocus(Qt::OtherFocusReason);
    button->setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(button->focusRingShown());
    other->setFocus(Qt::OtherFocusReason);
    button->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(button->focusRingShown());
    other->setFocus(Qt::OtherFocusReason);
    EXPECT_FALSE(button->focusRingShown());
}

}  // namespace
