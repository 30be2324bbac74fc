// The server sheet over a real controller whose runner side the test plays (tunnel status from
// the script, latency from the stand-in core beside the test), on the fake app clock.
#include "app/home/pickers.h"

#include <QLabel>
#include <QMouseEvent>
#include <QTcpServer>
#include <QTest>

#include "app/home/cards/node_tile.h"
#include "app/home/delay_badge.h"
#include "app/home/node_list.h"
#include "app/services/vpn_controller_fixture.h"
#include "app/ui/card_text.h"
#include "app/ui/glass_sheet.h"

namespace vpn_test {
namespace {

using engine::EncodableValue;

// A line whose server is this loopback port.
ProxyNode loopLine(const QString& name, quint16 port) {
    return {name,
            QStringLiteral("trojan://secret@127.0.0.1:%1?sni=example.org#%2").arg(port).arg(name)};
}

QCoro::Task<bool> finished(QCoro::Task<> task) {
    co_await std::move(task);
    co_return true;
}

class NodeSheetTest : public ScriptedRunner {
  protected:
    void SetUp() override {
        ScriptedRunner::SetUp();
        answers["status"] = [this](const engine::MethodCall&,
                                   std::shared_ptr<engine::MethodResult> result) {
            result->Success(EncodableValue(word));
        };
        window = std::make_unique<QWidget>();
        window->resize(600, 500);
        window->show();
    }
    void TearDown() override {
        window.reset();
        QCoreApplication::processEvents();
        ScriptedRunner::TearDown();
    }

    // The home screen's inputs on the test's controller; the screen's own actions are recorded.
    pickers::NodeSheetInputs inputs() {
        pickers::NodeSheetInputs in = pickers::controllerInputs(ctl.get(),
                                                                [this]() -> QCoro::Task<> {
                                                                    ++tests;
                                                                    return ctl->speedTest();
                                                                },
                                                                {});
        return in;
    }
    void open(pickers::NodeSheetInputs in) {
        keep(finished(pickers::showNodeSheet(window.get(), std::move(in), ctl.get())), &closed);
        ASSERT_NE(sheet(), nullptr);
    }
    glass::GlassSheet* sheet() const {
        const auto routes = glass::openRoutes(window.get());
        if (routes.empty() || !routes.back()->barrier()) return nullptr;
        return routes.back()->barrier()->findChild<glass::GlassSheet*>("nodeSheet");
    }
    bool isOpen() const { return !glass::openRoutes(window.get()).empty(); }
    template <class T = QWidget>
    T* part(const QString& name) const {
        return sheet() ? sheet()->findChild<T*>(name) : nullptr;
    }
    NodeTile* tile(int index) const {
        return part<NodeTile>(QStringLiteral("nodeTile:%1").arg(index));
    }
    void tick() {
        const QDateTime before = clock.now();
        clock.advance(1000);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->lastTickAt() > before; }, 5000));
    }

    std::string word = "disconnected";
    std::unique_ptr<QWidget> window;
    std::optional<bool> closed;
    int tests = 0;
};

TEST_F(NodeSheetTest, AnEmptyListSaysSoAndCountsNone) {
    makeController({});
    open(inputs());
    EXPECT_EQ(part<CardText>("nodeSheetTitle")->text(), loc::L().homeNodeSheetTitle(0));
    EXPECT_TRUE(part<QLabel>("nodeSheetEmpty")->isVisible());
    EXPECT_EQ(part<QLabel>("nodeSheetEmpty")->text(), loc::L().homeNoServersAvailable());
    EXPECT_FALSE(part<NodeList>("nodeList")->isVisible());
    EXPECT_EQ(part("nodeSheetUpdate"), nullptr) << "plain mode has no update button";
}

// While the list is updating nothing on the sheet can be pressed; it all comes back after.
TEST_F(NodeSheetTest, WhileUpdatingTheTilesAndBothButtonsAreOff) {
    makeController();
    bool updating = true;
    std::function<void()> closeSheet;
    pickers::NodeSheetInputs in = inputs();
    in.updating = [&] { return updating; };
    in.updateSubscription = [&](std::function<void()> close) -> QCoro::Task<> {
        closeSheet = std::move(close);
        co_return;
    };
    open(std::move(in));
    EXPECT_EQ(part<CardText>("nodeSheetTitle")->text(), loc::L().homeNodeSheetTitle(3));
    auto* update = part<QAbstractButton>("nodeSheetUpdate");
    auto* test = part<QAbstractButton>("nodeSheetTest");
    ASSERT_TRUE(update && test && tile(0));
    EXPECT_FALSE(update->isEnabled());
    EXPECT_EQ(update->text(), loc::L().homeUpdatingSub());
    EXPECT_FALSE(test->isEnabled());
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(tile(i)->tappable()) << i;
    QTest::mouseClick(tile(1), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(ctl->selected(), 0);
    EXPECT_TRUE(isOpen());

    updating = false;
    emit ctl->changed();
    EXPECT_TRUE(update->isEnabled());
    EXPECT_EQ(update->text(), loc::L().homeUpdateSub());
    EXPECT_TRUE(test->isEnabled());
    EXPECT_TRUE(tile(1)->tappable());
    // The update gets the action that closes the sheet.
    QTest::mouseClick(update, Qt::LeftButton);
    ASSERT_TRUE(closeSheet);
    EXPECT_TRUE(isOpen());
    closeSheet();
    EXPECT_TRUE(QTest::qWaitFor([&] { return closed.has_value(); }, 2000));
}

// Not connected, a pick is stored while the sheet still shows, and then the sheet closes.
TEST_F(NodeSheetTest, APickWhileDisconnectedIsStoredBeforeTheSheetCloses) {
    makeController();
    std::optional<bool> openWhenStored;
    // Disconnected when the case ends: a late notice must not reach its locals.
    QObject watch;
    QObject::connect(ctl.get(), &VpnController::changed, &watch, [&] {
        if (ctl->selected() == 2 && !openWhenStored) openWhenStored = isOpen();
    });
    open(inputs());
    ASSERT_FALSE(ctl->pickNeedsReconnect(2));
    QTest::mouseClick(tile(2), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.has_value(); }, 2000));
    EXPECT_EQ(openWhenStored, true);
    EXPECT_EQ(ctl->selected(), 2);
    EXPECT_EQ(Store::getSelected(), 2);
    EXPECT_TRUE(ctl->userPicked());
}

// Connected with a tunnel whose lines are unknown, another line takes a reconnect: the sheet is
// gone before it starts, so that the home screen shows its progress.
TEST_F(NodeSheetTest, APickThatReconnectsClosesTheSheetFirst) {
    makeController();
    word = "connected";
    tick();
    tick();
    ASSERT_EQ(ctl->status(), "connected");
    ASSERT_TRUE(ctl->pickNeedsReconnect(1));
    std::optional<bool> openWhenReconnecting;
    // Disconnected when the case ends: a late notice must not reach its locals.
    QObject watch;
    QObject::connect(ctl.get(), &VpnController::changed, &watch, [&] {
        if (ctl->reconnecting() && !openWhenReconnecting) openWhenReconnecting = isOpen();
    });
    open(inputs());
    QTest::mouseClick(tile(1), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return openWhenReconnecting.has_value(); }, 5000));
    EXPECT_EQ(openWhenReconnecting, false);
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(ctl->selected(), 1);
}

// The test button runs the screen's test; a line never measured shows no latency, a measured one
// its figure, and the labels follow the controller's testing flag.
TEST_F(NodeSheetTest, TheLatencyButtonRunsTheTestAndTheRowsShowItsResults) {
    QTcpServer listening;
    ASSERT_TRUE(listening.listen(QHostAddress::LocalHost));
    QTcpServer gone;
    ASSERT_TRUE(gone.listen(QHostAddress::LocalHost));
    const quint16 closedPort = gone.serverPort();
    gone.close();
    makeController({loopLine("A", listening.serverPort()), loopLine("B", closedPort)});
    open(inputs());
    EXPECT_EQ(tile(0)->badge()->text(), QString()) << "never measured";
    EXPECT_EQ(tile(1)->badge()->text(), QString());

    auto* test = part<QAbstractButton>("nodeSheetTest");
    bool sawTesting = false;
    // Disconnected when the case ends: a late notice must not reach its locals.
    QObject watch;
    QObject::connect(ctl.get(), &VpnController::changed, &watch, [&] {
        if (ctl->testing() && test->text() == loc::L().homeTesting() && !test->isEnabled())
            sawTesting = true;
    });
    QTest::mouseClick(test, Qt::LeftButton);
    EXPECT_EQ(tests, 1);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return ctl->delaysAt().has_value() && !ctl->testing(); }, 15000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(sawTesting);
    EXPECT_EQ(test->text(), loc::L().homeSpeedTest());
    EXPECT_TRUE(test->isEnabled());
    EXPECT_THAT(tile(0)->badge()->text().toStdString(), testing::EndsWith("ms"));
    EXPECT_NE(tile(1)->badge()->text(), QString()) << "a failed line shows that it failed";
    EXPECT_NE(tile(1)->badge()->text(), tile(0)->badge()->text());
    EXPECT_TRUE(isOpen());
}

// Presses and moves as the pointer makes them, in global coordinates the sheet follows.
void drag(QWidget* sheet, int dy) {
    const QPoint local(sheet->width() / 2, 10);  // the grabber
    const QPointF global = sheet->mapToGlobal(QPointF(local));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(local), global, Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(sheet, &press);
    for (int step = 1; step <= 4; ++step) {
        const QPointF at = global + QPointF(0, dy * step / 4.0);
        QMouseEvent move(QEvent::MouseMove, sheet->mapFromGlobal(at), at, Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(sheet, &move);
    }
    const QPointF end = global + QPointF(0, dy);
    QMouseEvent release(QEvent::MouseButtonRelease, sheet->mapFromGlobal(end), end, Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(sheet, &release);
}

// Opens at 70 % of the window, follows the drag, stops at 92 % and 40 %, and a drag far below
// the lowest height dismisses it.
TEST_F(NodeSheetTest, TheUserDragsTheHeightBetweenItsLimits) {
    QList<ProxyNode> many;
    for (int i = 0; i < 200; ++i)
        many << line(QStringLiteral("日本 %1").arg(i), QStringLiteral("jp%1.example").arg(i));
    makeController(many);
    open(inputs());
    glass::GlassSheet* s = sheet();
    const int tall = window->height();
    EXPECT_EQ(s->height(), qRound(tall * 0.70));
    EXPECT_EQ(s->geometry().bottom(), tall - 1);
    auto* list = part<NodeList>("nodeList");
    EXPECT_GT(list->height(), 150) << "the list fills the sheet and scrolls inside it";
    EXPECT_LT(list->tilesMade(), 20) << "tiles only for the lines in view";

    drag(s, -50);
    EXPECT_EQ(s->height(), qRound(tall * 0.70) + 50);
    drag(s, -400);
    EXPECT_EQ(s->height(), qRound(tall * 0.92));
    drag(s, 300);
    EXPECT_EQ(s->height(), qRound(tall * 0.40));
    EXPECT_TRUE(isOpen()) << "a drag that ends near the lowest height keeps the sheet";
    window->resize(600, 700);
    QCoreApplication::processEvents();
    EXPECT_EQ(s->height(), qRound(700 * 0.40)) << "the share stays when the window grows";

    drag(s, glass::GlassSheet::kDismissDrag + 40);
    EXPECT_TRUE(QTest::qWaitFor([&] { return closed.has_value(); }, 2000));
}

}  // namespace
}  // namespace vpn_test
