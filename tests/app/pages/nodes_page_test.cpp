// The servers page over a real controller whose runner side the test plays (tunnel status from
// the script, latency from the stand-in core beside the test), on the fake app clock; the shell
// cases run the real MainShell.
#include "app/pages/nodes_page.h"

#include <QLabel>
#include <QTcpServer>
#include <QTest>

#include "app/account/plan_format.h"
#include "app/home/cards/node_tile.h"
#include "app/home/delay_badge.h"
#include "app/pages/main_shell.h"
#include "app/services/vpn_controller_fixture.h"
#include "app/ui/glass_route.h"
#include "app/ui/switch.h"

namespace vpn_test {
namespace {

using engine::EncodableValue;

ProxyNode loopLine(const QString& name, quint16 port) {
    return {name,
            QStringLiteral("trojan://secret@127.0.0.1:%1?sni=example.org#%2").arg(port).arg(name)};
}

class NodesPageTest : public ScriptedRunner {
  protected:
    void SetUp() override {
        ScriptedRunner::SetUp();
        loc::setCurrent(app_localizations::lookupAppLoc(*loc::localeFromTag("en")));
        answers["status"] = [this](const engine::MethodCall&,
                                   std::shared_ptr<engine::MethodResult> result) {
            result->Success(EncodableValue(word));
        };
    }
    void TearDown() override {
        page.reset();
        shell.reset();
        QCoreApplication::processEvents();
        loc::setCurrent(app_localizations::lookupAppLoc(*loc::localeFromTag("zh")));
        ScriptedRunner::TearDown();
    }
    void makePage(QSize size = {900, 700}) {
        page = std::make_unique<NodesPage>(ctl.get(), [this] { ++wentHome; });
        page->resize(size);
        page->show();
        QCoreApplication::processEvents();
    }
    NodeTile* tile(QWidget* in, int index) const {
        return in->findChild<NodeTile*>(QStringLiteral("nodeTile:%1").arg(index));
    }
    void tick(VpnController* c) {
        const QDateTime before = clock.now();
        clock.advance(1000);
        ASSERT_TRUE(QTest::qWaitFor([&] { return c->lastTickAt() > before; }, 5000));
    }

    std::string word = "disconnected";
    std::unique_ptr<NodesPage> page;
    std::unique_ptr<MainShell> shell;
    int wentHome = 0;
};

// No lines: the header counts none, the list says so, and the test explains why it cannot run.
TEST_F(NodesPageTest, AnEmptyListSaysSoAndTheTestIsExplained) {
    makeController({});
    makePage();
    EXPECT_EQ(page->countLabel()->text(), "0");
    EXPECT_TRUE(page->emptyLabel()->isVisible());
    EXPECT_EQ(page->emptyLabel()->text(), loc::L().homeNoServersAvailable());
    EXPECT_FALSE(page->list()->isVisible());
    EXPECT_EQ(page->stampText(), QString());

    QTest::mouseClick(page->testButton(), Qt::LeftButton);
    const auto routes = glass::openRoutes(page.get());
    ASSERT_EQ(routes.size(), 1u);
    const QString shown = [&] {
        QStringList texts;
        for (auto* label : routes.back()->barrier()->findChildren<QLabel*>())
            texts << label->text();
        return texts.join('\n');
    }();
    EXPECT_TRUE(shown.contains(loc::L().homeCannotTestNow()));
    // The body is rich text: its first line as it stands.
    EXPECT_TRUE(shown.contains(ctl->speedTestBlockedReason()->section('\n', 0, 0)))
        << shown.toStdString();
    EXPECT_FALSE(ctl->testing());
}

// Before a test no line shows a latency and there is no stamp; the test disables the button and
// relabels it, and after it the rows show their results and the stamp says when.
TEST_F(NodesPageTest, LatenciesAndTheStampAppearAfterATest) {
    QTcpServer listening;
    ASSERT_TRUE(listening.listen(QHostAddress::LocalHost));
    QTcpServer gone;
    ASSERT_TRUE(gone.listen(QHostAddress::LocalHost));
    const quint16 closedPort = gone.serverPort();
    gone.close();
    makeController({loopLine("A", listening.serverPort()), loopLine("B", closedPort)});
    makePage();
    EXPECT_EQ(page->countLabel()->text(), "2");
    NodeTile* first = tile(page.get(), 0);
    ASSERT_TRUE(first && tile(page.get(), 1));
    EXPECT_EQ(first->badge()->text(), QString());
    EXPECT_EQ(page->stampText(), QString());
    EXPECT_TRUE(first->tappable());

    bool sawTesting = false;
    // Disconnected when the case ends: a late notice must not reach its locals.
    QObject watch;
    QObject::connect(ctl.get(), &VpnController::changed, &watch, [&] {
        if (ctl->testing() && !page->testButton()->isEnabled() &&
            page->testButton()->text() == loc::L().homeTesting())
            sawTesting = true;
    });
    QTest::mouseClick(page->testButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->delaysAt() && !ctl->testing(); }, 15000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(sawTesting);
    EXPECT_TRUE(page->testButton()->isEnabled());
    EXPECT_EQ(page->testButton()->text(), loc::L().nodesTestLatency());
    EXPECT_EQ(tile(page.get(), 0), first) << "the same tile, brought up to date";
    EXPECT_THAT(first->badge()->text().toStdString(), testing::EndsWith("ms"));
    EXPECT_NE(tile(page.get(), 1)->badge()->text(), QString());
    EXPECT_EQ(page->stampText(),
              loc::L().nodesDelayStamp(plan_format::formatStamp(*ctl->delaysAt())));
    EXPECT_TRUE(page->stampText().startsWith("Latency measured "));
}

// The switch and the controller show one value, whichever side changes it.
TEST_F(NodesPageTest, TheAutoSwitchChangesTheControllerValue) {
    makeController();
    makePage();
    ToggleSwitch* sw = page->autoSwitch();
    ASSERT_FALSE(ctl->autoFastest());
    EXPECT_FALSE(sw->isChecked());
    QTest::mouseClick(sw, Qt::LeftButton);
    EXPECT_TRUE(ctl->autoFastest());
    EXPECT_TRUE(Store::getAutoFastest());
    sw->setFocus();
    QTest::keyClick(sw, Qt::Key_Space);
    EXPECT_FALSE(ctl->autoFastest());
    ctl->setAutoFastest(true);  // as Settings would
    EXPECT_TRUE(sw->isChecked());
}

// Disconnected, a pick is only a selection; the page's tiles stay on.
TEST_F(NodesPageTest, APickWhileDisconnectedSelectsWithoutLeaving) {
    makeController();
    makePage();
    QTest::mouseClick(tile(page.get(), 2), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Store::getSelected() == 2; }, 2000));
    EXPECT_EQ(wentHome, 0);
    EXPECT_TRUE(tile(page.get(), 2)->selected());
    EXPECT_FALSE(tile(page.get(), 0)->selected());
}

// In the real shell: the servers tab is this page, and a pick that reconnects shows Home before
// the reconnect starts.
TEST_F(NodesPageTest, InTheShellAPickThatReconnectsShowsHomeFirst) {
    Store::saveNodes(threeLines());
    Store::setAutoFastest(false);
    WinPrefs::setConnectWay(QStringLiteral("tun"));
    VpnControllerOptions options;
    options.clockCheckAddresses = {};
    shell = std::make_unique<MainShell>(
        BrandConfig{}, [] {}, options);
    shell->resize(420, 820);
    shell->show();
    VpnController* c = shell->controller();
    ASSERT_TRUE(QTest::qWaitFor([&] { return c->nodes().size() == 3; }, 5000));
    word = "connected";
    tick(c);
    tick(c);
    ASSERT_EQ(c->status(), "connected");
    shell->goTab(MainShell::kNodes);
    auto* nodes = qobject_cast<NodesPage*>(shell->page(MainShell::kNodes));
    ASSERT_NE(nodes, nullptr);
    QCoreApplication::processEvents();
    EXPECT_FALSE(nodes->wide());
    EXPECT_GE(nodes->height() - nodes->list()->geometry().bottom(), 64)
        << "the list ends above the bottom bar";

    ASSERT_TRUE(c->pickNeedsReconnect(1));
    std::optional<int> tabWhenReconnecting;
    // Disconnected when the case ends: a late notice must not reach its locals.
    QObject watch;
    QObject::connect(c, &VpnController::changed, &watch, [&] {
        if (c->reconnecting() && !tabWhenReconnecting) tabWhenReconnecting = shell->tab();
    });
    QTest::mouseClick(tile(nodes, 1), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tabWhenReconnecting.has_value(); }, 5000));
    EXPECT_EQ(tabWhenReconnecting, MainShell::kHome);
    EXPECT_EQ(c->selected(), 1);
}

}  // namespace
}  // namespace vpn_test
