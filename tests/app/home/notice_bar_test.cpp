// The notice strip on the fake clock: when it turns by itself, when a user's drag stops that for
// good, and what its rows and dialog say for notices without a title or a body.
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>

#include <gmock/gmock.h>

#include <map>
#include <memory>

#include "app/home/notice_bar.h"
#include "app/l10n/loc.h"
#include "app/panel/notice_feed.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/glass_route.h"
#include "support/event_wait.h"
#include "support/fake_clock.h"

namespace {

QList<Notice> notices(int count) {
    QList<Notice> list;
    for (int i = 0; i < count; ++i)
        list.append(Notice{QStringLiteral("Notice %1").arg(i), QStringLiteral("Body %1").arg(i)});
    return list;
}

class NoticeBarTest : public testing::Test {
  protected:
    NoticeBarTest() {
        NoticeFeed::resetForTest();
        loc::setCurrent(app_localizations::lookupAppLoc(*loc::localeFromTag("en")));
    }
    ~NoticeBarTest() override {
        // A closed dialog's waiter resumes from the event loop; let it finish.
        for (const auto& route : glass::openRoutes(window.get())) route->remove();
        QCoreApplication::processEvents();
        window.reset();
        QCoreApplication::processEvents();
        NoticeFeed::resetForTest();
        loc::setCurrent(app_localizations::lookupAppLoc(*loc::localeFromTag("zh")));
    }

    // The bar in a shown window, as the home screen holds it.
    void build() {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        bar = new NoticeBar;
        layout->addWidget(bar);
        layout->addStretch(1);
        window->resize(420, 200);
        window->show();
        QApplication::processEvents();
    }

    // Lets the fake clock run and the page animation it may start come to rest.
    void wait(int64_t ms) {
        clock.advance(ms);
        bar->settleNow();
    }

    void mouse(QEvent::Type type, QPoint pos, Qt::MouseButtons buttons) {
        QMouseEvent event(type, pos, bar->view()->mapToGlobal(pos),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(bar->view(), &event);
    }
    // A drag from right to left over most of the strip, then the release.
    void dragLeft() {
        const int y = NoticeBar::kStripHeight / 2;
        mouse(QEvent::MouseButtonPress, {380, y}, Qt::LeftButton);
        for (int x = 360; x >= 60; x -= 20) mouse(QEvent::MouseMove, {x, y}, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, {60, y}, Qt::NoButton);
        bar->settleNow();
    }
    void tap(QPoint pos) {
        mouse(QEvent::MouseButtonPress, pos, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, pos, Qt::NoButton);
    }

    FakeClock clock;
    ScopedFakeClock scoped{clock};
    std::unique_ptr<QWidget> window;
    NoticeBar* bar = nullptr;
};

TEST_F(NoticeBarTest, TwoNoticesTurnEverySixSecondsUntilTheUserDragsThenNeverAgain) {
    NoticeFeed::notices().set(notices(2));
    build();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_TRUE(bar->dots()->isVisible());
    EXPECT_EQ(bar->height(), NoticeBar::kStripHeight + NoticeBar::kDotsGap + NoticeBar::kDotSize);

    std::vector<int> pages;
    wait(5999);
    pages.push_back(bar->currentPage());
    for (int i = 0; i < 3; ++i) {
        wait(i == 0 ? 1 : 6000);
        pages.push_back(bar->currentPage());
        EXPECT_EQ(bar->pagePosition(), bar->currentPage());
    }
    EXPECT_THAT(pages, testing::ElementsAre(0, 1, 0, 1));
    EXPECT_FALSE(bar->state().userDragged()) << "the timer's own animation is no drag";

    // Back to the first page by hand: the drag stops the turning.
    NoticeFeed::notices().set(notices(2));
    ASSERT_EQ(bar->currentPage(), 1);
    const int y = NoticeBar::kStripHeight / 2;
    mouse(QEvent::MouseButtonPress, {60, y}, Qt::LeftButton);
    for (int x = 80; x <= 380; x += 20) mouse(QEvent::MouseMove, {x, y}, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {380, y}, Qt::NoButton);
    bar->settleNow();
    EXPECT_EQ(bar->currentPage(), 0);
    EXPECT_TRUE(bar->state().userDragged());
    EXPECT_FALSE(bar->state().autoRunning());
    wait(60000);
    EXPECT_EQ(bar->currentPage(), 0);

    // A new list does not bring the turning back, but the user still pages.
    NoticeFeed::notices().set(notices(3));
    wait(60000);
    EXPECT_EQ(bar->currentPage(), 0);
    EXPECT_EQ(clock.pendingTimers(), 0u);
    dragLeft();
    EXPECT_EQ(bar->currentPage(), 1);
    EXPECT_EQ(bar->pagePosition(), 1.0);
}

// A turn and the dots that follow it repaint the bar alone: the page beneath, and every
// translucent widget between, is not painted again in each frame of the slide.
TEST_F(NoticeBarTest, ATurnPaintsTheBarAloneNotWhatLiesBeneath) {
    NoticeFeed::notices().set(notices(2));
    build();
    bar->setBackdrop(window->palette().color(QPalette::Window));
    QTest::qWait(50);
    struct PaintCounter : QObject {
        std::map<const QObject*, int> paints;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++paints[watched];
            return false;
        }
    } counter;
    qApp->installEventFilter(&counter);
    clock.advance(NoticeBarState::kAutoMs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->pagePosition() == 1.0; }, 5000));
    QTest::qWait(400);  // the dots follow the page
    qApp->removeEventFilter(&counter);
    EXPECT_GT(counter.paints[bar->rows().at(1)], 1) << "the slide is drawn";
    EXPECT_GT(counter.paints[bar->dots()], 0);
    EXPECT_EQ(counter.paints[bar], 0);
    EXPECT_EQ(counter.paints[window.get()], 0);
}

TEST_F(NoticeBarTest, OneNoticeHasNoDotsAndNeverTurns) {
    NoticeFeed::notices().set(notices(1));
    build();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_FALSE(bar->dots()->isVisible());
    EXPECT_EQ(bar->height(), NoticeBar::kStripHeight);
    EXPECT_FALSE(bar->state().autoRunning());
    EXPECT_EQ(clock.pendingTimers(), 0u);
    wait(60000);
    EXPECT_EQ(bar->currentPage(), 0);
    // Dragging a single page leaves it where it is.
    dragLeft();
    EXPECT_EQ(bar->currentPage(), 0);
    EXPECT_EQ(bar->pagePosition(), 0.0);
}

TEST_F(NoticeBarTest, NoticesArrivingLateStartTheTurningThen) {
    build();
    EXPECT_FALSE(bar->isVisible()) << "no notices: no strip at all";
    EXPECT_EQ(bar->sizeHint().height(), NoticeBar::kStripHeight);
    wait(10000);
    EXPECT_EQ(clock.pendingTimers(), 0u);

    NoticeFeed::notices().set(notices(2));
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(bar->state().autoRunning());
    wait(5999);
    EXPECT_EQ(bar->currentPage(), 0);
    wait(1);
    EXPECT_EQ(bar->currentPage(), 1);

    // The list emptied and refilled: the bar hides, then turns again from where it stands.
    NoticeFeed::notices().set({});
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(clock.pendingTimers(), 0u);
    NoticeFeed::notices().set(notices(2));
    wait(6000);
    EXPECT_EQ(bar->currentPage(), 0);

    // A hidden bar keeps its period but does not move.
    bar->hide();
    wait(6000);
    EXPECT_EQ(bar->currentPage(), 0);

    window.reset();
    EXPECT_EQ(clock.pendingTimers(), 0u) << "a removed bar leaves no timer behind";
}

TEST_F(NoticeBarTest, ATapOpensTheNoticeWithItsOwnTextsOrTheStandIns) {
    struct Case {
        Notice notice;
        QString rowTitle;
        QString dialogTitle;
        QString body;
    };
    const std::vector<Case> cases = {
        {{"", ""}, "Announcement", "Announcement", "(No content)"},
        {{"  ", "\n"}, "Announcement", "Announcement", "(No content)"},
        {{"<b>Maintenance</b>", "Tonight 02:00\n<i>see you</i>"},
         "<b>Maintenance</b>",
         "<b>Maintenance</b>",
         "<i>see you</i>"},
    };
    build();
    for (const Case& c : cases) {
        NoticeFeed::notices().set({c.notice});
        ASSERT_EQ(bar->rows().size(), 1);
        NoticeRow* row = bar->rows().first();
        EXPECT_EQ(row->shownTitle(), c.rowTitle);
        EXPECT_EQ(row->accessibleName(), "Announcement: " + c.rowTitle);

        tap({200, NoticeBar::kStripHeight / 2});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !glass::openRoutes(window.get()).empty(); },
                                    kEventWaitMs));
        auto route = glass::openRoutes(window.get()).back();
        auto* dialog = route->barrier()->findChild<glass::GlassDialog*>();
        ASSERT_TRUE(dialog);
        QStringList texts;
        for (QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
        ASSERT_GE(texts.size(), 2);
        EXPECT_EQ(texts.at(0), c.dialogTitle) << "the title label is plain text";
        EXPECT_THAT(texts.at(1).toStdString(),
                    testing::HasSubstr(c.body.toHtmlEscaped().toStdString()));
        ASSERT_EQ(dialog->actionButtons().size(), 1);
        EXPECT_EQ(dialog->actionButtons().first()->text(), "OK");
        dialog->actionButtons().first()->click();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return glass::openRoutes(window.get()).empty(); }, kEventWaitMs));
    }
    EXPECT_FALSE(bar->state().userDragged()) << "a tap is no drag";
}

TEST_F(NoticeBarTest, OnlyTheRowInSightTakesTheKeyboard) {
    NoticeFeed::notices().set(notices(2));
    build();
    QList<NoticeRow*> rows = bar->rows();
    rows.at(0)->setFocus();
    EXPECT_EQ(rows.at(1)->focusPolicy(), Qt::NoFocus);
    wait(6000);
    EXPECT_TRUE(rows.at(1)->hasFocus());
    EXPECT_EQ(rows.at(0)->focusPolicy(), Qt::NoFocus);
    QTest::keyClick(rows.at(1), Qt::Key_Return);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !glass::openRoutes(window.get()).empty(); }, kEventWaitMs));
}

}  // namespace
