/*
 * Drives the glass dialogs, the busy dialog and two surface widgets through real widgets and
 * synthetic input. A dialog is opened by a builder that receives its DialogRoute; the tests keep
 * that route to reach the barrier and the dialog inside it, and to close or remove it. Opening,
 * focus moves and removal show at once, while the result of an awaited dialog arrives through the
 * event loop, so tests wait for it. Results are written through pointers to locals of the test, so
 * a task has to finish before the test body returns.
 */
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gmock/gmock.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/async/async.h"
#include "app/ui/glass_busy.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/glass_panel.h"
#include "app/ui/glass_route.h"
#include "support/await_task.h"
#include "support/event_wait.h"

namespace {

// The child widget stacked above its siblings.
QWidget* topChild(QWidget* parent) {
    // Qt keeps child widgets in stacking order and raise() moves one to the end, so the last is on
    // top. Only direct children count, as a nested widget would otherwise be taken for the top
    // one.
    const auto children = parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    return children.isEmpty() ? nullptr : children.last();
}

using glass::DialogRoute;
using glass::GlassDialog;
using glass::GlassDialogAction;
using DialogResult = std::optional<QVariant>;

// A window with one focused text field, the way a page holds the keyboard before a dialog.
class DialogTest : public testing::Test {
  protected:
    // Focus is read back through window->focusWidget(), which remembers the window's focus child
    // even when the window is not the active one, so the tests do not depend on the desktop
    // activating it.
    DialogTest() {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        field = new QLineEdit(window.get());
        layout->addWidget(field);
        window->resize(800, 600);
        window->show();
        field->setFocus();
    }

    // A standard dialog with a fixed-height body; `route` is where its route ends up.
    static std::function<QWidget*(DialogRoute&)> dialog(
        std::shared_ptr<DialogRoute>* route, QString title = {},
        std::vector<GlassDialogAction> actions = {}) {
        // Title and actions are captured by value because the builder outlives this call. `route`
        // is only a pointer: its target must still exist when the builder runs, and null means the
        // caller does not want the route.
        return [route, title, actions](DialogRoute& r) -> QWidget* {
            if (route) *route = r.shared_from_this();
            auto* body = new QWidget;
            body->setFixedHeight(50);
            return new GlassDialog(title, body, actions);
        };
    }

    // Works only while the route still has its barrier; after removal there is nothing to search.
    static GlassDialog* dialogOf(const std::shared_ptr<DialogRoute>& route) {
        return route->barrier()->findChild<GlassDialog*>();
    }

    // Tests may reset this early to play the window being closed under an open dialog.
    std::unique_ptr<QWidget> window;
    // Owned by the window as its Qt parent, so it dangles once the window is reset.
    QLineEdit* field;
};

// Runs a task to its end and stores either its value or its exception, with `done` set last in
// both cases. The task is taken by value so that it lives in the coroutine's frame; a reference
// would dangle after the first suspension. The three pointers must stay valid until `done` is
// true.
QCoro::Task<> catchInto(QCoro::Task<int> task, std::optional<int>* value, std::exception_ptr* error,
                        bool* done) {
    try {
        *value = co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

TEST_F(DialogTest, ReturnsTheValueAnActionClosesWithWhileTheCallerKeepsControl) {
    std::shared_ptr<DialogRoute> route;
    // Two optionals are nested: the outer one fills when the task ends, the inner one stays empty
    // when the dialog ended without a value.
    std::optional<DialogResult> out;
    keep(glass::showGlassDialog(window.get(),
                                [&route](DialogRoute& r) -> QWidget* {
                                    route = r.shared_from_this();
                                    // The callbacks hold the route by reference, which is sound as
                                    // long as the route outlives the dialog's buttons.
                                    return new GlassDialog(
                                        QStringLiteral("Title"), GlassDialog::text("Body"),
                                        {{QStringLiteral("Cancel"), [&r] { r.close(false); }},
                                         {QStringLiteral("OK"), [&r] { r.close(42); }, true}});
                                }),
         &out);

    // Back here with the dialog up: nothing waited inside.
    ASSERT_TRUE(route);
    EXPECT_TRUE(route->isActive());
    EXPECT_TRUE(route->barrier()->isVisible());
    EXPECT_FALSE(out.has_value());

    // Buttons come in the order of the actions given, so index 1 is OK and the value must be 42,
    // not false.
    QTest::mouseClick(dialogOf(route)->actionButtons().at(1), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, kEventWaitMs));
    ASSERT_TRUE(out->has_value());
    EXPECT_EQ((*out)->toInt(), 42);
    EXPECT_TRUE(glass::openRoutes(window.get()).empty());
}

// One way of trying to get rid of a dialog, and whether it should work.
struct DismissCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    bool dismissible;
    enum { scrimClick, dialogClick, escape } how;
    bool dismissed;
};

class DialogDismissTest : public DialogTest, public testing::WithParamInterface<DismissCase> {};

// Cases that should leave the dialog open are closed by hand at the end, so that no task is left
// waiting with a pointer to `out`.
TEST_P(DialogDismissTest, OnlyADismissibleBarrierGoesOnATapOutsideOrEscape) {
    const DismissCase& c = GetParam();
    std::shared_ptr<DialogRoute> route;
    std::optional<DialogResult> out;
    keep(glass::showGlassDialog(window.get(), dialog(&route), c.dismissible), &out);
    QWidget* barrier = route->barrier();
    switch (c.how) {
        case DismissCase::scrimClick:
            // Well off the dialog: in a window 800 wide a dialog 420 wide starts at x = 190.
            QTest::mouseClick(barrier, Qt::LeftButton, {}, {5, 5});
            break;
        case DismissCase::dialogClick:
            // The click is sent to the barrier itself, not to the dialog under that point, so the
            // barrier has to tell by position that it fell on the dialog.
            QTest::mouseClick(barrier, Qt::LeftButton, {}, dialogOf(route)->geometry().center());
            break;
        case DismissCase::escape:
            // Sent to whichever widget holds the focus, as a real key press would be, rather than
            // straight to the barrier.
            QTest::keyClick(window->focusWidget(), Qt::Key_Escape);
            break;
    }
    // A fixed wait, because half of the question is whether something does not happen: a wrong
    // dismissal needs time to show.
    QTest::qWait(20);
    EXPECT_EQ(out.has_value(), c.dismissed);
    EXPECT_EQ(route->isActive(), !c.dismissed);
    if (c.dismissed) {
        EXPECT_FALSE(out->has_value()) << "a dismissal carries no value";
    } else {
        route->close(1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, kEventWaitMs));
    }
}

// The lambda names the instances after their case, for example
// Cases/DialogDismissTest.OnlyADismissibleBarrierGoesOnATapOutsideOrEscape/tapOutside.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialogDismissTest,
    testing::Values(DismissCase{"tapOutside", true, DismissCase::scrimClick, true},
                    DismissCase{"escape", true, DismissCase::escape, true},
                    DismissCase{"tapOnDialog", true, DismissCase::dialogClick, false},
                    DismissCase{"tapOutsideFixed", false, DismissCase::scrimClick, false},
                    DismissCase{"escapeFixed", false, DismissCase::escape, false}),
    [](const auto& p) { return std::string(p.param.name); });

// No route is kept here, so the test holds nothing that could prolong its life beyond the
// window's.
TEST_F(DialogTest, DestroyingTheWindowEndsTheDialogWithoutAValue) {
    std::optional<DialogResult> out;
    keep(glass::showGlassDialog(window.get(), dialog(nullptr)), &out);
    window.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, kEventWaitMs));
    EXPECT_FALSE(out->has_value());
}

TEST_F(DialogTest, DialogsStackAndHandTheKeyboardBack) {
    std::shared_ptr<DialogRoute> lower;
    std::shared_ptr<DialogRoute> upper;
    // The callback is empty but present: an action without one is disabled and could not take the
    // focus this test follows.
    const std::vector<GlassDialogAction> actions{{QStringLiteral("OK"), [] {}}};
    glass::pushGlassDialog(window.get(), dialog(&lower, QStringLiteral("A"), actions));
    QAbstractButton* lowerButton = dialogOf(lower)->actionButtons().at(0);
    EXPECT_EQ(window->focusWidget(), lowerButton);

    glass::pushGlassDialog(window.get(), dialog(&upper, QStringLiteral("B"), actions));
    const auto routes = glass::openRoutes(window.get());
    ASSERT_EQ(routes.size(), 2u);
    EXPECT_EQ(routes[1], upper) << "the later dialog is on top";
    // The list order alone would not prove what the user sees, so the widget stacking is checked
    // as well.
    EXPECT_EQ(topChild(window.get()), upper->barrier());
    EXPECT_EQ(window->focusWidget(), dialogOf(upper)->actionButtons().at(0));

    // Tab stays inside the top dialog.
    QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
    // With a single button in the dialog, Tab must come round to that button; leaving it would
    // mean reaching the lower dialog or the field.
    EXPECT_EQ(window->focusWidget(), dialogOf(upper)->actionButtons().at(0));

    // remove() acts at once, so the focus is checked without running the event loop. Each removal
    // gives it back one level: upper button, lower button, then the field.
    upper->remove();
    EXPECT_EQ(window->focusWidget(), lowerButton);
    lower->remove();
    EXPECT_EQ(window->focusWidget(), field);
    EXPECT_FALSE(upper->isActive());
    upper->remove();  // a second removal does nothing
    EXPECT_EQ(window->focusWidget(), field);
}

// The gaps expected around the content for one combination of title and actions.
struct GapCase {
    bool title;
    bool actions;
    int above;  // from the title's bottom, or the dialog's top, to the content
    int below;  // from the content to the actions, or the dialog's bottom
};

class DialogGapTest : public DialogTest, public testing::WithParamInterface<GapCase> {};

// Measures in the dialog's coordinates. With both title and actions, the content starts 12 px
// under the title and ends 4 px above the buttons; without them each gap is 20 px to the dialog's
// edge.
TEST_P(DialogGapTest, ContentGapsDependOnTitleAndActions) {
    const GapCase& c = GetParam();
    std::shared_ptr<DialogRoute> route;
    std::vector<GlassDialogAction> actions;
    if (c.actions) actions.push_back({QStringLiteral("OK"), [] {}, true});
    glass::pushGlassDialog(window.get(),
                           dialog(&route, c.title ? QStringLiteral("Title") : QString(), actions));
    GlassDialog* dlg = dialogOf(route);
    const QRect content(dlg->content()->mapTo(dlg, QPoint(0, 0)), dlg->content()->size());
    int top = 0;
    if (c.title) {
        // The body is a plain widget without labels, so the first label found is the title.
        auto* title = dlg->findChild<QLabel*>();
        ASSERT_NE(title, nullptr);
        // QRect::bottom() is the last row inside the rectangle, so one is added to get the first
        // row after it.
        top = title->geometry().bottom() + 1;
    }
    int bottom = dlg->height();
    if (c.actions) {
        QAbstractButton* button = dlg->actionButtons().at(0);
        bottom = button->mapTo(dlg, QPoint(0, 0)).y();
    }
    EXPECT_EQ(content.top() - top, c.above);
    EXPECT_EQ(bottom - (content.bottom() + 1), c.below);
    EXPECT_EQ(content.height(), 50) << "short content is not squeezed";
}

INSTANTIATE_TEST_SUITE_P(Cases, DialogGapTest,
                         testing::Values(GapCase{false, false, 20, 20},
                                         GapCase{true, false, 12, 20}, GapCase{false, true, 20, 4},
                                         GapCase{true, true, 12, 4}));

// The disabled button stays in the list and in the layout; only focus passes over it.
TEST_F(DialogTest, AnActionWithoutCallbackIsDisabled) {
    std::shared_ptr<DialogRoute> route;
    glass::pushGlassDialog(window.get(), dialog(&route, QStringLiteral("T"),
                                                {{QStringLiteral("Later"), nullptr},
                                                 {QStringLiteral("Go"), [] {}, true}}));
    const auto buttons = dialogOf(route)->actionButtons();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("Later"));
    EXPECT_FALSE(buttons[0]->isEnabled());
    EXPECT_TRUE(buttons[1]->isEnabled());
    EXPECT_EQ(window->focusWidget(), buttons[1]) << "focus skips the disabled action";
    EXPECT_LE(buttons[0]->geometry().right(), buttons[1]->geometry().left())
        << "actions keep their order";
}

// The width is the window's less 2 x 28, capped at 420. The cap is reached exactly at 476 (476 -
// 56 = 420), one pixel less gives 419, and 360 gives 304.
TEST_F(DialogTest, WidthFollowsTheWindowAndKeeps28OnEachSide) {
    std::shared_ptr<DialogRoute> route;
    glass::pushGlassDialog(window.get(), dialog(&route));
    for (auto [windowWidth, expected] :
         std::vector<std::pair<int, int>>{{800, 420}, {476, 420}, {475, 419}, {360, 304}}) {
        window->resize(windowWidth, 500);
        const QRect g = dialogOf(route)->geometry();
        EXPECT_EQ(g.width(), expected) << windowWidth;
        EXPECT_EQ(route->barrier()->geometry(), window->rect()) << "the scrim covers the window";
        // One pixel is allowed for integer rounding: at 800 the dialog spans 190 to 609, whose
        // centre QRect gives as 399, not 400.
        EXPECT_NEAR(g.center().x(), windowWidth / 2, 1) << windowWidth;
    }
}

TEST_F(DialogTest, TallContentScrollsInsideTheWindow) {
    std::shared_ptr<DialogRoute> route;
    glass::pushGlassDialog(window.get(), [&route](DialogRoute& r) -> QWidget* {
        route = r.shared_from_this();
        auto* body = new QWidget;
        body->setFixedHeight(2000);
        return new GlassDialog(QStringLiteral("T"), body, {{QStringLiteral("OK"), [] {}}});
    });
    GlassDialog* dlg = dialogOf(route);
    // At least 24 px stay free above and below, so in a window 600 high the dialog may take 552 at
    // most, however tall its body is.
    EXPECT_LE(dlg->height(), window->height() - 2 * 24);
    QAbstractButton* button = dlg->actionButtons().at(0);
    EXPECT_LE(button->mapTo(dlg, QPoint(0, button->height())).y(), dlg->height())
        << "the actions stay in view";
}

// ---- runWithBusy ----

TEST_F(DialogTest, BusyDialogCoversTheTaskAndCannotBeDismissed) {
    SharedResult<int> gate;
    std::optional<int> out;
    keep(glass::runWithBusy(window.get(), QStringLiteral("Working"), gate.wait(),
                            QStringLiteral("Please wait")),
         &out);
    auto routes = glass::openRoutes(window.get());
    ASSERT_EQ(routes.size(), 1u);
    QWidget* barrier = routes[0]->barrier();
    EXPECT_TRUE(barrier->isVisible());
    EXPECT_TRUE(barrier->findChild<GlassDialog*>()->actionButtons().isEmpty());
    QTest::mouseClick(barrier, Qt::LeftButton, {}, {3, 3});
    QTest::keyClick(barrier, Qt::Key_Escape);
    EXPECT_TRUE(routes[0]->isActive());

    gate.set(7);
    ASSERT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, kEventWaitMs));
    EXPECT_EQ(*out, 7);
    EXPECT_TRUE(glass::openRoutes(window.get()).empty());
}

TEST_F(DialogTest, BusyDialogPassesTheTasksFailureOnUnchanged) {
    // A type local to the test: it can be caught below only if the original exception arrives,
    // neither wrapped nor copied down to its base class.
    struct Refused : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    SharedResult<int> gate;
    std::optional<int> value;
    std::exception_ptr error;
    bool done = false;
    catchInto(glass::runWithBusy(window.get(), QStringLiteral("Working"), gate.wait(),
                                 QStringLiteral("…")),
              &value, &error, &done);
    gate.fail(std::make_exception_ptr(Refused("refused by panel")));
    // Waits on `done` rather than on the value, which never comes when the task fails.
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kEventWaitMs));
    EXPECT_FALSE(value.has_value());
    try {
        std::rethrow_exception(error);
    } catch (const Refused& e) {
        EXPECT_STREQ(e.what(), "refused by panel");
    } catch (...) {
        ADD_FAILURE() << "another exception type reached the caller";
    }
    EXPECT_TRUE(glass::openRoutes(window.get()).empty());
}

// When the task ends, only the busy dialog's own route may go. Taking away whichever dialog is on
// top would close `next` instead.
TEST_F(DialogTest, BusyDialogRemovedElsewhereIsNotRemovedAgain) {
    SharedResult<int> gate;
    std::optional<int> value;
    std::exception_ptr error;
    bool done = false;
    catchInto(glass::runWithBusy(window.get(), QStringLiteral("Working"), gate.wait(),
                                 QStringLiteral("…")),
              &value, &error, &done);
    glass::openRoutes(window.get()).at(0)->remove();
    // The user moved on to another dialog while the task still runs.
    std::shared_ptr<DialogRoute> next;
    glass::pushGlassDialog(window.get(), dialog(&next));

    gate.fail(std::make_exception_ptr(std::runtime_error("late")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kEventWaitMs));
    // The failure still has to reach the caller although its dialog is long gone.
    EXPECT_TRUE(error != nullptr);
    EXPECT_TRUE(next->isActive());
    ASSERT_EQ(glass::openRoutes(window.get()).size(), 1u);
    EXPECT_EQ(glass::openRoutes(window.get())[0], next);
}

// ---- Surfaces ----

TEST(GlassPanelTest, ShadowFallsOutsideThePanel) {
    QWidget page;
    page.setAutoFillBackground(true);
    QPalette pal = page.palette();
    pal.setColor(QPalette::Window, Qt::white);
    page.setPalette(pal);
    page.resize(200, 200);
    auto* panel = new GlassPanel(new QWidget, {}, &page);
    panel->setGeometry(40, 40, 120, 80);
    page.show();
    const QImage image = page.grab().toImage();
    // Row 122 is just under the panel's last row, 119; row 195 further down must be untouched.
    const QColor below = image.pixelColor(100, 40 + 80 + 2);
    EXPECT_LT(below.lightness(), 255) << "a soft shadow just under the panel";
    EXPECT_EQ(image.pixelColor(100, 195), QColor(Qt::white)) << "and none far away";
    EXPECT_EQ(image.pixelColor(100, 80), QColor(Qt::white)) << "the panel itself is white";
    EXPECT_EQ(image.pixelColor(40, 80).rgb(), QColor(tokens::kOutline).rgb())
        << "inside a 1 px outline";
}

// The counter is compared exactly, so a press and its release counted separately would fail.
TEST(GlassTappableTest, ClickAndKeyboardTapOnce) {
    int taps = 0;
    GlassTappable card(
        new QLabel("Card"), [&taps] { ++taps; }, QMargins(16, 16, 16, 16));
    card.resize(200, 80);
    card.show();
    QTest::mouseClick(&card, Qt::LeftButton, {}, {100, 40});
    EXPECT_EQ(taps, 1);
    // Pressed here, released outside: no tap.
    QTest::mousePress(&card, Qt::LeftButton, {}, {100, 40});
    // The card is 200 wide, so x = 300 lies outside it.
    QTest::mouseRelease(&card, Qt::LeftButton, {}, {300, 40});
    EXPECT_EQ(taps, 1);
    QTest::keyClick(&card, Qt::Key_Return);
    EXPECT_EQ(taps, 2);
}

}  // namespace
