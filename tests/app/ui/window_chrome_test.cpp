/*
 * Tests the window's own title bar and resize edges against a real engine messenger, with the test
 * playing the runner. Calls made through the static WindowChrome cross the messenger to
 * runnerSide, which records them in sent and answers them; fromRunner sends calls the other way.
 * Mouse input goes to the native window, so Qt picks the widget under the point. WindowChrome's
 * state is shared between tests, so the fixture resets it before and after each one. Replies
 * arrive through the event loop, so a test calls flush before it looks at sent.
 */
#include <gmock/gmock.h>

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/async.h"
#include "app/ui/tokens.h"
#include "app/ui/window_chrome.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "runner/shell/qt_task_runner.h"

using namespace runner;

using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodCall;
using engine::MethodResult;
using Glyph = GlyphPainter::Glyph;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// One call as the runner's side received it, kept so that a test can check it after the reply has
// gone out.
struct Sent {
    std::string method;
    EncodableValue arguments;
};

// How the runner's side of the channel answers the app.
enum class Answer { success, error, notImplemented };

// Sets the flag only once the task has ended without throwing, so a failed call looks like a
// timeout to awaitCall. The flag is shared because the coroutine may still be running after
// awaitCall has given up and returned.
QCoro::Task<> finish(QCoro::Task<> task, std::shared_ptr<bool> done) {
    co_await std::move(task);
    *done = true;
}

// A window as the app builds it: the title bar above a page, wrapped in the resize edges.
struct ChromeWindow {
    explicit ChromeWindow(QSize size = {900, 300}) {
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        // No margins or spacing, so the bar starts at (0, 0) and the tests can use window
        // coordinates directly for the caption and the strips.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        bar = new WindowTitleBar(QStringLiteral("澜汐"));
        layout->addWidget(bar);
        auto* page = new QWidget;
        page->setObjectName(QStringLiteral("page"));
        layout->addWidget(page, 1);
        edges = std::make_unique<WindowResizeEdges>(column);
        edges->resize(size);
        edges->show();
        // The native window has to be on screen before mouse events are sent to it through
        // handle().
        EXPECT_TRUE(QTest::qWaitForWindowExposed(edges.get()));
    }

    QWindow* handle() const { return edges->windowHandle(); }
    // Looks the button up afresh and gives null if no button has that name. Tests use this to tell
    // the "maximize" state from "restore", so don't keep the pointer across a change of state.
    WinButton* button(const QString& name) const {
        return edges->findChild<WinButton*>(QStringLiteral("windowButton:") + name);
    }
    QPoint centreOf(QWidget* widget) const {
        return widget->mapTo(edges.get(), widget->rect().center());
    }
    int width() const { return edges->width(); }
    int height() const { return edges->height(); }

    // Owns the whole widget tree; bar points into it and is valid for as long as edges lives.
    std::unique_ptr<WindowResizeEdges> edges;
    WindowTitleBar* bar = nullptr;
};

class WindowChromeTest : public testing::Test {
  protected:
    // The reset comes first, so that a handler or a sent caption left by an earlier test can't
    // affect this one. The app's own handler is not wired here; a title bar or ensureWired does
    // that.
    void SetUp() override {
        WindowChrome::resetForTest();
        WindowChrome::attach(&host.app_messenger());
        serve(Answer::success);
    }
    // Runs before the fixture's members are destroyed, so WindowChrome lets go of the messenger
    // while host still exists.
    void TearDown() override { WindowChrome::resetForTest(); }

    // The runner records every call and answers it the given way.
    void serve(Answer answer) {
        // Setting a handler replaces the one before, so a test may call serve again to change the
        // answer midway. The call is recorded before it is answered, so once a reply is in, its
        // entry is already in sent.
        runnerSide.SetMethodCallHandler(
            [this, answer](const MethodCall& call, std::unique_ptr<MethodResult> result) {
                sent.push_back({call.method_name(), call.arguments()});
                if (answer == Answer::success) result->Success();
                if (answer == Answer::error) result->Error("window_gone", "no window");
                if (answer == Answer::notImplemented) result->NotImplemented();
            });
    }

    // Waits until every call sent so far has been answered (the messenger keeps order), so no
    // call is left waiting for its reply when the test ends.
    void flush() {
        // Sends a marker call and removes it again, so the test sees just its own calls. It needs
        // a handler set by serve, since the marker must show up in sent. A failed ASSERT leaves
        // this helper alone; the test goes on.
        ASSERT_TRUE(awaitCall("flush"));
        ASSERT_FALSE(sent.empty());
        ASSERT_EQ(sent.back().method, "flush");
        sent.pop_back();
    }

    // Lets the "setCaption" of a window's first frame go by.
    void skipCaption() {
        // Call this before counting calls in a test that shows a window; otherwise the caption
        // message could arrive late and be counted as well. It drops whatever else was recorded up
        // to then.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return std::any_of(sent.begin(), sent.end(),
                                   [](const Sent& s) { return s.method == "setCaption"; });
            },
            5000));
        sent.clear();
    }

    std::vector<std::string> methods() const {
        std::vector<std::string> names;
        for (const Sent& s : sent) names.push_back(s.method);
        return names;
    }

    // The runner calls the app; gives how the app answered.
    std::string fromRunner(const std::string& method, EncodableValue arguments) {
        // Stays empty until one of the three callbacks runs, which is what the wait below looks
        // for.
        std::optional<std::string> answer;
        runnerSide.InvokeMethod(method, std::move(arguments),
                                std::make_unique<engine::MethodResultFunctions>(
                                    [&](const EncodableValue& v) {
                                        // Told apart so that a test expecting "success" also
                                        // proves that the app returned no value.
                                        answer = v.IsNull() ? "success" : "success with a value";
                                    },
                                    [&](const std::string& code, const std::string&,
                                        const EncodableValue&) { answer = "error " + code; },
                                    [&] { answer = "not implemented"; }));
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
        return answer.value_or("<no answer>");
    }

    // Starts the call and runs the event loop until it ends, for at most 5 seconds. False means
    // that it timed out or threw.
    bool awaitCall(std::string method) {
        auto done = std::make_shared<bool>(false);
        finish(WindowChrome::call(std::move(method)), done);
        return QTest::qWaitFor([&] { return *done; }, 5000);
    }

    // Declared before runnerSide, which takes its messenger from host; members are destroyed in
    // reverse, so the channel goes first.
    engine::Engine host{engine::Project{}, std::make_shared<QtTaskRunner>(),
                        std::make_unique<engine::DirectoryAssetBundle>("")};
    engine::MethodChannel runnerSide{host.GetRegistrarForPlugin("test").messenger(),
                                     "bridge/window"};
    std::vector<Sent> sent;
};

TEST_F(WindowChromeTest, EachOperationSendsItsMethodAndArguments) {
    // An empty arguments value is null, so the operations without arguments must send null rather
    // than an empty map.
    struct Case {
        const char* method;
        std::function<void()> op;
        EncodableValue arguments;
    };
    const std::vector<Case> cases = {
        {"close", &WindowChrome::close, {}},
        {"minimize", &WindowChrome::minimize, {}},
        {"toggleMaximize", &WindowChrome::toggleMaximize, {}},
        {"startDrag", &WindowChrome::startDrag, {}},
        {"startResize", [] { WindowChrome::startResize("bottomLeft"); },
         EncodableMap{{"edge", "bottomLeft"}}},
        // Real numbers, not integers: the runner reads both, but this is what it is told.
        {"setCaption", &WindowChrome::pushMetrics,
         EncodableMap{{"height", 40.0}, {"rightInset", 138.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        sent.clear();
        c.op();
        flush();
        // Exactly one call per operation; flush has already taken its own marker out.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, c.method);
        EXPECT_TRUE(sent[0].arguments == c.arguments);
    }
}

TEST_F(WindowChromeTest, ACallEndsNormallyWhateverTheRunnerAnswers) {
    for (Answer answer : {Answer::success, Answer::error, Answer::notImplemented}) {
        SCOPED_TRACE(static_cast<int>(answer));
        serve(answer);
        EXPECT_TRUE(awaitCall("minimize"));
    }
    // With no handler at all, nobody on the runner's side takes the call, and it must still end.
    runnerSide.SetMethodCallHandler(nullptr);
    EXPECT_TRUE(awaitCall("minimize"));

    // Without a messenger nothing is sent and the call still ends.
    serve(Answer::success);
    sent.clear();
    WindowChrome::attach(nullptr);
    EXPECT_TRUE(awaitCall("minimize"));
    WindowChrome::close();
    WindowChrome::attach(&host.app_messenger());
    // Had close been queued while detached, it would have gone out before the marker and would
    // show up in sent.
    flush();
    EXPECT_THAT(sent, IsEmpty());
}

TEST_F(WindowChromeTest, OnlyTheBooleanTrueMeansMaximized) {
    WindowChrome::ensureWired();
    std::vector<bool> seen;
    // The connection's context. It is destroyed before seen, which ends the connection while the
    // vector the lambda writes to still exists.
    QObject watcher;
    QObject::connect(&WindowChrome::maximized(), &MaximizedState::changed, &watcher,
                     [&](bool value) { seen.push_back(value); });

    struct Case {
        const char* what;
        EncodableValue argument;
    };
    // Values that a loose conversion to bool could take for true.
    const std::vector<Case> notTrue = {
        {"false", false}, {"none", {}},     {"the number 1", int32_t{1}},
        {"1.0", 1.0},     {"text", "true"}, {"a map", EncodableMap{{"maximized", true}}},
    };
    for (const Case& c : notTrue) {
        SCOPED_TRACE(c.what);
        // Set to true first, so that the argument under test has something to turn off.
        EXPECT_EQ(fromRunner("maximizedChanged", true), "success");
        EXPECT_TRUE(WindowChrome::maximized().value());
        EXPECT_EQ(fromRunner("maximizedChanged", c.argument), "success");
        EXPECT_FALSE(WindowChrome::maximized().value());
    }
    // The state starts as false, so each of the 6 cases changes it twice, to true and back: 12
    // signals.
    EXPECT_EQ(seen.size(), 2 * notTrue.size());

    // Other calls are answered too and change nothing.
    EXPECT_EQ(fromRunner("maximizedChanged", true), "success");
    EXPECT_EQ(fromRunner("isMaximized", false), "success");
    EXPECT_TRUE(WindowChrome::maximized().value());
}

TEST_F(WindowChromeTest, TheFirstTitleBarWiresTheHandlerWhichFollowsTheMessenger) {
    // No title bar has been built yet, so the app has no handler on the channel.
    EXPECT_EQ(fromRunner("maximizedChanged", true), "not implemented");
    EXPECT_FALSE(WindowChrome::maximized().value());

    { WindowTitleBar bar(QStringLiteral("澜汐")); }
    // The bar is already destroyed here: it triggers the wiring but doesn't own it.
    EXPECT_EQ(fromRunner("maximizedChanged", true), "success");
    EXPECT_TRUE(WindowChrome::maximized().value());

    // Detached, the app no longer listens; attached again, it does at once.
    WindowChrome::attach(nullptr);
    EXPECT_EQ(fromRunner("maximizedChanged", false), "not implemented");
    // Detaching keeps the last known state; it just stops new messages from changing it.
    EXPECT_TRUE(WindowChrome::maximized().value());
    WindowChrome::attach(&host.app_messenger());
    EXPECT_EQ(fromRunner("maximizedChanged", false), "success");
    EXPECT_FALSE(WindowChrome::maximized().value());
}

TEST_F(WindowChromeTest, TitleBarLaysOutTheMarkTitleAndButtonsWithoutGaps) {
    ChromeWindow window;
    const int w = window.width();
    EXPECT_EQ(window.bar->geometry(), QRect(0, 0, w, 40));

    const QStringList order = {"minimize", "maximize", "close"};
    for (int i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(order[i].toStdString());
        // With w = 900 the buttons start at 762, 808 and 854, each 46 wide, so the last one ends
        // at the window's right edge. They are 39 high, which leaves row 39 of the 40 px bar for
        // the line checked below.
        WinButton* b = window.button(order[i]);
        ASSERT_NE(b, nullptr);
        // Above the bar's bottom line.
        EXPECT_EQ(QRect(b->mapTo(window.bar, QPoint()), b->size()),
                  QRect(w - 138 + 46 * i, 0, 46, 39));
        EXPECT_EQ(b->cursor().shape(), Qt::ArrowCursor);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(b);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), QAccessible::Button);
        EXPECT_EQ(a->text(QAccessible::Name), order[i]);
    }

    auto* title = window.bar->findChild<QLabel*>(QStringLiteral("windowTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("澜汐"));
    EXPECT_EQ(title->mapTo(window.bar, QPoint()).x(), 12 + 18 + 9);
    EXPECT_EQ(title->font().weight(), QFont::Bold);

    const QImage shot = window.bar->grab().toImage();
    // Row 39 is the bar's last one, where the line is drawn; row 20 at the same x is plain
    // background between the title and the buttons.
    EXPECT_EQ(shot.pixelColor(w / 2, 39), tokens::color(tokens::kOutline));
    EXPECT_EQ(shot.pixelColor(w / 2, 20), QColor(Qt::white));
}

TEST_F(WindowChromeTest, ALongTitleIsCutWithAnEllipsis) {
    // The buttons take 138 of the 300 px, which leaves at most 162 for the mark and 60 wide
    // characters.
    const QString longTitle = QString(60, QChar(u'澜'));
    WindowTitleBar bar(longTitle);
    bar.resize(300, 40);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    auto* title = bar.findChild<QLabel*>(QStringLiteral("windowTitle"));
    EXPECT_TRUE(title->text().endsWith(QChar(0x2026)));
    // The tooltip is read as HTML and turned back into plain text, so escaped characters in it
    // compare equal to the title.
    EXPECT_EQ(QTextDocumentFragment::fromHtml(title->toolTip()).toPlainText(), longTitle);
    // The shortening affects the label alone; the bar still reports the full title.
    EXPECT_EQ(bar.title(), longTitle);
}

TEST_F(WindowChromeTest, DoubleClickOnTheEmptyCaptionMaximizesAndTheRunnerDecidesTheLook) {
    ChromeWindow window;
    skipCaption();
    // At 900 px this is x = 702, to the left of the first button at 762 and well past the short
    // title.
    const QPoint empty(window.width() - 138 - 60, 20);
    QTest::mouseDClick(window.handle(), Qt::LeftButton, {}, empty);
    flush();
    EXPECT_THAT(methods(), ElementsAre("toggleMaximize"));
    // Nothing changes until the runner says so.
    EXPECT_NE(window.button("maximize"), nullptr);
    // Eight strips, but seven handles further down: the top right strip has an empty area and is
    // not a ResizeHandle.
    EXPECT_EQ(window.edges->strips().size(), 8);

    EXPECT_EQ(fromRunner("maximizedChanged", true), "success");
    EXPECT_EQ(window.button("maximize"), nullptr);
    WinButton* middle = window.button("restore");
    ASSERT_NE(middle, nullptr);
    EXPECT_EQ(middle->glyph(), Glyph::restore);
    EXPECT_EQ(middle->accessibleName(), QStringLiteral("restore"));
    EXPECT_THAT(window.edges->strips(), IsEmpty());
    // No handle is left in the widget tree, so the strips are really removed while maximized and
    // not just hidden.
    EXPECT_THAT(window.edges->findChildren<ResizeHandle*>(), IsEmpty());

    EXPECT_EQ(fromRunner("maximizedChanged", false), "success");
    ASSERT_NE(window.button("maximize"), nullptr);
    EXPECT_EQ(window.button("maximize")->glyph(), Glyph::max);
    // Leaving the maximized state builds the handles again.
    EXPECT_EQ(window.edges->findChildren<ResizeHandle*>().size(), 7);
}

TEST_F(WindowChromeTest, DraggingTheCaptionMovesTheWindowOncePastTheThreshold) {
    ChromeWindow window;
    skipCaption();
    // Taken from the platform's setting rather than fixed. If it is 10, a move of 9 px must send
    // nothing and a move of 10 px must start the drag.
    const int threshold = QApplication::startDragDistance();
    // On the mark, on the title and on the empty part of the caption.
    for (QPoint from : {QPoint(20, 20), QPoint(45, 20), QPoint(window.width() - 200, 10)}) {
        SCOPED_TRACE(from.x());
        sent.clear();
        QTest::mousePress(window.handle(), Qt::LeftButton, {}, from);
        QTest::mouseMove(window.handle(), from + QPoint(threshold - 1, 0));
        // Flushed in mid-press, with the button still down, to show that the short move alone sent
        // nothing.
        flush();
        EXPECT_THAT(sent, IsEmpty());
        QTest::mouseMove(window.handle(), from + QPoint(threshold, 0));
        // A further move in the same press must not send a second startDrag.
        QTest::mouseMove(window.handle(), from + QPoint(threshold + 20, 5));
        // Ends the press, so the next starting point begins a new one.
        QTest::mouseRelease(window.handle(), Qt::LeftButton, {}, from + QPoint(threshold + 20, 5));
        flush();
        EXPECT_THAT(methods(), ElementsAre("startDrag"));
    }
}

TEST_F(WindowChromeTest, CaptionButtonsRunTheirActions) {
    ChromeWindow window;
    skipCaption();
    const std::vector<std::pair<QString, std::string>> cases = {
        {"minimize", "minimize"}, {"maximize", "toggleMaximize"}, {"close", "close"}};
    for (const auto& [name, method] : cases) {
        SCOPED_TRACE(method);
        sent.clear();
        // Anywhere in the area, its corner included.
        const QPoint corner = window.button(name)->mapTo(window.edges.get(), QPoint(44, 1));
        // For the close button this is the window point (898, 1), within 6 px of both the top and
        // the right edge. The click reaches the button only because the strips leave that corner
        // free.
        QTest::mouseClick(window.handle(), Qt::LeftButton, {}, corner);
        flush();
        EXPECT_THAT(methods(), ElementsAre(method));
    }
}

TEST_F(WindowChromeTest, HoverTurnsCloseRedWithAWhiteGlyphAndTheOthersATint) {
    ChromeWindow window;
    const QColor muted = tokens::color(tokens::kMuted);
    struct Case {
        QString name;
        QColor background;
        QColor glyph;
    };
    const std::vector<Case> cases = {
        {"minimize", tokens::color(tokens::kSoftTint), muted},
        {"maximize", tokens::color(tokens::kSoftTint), muted},
        {"close", tokens::color(tokens::kErrorRed), Qt::white},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        WinButton* b = window.button(c.name);
        EXPECT_FALSE(b->hovered());
        EXPECT_EQ(b->glyphColor(), muted);
        // A move with no button pressed; the hover state follows through the event loop, hence the
        // wait.
        QTest::mouseMove(window.handle(), window.centreOf(b));
        ASSERT_TRUE(QTest::qWaitFor([&] { return b->hovered(); }, 2000));
        EXPECT_EQ(b->background(), c.background);
        EXPECT_EQ(b->glyphColor(), c.glyph);

        const QImage shot = b->grab().toImage();
        EXPECT_EQ(shot.pixelColor(1, 1), c.background);
        // The strongest ink in the glyph's box is the glyph's colour, near enough.
        int best = -1;
        QColor ink;
        // The 11 by 11 box in the middle of the 46 by 39 button: columns 17 to 27, rows 14 to 24.
        for (int y = 14; y < 25; ++y) {
            for (int x = 17; x < 28; ++x) {
                const QColor p = shot.pixelColor(x, y);
                // The distance from the background, summed over the channels. Smoothed edge pixels
                // are blends and score lower, so the highest score is the closest to pure glyph
                // colour; the tolerance of 40 covers a glyph with no fully covered pixel.
                const int d = std::abs(p.red() - c.background.red()) +
                              std::abs(p.green() - c.background.green()) +
                              std::abs(p.blue() - c.background.blue());
                if (d > best) best = d, ink = p;
            }
        }
        EXPECT_NEAR(ink.red(), c.glyph.red(), 40);
        EXPECT_NEAR(ink.green(), c.glyph.green(), 40);
        EXPECT_NEAR(ink.blue(), c.glyph.blue(), 40);

        // Moves onto the page, so the button must lose its hover colours before the next one is
        // tried.
        QTest::mouseMove(window.handle(), QPoint(300, 150));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !b->hovered(); }, 2000));
        EXPECT_EQ(b->glyphColor(), muted);
    }
}

TEST_F(WindowChromeTest, StripsResizeFromTheirEdgeAndLeaveTheButtonsCornerAlone) {
    ChromeWindow window;
    skipCaption();
    const int w = window.width();
    const int h = window.height();

    // Nothing in the caption buttons' corner belongs to a strip.
    for (int y = 0; y < 40; ++y) {
        // Covers each pixel of the 138 by 40 corner. A point with no child gives null, which
        // passes too.
        for (int x = w - 138; x < w; ++x) {
            QWidget* at = window.edges->childAt(x, y);
            ASSERT_EQ(qobject_cast<ResizeHandle*>(at), nullptr) << x << "," << y;
        }
    }

    struct Case {
        QPoint at;
        const char* edge;  // null: no resize
    };
    // Points on both sides of each limit. The side strips are 6 px thick, so x = 5 resizes and x =
    // 6 does not; the top strip ends at w - 139, just before the buttons. The corners reach 12 px
    // in, so (11, 11) is still "topLeft". On the right, row 39 belongs to the caption and row 40
    // is the first to resize.
    const std::vector<Case> cases = {
        {{5, h / 2}, "left"},      {{0, h / 2}, "left"},       {{6, h / 2}, nullptr},
        {{w - 6, h / 2}, "right"}, {{w - 1, 40}, "right"},     {{w / 2, 0}, "top"},
        {{w - 139, 5}, "top"},     {{w / 2, h - 1}, "bottom"}, {{w / 2, h - 7}, nullptr},
        {{11, 11}, "topLeft"},     {{2, h - 2}, "bottomLeft"}, {{w - 12, h - 12}, "bottomRight"},
        {{w - 1, 39}, nullptr},    {{w - 138, 0}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.at.x()) + "," + std::to_string(c.at.y()));
        sent.clear();
        QTest::mousePress(window.handle(), Qt::LeftButton, {}, c.at);
        // The resize must start on the press itself, as no release has been sent yet.
        flush();
        // Presses on the buttons are not released here, so nothing else is sent.
        if (c.edge) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].method, "startResize");
            EXPECT_TRUE(sent[0].arguments == EncodableValue(EncodableMap{{"edge", c.edge}}));
        } else {
            EXPECT_THAT(sent, IsEmpty());
        }
        // Released over the page, so a button pressed above doesn't count as clicked, and the
        // mouse is up again for the next case.
        QTest::mouseRelease(window.handle(), Qt::LeftButton, {}, QPoint(w / 2, h / 2));
    }
}

TEST_F(WindowChromeTest, StripsShowTheirCursorsAndStayOnTopAfterResizing) {
    ChromeWindow window({640, 480});
    // Resized after being shown, so the strips have to be placed again for the new size.
    window.edges->resize(700, 500);
    const QRect right = WindowResizeEdges::stripGeometry("right", {700, 500});
    // x is 700 - 6 = 694. The strip starts below the 40 px caption, which leaves 500 - 40 = 460
    // for its height.
    EXPECT_EQ(right, QRect(694, 40, 6, 460));
    // The width stops at the caption buttons: 700 - 138 = 562.
    EXPECT_EQ(WindowResizeEdges::stripGeometry("top", {700, 500}), QRect(0, 0, 562, 6));
    EXPECT_TRUE(WindowResizeEdges::stripGeometry("topRight", {700, 500}).isEmpty());

    const std::vector<std::pair<const char*, Qt::CursorShape>> cursors = {
        {"left", Qt::SizeHorCursor},          {"right", Qt::SizeHorCursor},
        {"top", Qt::SizeVerCursor},           {"bottom", Qt::SizeVerCursor},
        {"topLeft", Qt::SizeFDiagCursor},     {"bottomLeft", Qt::SizeBDiagCursor},
        {"bottomRight", Qt::SizeFDiagCursor},
    };
    QStringList order;
    // Takes the part after the colon, so "resizeStrip:left" gives "left".
    for (QWidget* s : window.edges->strips()) order << s->objectName().section(':', 1);
    // The order matters: the corners come after the sides, so they lie on top and win where both
    // cover a point.
    EXPECT_EQ(order, QStringList({"left", "right", "top", "bottom", "topLeft", "topRight",
                                  "bottomLeft", "bottomRight"}));
    for (const auto& [edge, cursor] : cursors) {
        SCOPED_TRACE(edge);
        auto* handle =
            window.edges->findChild<ResizeHandle*>(QStringLiteral("resizeStrip:") + edge);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(handle->cursor().shape(), cursor);
        const QRect at = WindowResizeEdges::stripGeometry(edge, {700, 500});
        EXPECT_EQ(handle->geometry(), at);
        // The content never covers a strip.
        EXPECT_NE(qobject_cast<ResizeHandle*>(window.edges->childAt(at.center())), nullptr);
    }
    // A later strip lies above an earlier one where they overlap.
    EXPECT_EQ(qobject_cast<ResizeHandle*>(window.edges->childAt(3, 3))->edge(), "topLeft");
    // (696, 497) is inside the right strip too, which covers columns 694 to 699 down to row 499,
    // yet the later corner strip gets it.
    EXPECT_EQ(qobject_cast<ResizeHandle*>(window.edges->childAt(696, 497))->edge(), "bottomRight");
}

TEST_F(WindowChromeTest, SetCaptionGoesOutOnceAfterTheFirstFrame) {
    // Built but never drawn: nothing yet.
    auto hidden = std::make_unique<WindowTitleBar>(QStringLiteral("澜汐"));
    // Gives a delayed message the time to go out, so that finding nothing means something.
    QTest::qWait(50);
    flush();
    EXPECT_THAT(sent, IsEmpty());

    ChromeWindow window;
    WindowTitleBar second(QStringLiteral("第二"));
    second.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
    // Repeated repaints of two bars, to show that later frames don't send the message again.
    for (int i = 0; i < 3; ++i) {
        window.bar->repaint();
        second.repaint();
        QTest::qWait(20);
    }
    // A third bar drawn for the first time adds nothing either: the message goes out once for the
    // application, not once per bar, until resetForTest.
    hidden->show();
    QTest::qWait(50);
    flush();
    ASSERT_THAT(methods(), ElementsAre("setCaption"));
    const EncodableValue expected = EncodableMap{{"height", 40.0}, {"rightInset", 138.0}};
    EXPECT_TRUE(sent[0].arguments == expected);
}

TEST_F(WindowChromeTest, WithoutTheWindowChannelTheChromeStillDrawsAndNothingFails) {
    runnerSide.SetMethodCallHandler(nullptr);
    std::vector<QString> failures;
    // Collects what reaches the hook for unhandled errors, since nothing in this test awaits the
    // calls that the mouse input starts.
    setUnhandledErrorHook([&](const QString& text) { failures.push_back(text); });

    ChromeWindow window;
    const int w = window.width();
    QTest::mouseDClick(window.handle(), Qt::LeftButton, {}, QPoint(w - 200, 20));
    QTest::mouseClick(window.handle(), Qt::LeftButton, {}, window.centreOf(window.button("close")));
    // On the left strip, so this starts a resize call that nobody answers.
    QTest::mousePress(window.handle(), Qt::LeftButton, {}, QPoint(2, 150));
    QTest::mouseRelease(window.handle(), Qt::LeftButton, {}, QPoint(2, 150));
    // Calls end in order, so once this one ends the ones before it have too.
    EXPECT_TRUE(awaitCall("minimize"));
    // Cleared before the test returns, because the hook refers to the local vector.
    setUnhandledErrorHook(nullptr);

    EXPECT_THAT(failures, IsEmpty());
    EXPECT_TRUE(window.edges->isVisible());
    // The double click asked for a change, but without word from the runner the state stays as it
    // was.
    EXPECT_FALSE(WindowChrome::maximized().value());
    ASSERT_NE(window.button("maximize"), nullptr);
    const QImage shot = window.bar->grab().toImage();
    EXPECT_EQ(shot.pixelColor(w / 2, 20), QColor(Qt::white));
    // The middle of the close button's glyph box: 854 + 17 + 5 = 876 across and 14 + 5 = 19 down.
    EXPECT_NE(shot.pixelColor(w - 24, 19), QColor(Qt::white));  // the close glyph
}

}  // namespace
