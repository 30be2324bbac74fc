/*
 * Drives pull-to-refresh on a real scroll area with synthetic mouse and wheel events. Each refresh
 * is a coroutine that counts itself in runs and then waits on the fixture's gate, so a test
 * decides how long it stays running and can pull again meanwhile. finishRefresh opens the gate,
 * puts a fresh one in place and waits for the refresh to be over.
 */
#include "app/ui/pull_to_refresh.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <memory>

#include "app/async/async.h"
#include "support/event_wait.h"
#include "support/fake_clock.h"

namespace {

// A tall list in a short scroll area; each refresh waits until the test lets it end.
class PullTest : public testing::Test {
  protected:
    void SetUp() override {
        area = std::make_unique<QScrollArea>();
        auto* tall = new QLabel(QStringLiteral("rows"));
        tall->setMinimumHeight(1200);
        area->setWidget(tall);
        area->setWidgetResizable(true);
        area->resize(300, 400);
        pull = new PullToRefresh(area.get(), [this]() -> QCoro::Task<> {
            ++runs;
            // The local copy keeps this refresh on the gate it started with, and keeps that gate
            // alive, after finishRefresh has swapped in another.
            auto release = gate;
            co_await release->wait();
        });
        area->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(area.get()));
    }
    void TearDown() override {
        // Lets a refresh that is still waiting run to its end while the scroll area and the
        // fixture exist.
        gate->set(true);
        QTest::qWait(1);
    }

    void mouse(QEvent::Type type, int y, Qt::MouseButtons buttons) {
        const QPointF at(150, y);
        // Qt's mouse moves name no button as their cause; the held one appears only in buttons.
        QMouseEvent event(type, at, area->viewport()->mapToGlobal(at),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(area->viewport(), &event);
    }
    // Moves down in steps of 10 px, starting at the press point: 20 to 200 sends 19 moves. With to
    // above from, no move is sent at all.
    void drag(int from, int to) {
        mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
        for (int y = from; y <= to; y += 10) mouse(QEvent::MouseMove, y, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
    }
    // dy is an angle in eighths of a degree, so 120 is one notch of a usual wheel; the pixel delta
    // stays empty.
    void wheel(int dy) {
        const QPointF at(150, 100);
        QWheelEvent event(at, area->viewport()->mapToGlobal(at), QPoint(), QPoint(0, dy),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(area->viewport(), &event);
    }
    void finishRefresh() {
        // The old gate must be opened before it is replaced, or the running refresh would wait on
        // one the test can no longer reach.
        gate->set(true);
        gate = std::make_shared<SharedResult<bool>>();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !pull->refreshing(); }, kEventWaitMs));
    }

    FakeClock clock;
    ScopedFakeClock installed{clock};
    std::unique_ptr<QScrollArea> area;
    PullToRefresh* pull = nullptr;
    std::shared_ptr<SharedResult<bool>> gate = std::make_shared<SharedResult<bool>>();
    int runs = 0;
};

TEST_F(PullTest, DragPastTheTopRunsOneRefreshWithTheSpinnerShownUntilItEnds) {
    drag(20, 20 + PullToRefresh::kDragThreshold - 10);
    EXPECT_EQ(runs, 0) << "a short pull springs back";
    EXPECT_FALSE(pull->indicator()->isVisible());

    drag(20, 20 + PullToRefresh::kDragThreshold + 30);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(pull->refreshing());
    EXPECT_TRUE(pull->indicator()->isVisible());

    drag(20, 20 + PullToRefresh::kDragThreshold + 30);
    EXPECT_EQ(runs, 1) << "a pull while a refresh runs is ignored";

    finishRefresh();
    EXPECT_FALSE(pull->indicator()->isVisible());
    drag(20, 200);
    EXPECT_EQ(runs, 2);
}

TEST_F(PullTest, DragBelowTheTopScrollsAndRefreshesNothing) {
    area->verticalScrollBar()->setValue(200);
    drag(20, 300);
    wheel(120);
    EXPECT_EQ(runs, 0);
}

TEST_F(PullTest, WheelUpPastTheTopRunsOneRefresh) {
    wheel(120);
    EXPECT_EQ(runs, 0) << "one notch is not yet a pull";
    clock.advance(2000);
    wheel(120);
    EXPECT_EQ(runs, 0) << "turns far apart start over";
    // No fake time has passed since the last notch, so the two count together and start the
    // refresh.
    wheel(120);
    EXPECT_EQ(runs, 1);
    wheel(120);
    wheel(120);
    EXPECT_EQ(runs, 1) << "ignored while it runs";
    finishRefresh();
    wheel(120);
    wheel(120);
    EXPECT_EQ(runs, 2);
}

}  // namespace
