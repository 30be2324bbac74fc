#include "app/home/home_view.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTcpServer>
#include <QTest>
#include <QTextDocumentFragment>

#include <algorithm>
#include <map>

#include "app/home/cards/connect_card.h"
#include "app/home/cards/device_card.h"
#include "app/home/cards/home_sub_card.h"
#include "app/home/cards/mode_choice.h"
#include "app/home/cards/node_card.h"
#include "app/home/cards/speed_cards.h"
#include "app/home/connect_button.h"
#include "app/net/airport_gateway.h"
#include "app/pages/settings_page.h"
#include "app/panel/notice_feed.h"
#include "app/prefs/store.h"
#include "app/services/vpn_controller_fixture.h"
#include "app/services/win_strings.h"
#include "app/ui/card_text.h"
#include "app/ui/icons.h"
#include "app/ui/nav.h"
#include "app/ui/page_header.h"
#include "app/ui/zumo.h"
#include "app/util/formatters.h"
#include "fixtures/stand_in_panel.h"
#include "support/event_wait.h"
#include "support/painted_text.h"

namespace vpn_test {
namespace {

using engine::EncodableValue;

// The home screen over a real controller whose runner side the test plays: the tunnel's
// status word and the traffic counters come from the script.
class HomeViewTest : public ScriptedRunner {
  protected:
    // The notice feed is shared by the whole process, so it is emptied both here and in TearDown;
    // a notice left from another test would add a bar and change the build counts. The two answers
    // capture the fixture and read its fields when called, so a test alters the next poll by
    // assigning a field.
    void SetUp() override {
        ScriptedRunner::SetUp();
        NoticeFeed::resetForTest();
        answers["status"] = [this](const engine::MethodCall&,
                                   std::shared_ptr<engine::MethodResult> result) {
            result->Success(EncodableValue(word));
        };
        answers["stats"] = [this](const engine::MethodCall&,
                                  std::shared_ptr<engine::MethodResult> result) {
            // Every call raises the rate, so no two polls agree: the first answer is "1500,60000",
            // the second "3000,120000". Tests that expect the speed texts to move depend on this.
            rate += 1500;
            result->Success(EncodableValue(std::to_string(rate) + "," + std::to_string(rate * 40)));
        };
    }
    // The view goes first because it holds a raw pointer to the controller, which the base
    // teardown may release.
    void TearDown() override {
        view.reset();
        NoticeFeed::resetForTest();
        ScriptedRunner::TearDown();
    }

    // Builds and shows the view at a given size. The button's action merely counts, so pressing it
    // does not start or stop a connection, and the notice bar is a plain label owned by its Qt
    // parent. Call it after the controller has been made.
    void makeView(BrandConfig config, QSize size) {
        HomeActions actions;
        actions.toggle = [this] { ++toggles; };
        actions.makeNoticeBar = [](QWidget* parent) -> QWidget* {
            auto* strip = new QLabel(QStringLiteral("notice"), parent);
            strip->setObjectName(QStringLiteral("noticeStrip"));
            return strip;
        };
        // On a second call the new view is constructed before the assignment destroys the old one,
        // so tests that rebuild in a loop reset the pointer first to keep the two from existing
        // together.
        view = std::make_unique<HomeView>(config, ctl.get(), actions);
        // The view is the receiver, so Qt drops this connection when the view is destroyed and a
        // replaced view is not refreshed again.
        QObject::connect(ctl.get(), &VpnController::changed, view.get(), &HomeView::refresh);
        view->resize(size);
        view->show();
        view->refresh();
    }
    // Plays one polling second: moves the fake clock on, then runs the event loop until the
    // controller records a tick later than the starting time. The start is read before the clock
    // moves, otherwise the new tick would not compare as later. A failed wait ends this helper but
    // not the calling test, as gtest's fatal assertions return from the current function alone.
    void tick() {
        const QDateTime before = clock.now();
        clock.advance(1000);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->lastTickAt() > before; }, 5000));
    }

    // What the runner reports as the tunnel's status from the next poll on.
    std::string word = "disconnected";
    // The last rate handed out by the stats answer, which raises it before replying.
    int64_t rate = 0;
    // How often the view asked for the connection to be toggled.
    int toggles = 0;
    std::unique_ptr<HomeView> view;
};

// A second of traffic changes the texts of the very widgets that were there before.
TEST_F(HomeViewTest, NotificationsUpdateTheSameWidgetsInPlace) {
    const AppLoc& t = loc::L();
    makeController();
    makeView(BrandConfig{}, {1100, 760});
    ASSERT_TRUE(view->wide());
    EXPECT_EQ(view->connectCard()->statusLabel()->text(), t.vpnStatusDisconnected());
    EXPECT_EQ(view->connectButton()->text(), t.connect());
    EXPECT_EQ(view->connectCard()->subtitleLabel()->text(), t.homeTagline());

    word = "connected";
    tick();
    tick();
    ASSERT_EQ(ctl->status(), "connected");
    // The baseline is taken once connected, so anything rebuilt on the way there does not count
    // against the ticks that follow.
    const int builds = view->builds();
    // Addresses are kept rather than texts, down to the inner labels, so replacing a single label
    // inside a surviving card would also show.
    const std::vector<const QObject*> before = {view->connectCard(),
                                                view->connectButton(),
                                                view->connectCard()->statusLabel(),
                                                view->connectCard()->subtitleLabel(),
                                                view->nodeCard(),
                                                view->nodeCard()->nameLabel(),
                                                view->speedCards(),
                                                view->speedCards()->downLabel(),
                                                view->speedCards()->downLine(),
                                                view->routingChoice(),
                                                view->wayChoice(),
                                                view->footer()};
    // These are copies of the texts; the labels themselves go on changing with the next ticks.
    const QString subtitle = view->connectCard()->subtitleLabel()->text();
    const QString down = view->speedCards()->downLabel()->text();

    tick();
    tick();
    const std::vector<const QObject*> after = {view->connectCard(),
                                               view->connectButton(),
                                               view->connectCard()->statusLabel(),
                                               view->connectCard()->subtitleLabel(),
                                               view->nodeCard(),
                                               view->nodeCard()->nameLabel(),
                                               view->speedCards(),
                                               view->speedCards()->downLabel(),
                                               view->speedCards()->downLine(),
                                               view->routingChoice(),
                                               view->wayChoice(),
                                               view->footer()};
    // Equal addresses alone could come from a new widget placed where a freed one was, so the
    // build count below is compared as well.
    EXPECT_EQ(after, before);
    EXPECT_EQ(view->builds(), builds);
    EXPECT_EQ(view->connectCard()->statusLabel()->text(), t.connected());
    EXPECT_EQ(view->connectButton()->text(), t.homeBtnDisconnect());
    // Two ticks have moved the clock by 2000 ms since the copy was taken, so a running duration
    // cannot read the same.
    EXPECT_NE(view->connectCard()->subtitleLabel()->text(), subtitle) << "the duration runs";
    // The expected text comes from the same fake clock the controller runs on, so it can be
    // compared exactly, without a tolerance.
    EXPECT_EQ(view->connectCard()->subtitleLabel()->text(),
              t.homeDurationLabel() + " " +
                  formatters::formatDuration(ctl->connectedSince(), clock.now()));
    EXPECT_NE(view->speedCards()->downLabel()->text(), down);
    EXPECT_EQ(view->speedCards()->downLabel()->text(), formatters::formatSpeed(ctl->downRate()));
    // The history grows after the tick's notification; the next one shows it.
    view->refresh();
    EXPECT_EQ(view->speedCards()->downLine()->samples(), ctl->downHistory());
    EXPECT_EQ(view->builds(), builds);
    EXPECT_EQ(view->connectCard()->mascot()->status(), "connected");
    EXPECT_EQ(view->nodeCard()->nameLabel()->text(), "香港 01");

    // Space activates a Qt button from the keyboard, so this covers the path from key press
    // through the button to the toggle action.
    QTest::keyClick(view->connectButton(), Qt::Key_Space);
    EXPECT_EQ(toggles, 1);
}

// The runner could not give the user's proxy settings back at its start (the settings refused the
// change): Home says the setting left behind points at this app, which is not connected, how to
// turn it off, and offers to try again; the notice goes once a try worked.
TEST_F(HomeViewTest, AProxyLeftBehindIsToldWithAWayToTryAgain) {
    // The first flag is the state the runner reports, the second decides whether a disable request
    // clears it. Both answers below read them by reference, so the test can change the outcome
    // between two clicks.
    bool leftBehind = true, restoreWorks = false;
    int disables = 0;
    answers["fastModeStatus"] = [&](const engine::MethodCall&,
                                    std::shared_ptr<engine::MethodResult> result) {
        result->Success(EncodableValue(std::string(R"({"running":false,"port":0,)") +
                                       R"("proxyIsOurs":false,"proxyLeftBehind":)" +
                                       (leftBehind ? "true}" : "false}")));
    };
    answers["fastModeDisable"] = [&](const engine::MethodCall&,
                                     std::shared_ptr<engine::MethodResult> result) {
        ++disables;
        // The flag is cleared before the reply is sent, so a snapshot requested after the reply
        // already reports the setting as restored. On a refusal it stays true and the next
        // snapshot tells the same story again.
        if (restoreWorks) leftBehind = false;
        result->Success(EncodableValue(
            restoreWorks ? std::string(R"({"ok":true,"code":"not_on","detail":""})")
                         : std::string(R"({"ok":false,"code":"restore_failed","detail":""})")));
    };
    // The answers are in place before the controller exists, so its first look at the proxy state
    // already finds the setting left behind.
    makeController();
    makeView(BrandConfig{}, {1100, 760});
    QWidget* notice = view->leftBehindNotice();
    // The state arrives through the event loop, so the notice is waited for. A widget counts as
    // visible only when its parents are shown too, which makeView has seen to.
    ASSERT_TRUE(QTest::qWaitFor([&] { return notice->isVisible(); }, 5000));
    auto* text = notice->findChild<CardText*>(QStringLiteral("homeLeftBehindText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), loc::L().homeProxyLeftBehind());
    EXPECT_EQ(view->connectCard()->subtitleLabel()->text(), loc::L().homeProxyLeftBehindSub())
        << "not \"ready when you are\"";
    auto* retry = notice->findChild<QAbstractButton*>(QStringLiteral("homeLeftBehindRetry"));
    ASSERT_NE(retry, nullptr);

    retry->click();
    // Checked before the event loop runs again, so the button must be disabled within the click
    // itself. Qt ignores click() on a disabled button, which keeps a second request from starting
    // meanwhile.
    EXPECT_FALSE(retry->isEnabled()) << "one try at a time";
    // The try, then a fresh snapshot: still refused, still told.
    ASSERT_TRUE(QTest::qWaitFor([&] { return retry->isEnabled(); }, 5000));
    // One click made exactly one request; the view did not repeat the refused try by itself.
    EXPECT_EQ(disables, 1);
    EXPECT_TRUE(notice->isVisible());

    restoreWorks = true;
    retry->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notice->isVisible(); }, 5000));
    EXPECT_EQ(disables, 2);
    EXPECT_FALSE(ctl->proxyLeftBehind());
    EXPECT_EQ(view->connectCard()->subtitleLabel()->text(), loc::L().homeTagline());
}

// Counts paints per widget and layout requests anywhere, while installed on the application.
class RedrawCounter : public QObject {
  public:
    // Keyed by address and never dereferenced. Looking up a widget that was not painted inserts a
    // zero, so a missing entry reads as no paints.
    std::map<const QObject*, int> paints;
    int layouts = 0;

  protected:
    // Installed on the application, it sees events before their receivers do. It counts and passes
    // the base class's answer on, which is false, so nothing is swallowed and the page behaves as
    // it would without it.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints[watched];
        if (event->type() == QEvent::LayoutRequest) ++layouts;
        return QObject::eventFilter(watched, event);
    }
};

// Connected and idle, a poll finds the same rates and status each second: only the running
// duration is painted again, and nothing asks for a layout (which would measure the whole page).
TEST_F(HomeViewTest, APollThatFindsNothingChangedPaintsOnlyTheDuration) {
    // Replaces the fixture's rising rates with a constant answer; with those, every poll would
    // rightly repaint the speed texts and lines.
    answers["stats"] = [](const engine::MethodCall&, std::shared_ptr<engine::MethodResult> result) {
        result->Success(EncodableValue(std::string("0,0")));
    };
    makeController();
    makeView(BrandConfig{}, {1100, 760});
    ASSERT_TRUE(view->wide());
    word = "connected";
    tick();
    tick();
    ASSERT_EQ(ctl->status(), "connected");
    SpeedCards* speed = view->speedCards();
    CardText* duration = view->connectCard()->subtitleLabel();
    // The widgets that must stay unpainted. The list is initialised directly from the braces, so
    // the array behind it lives as long as the variable and may be used to the end of the test.
    const std::initializer_list<const QWidget*> still{speed->downLabel(),
                                                      speed->upLabel(),
                                                      speed->downLine(),
                                                      speed->upLine(),
                                                      view->nodeCard()->nameLabel(),
                                                      view->connectCard()->statusLabel()};
    // True when the counter saw no layout request and no paint of a listed widget. The duration is
    // left out on purpose, since it may repaint at any tick.
    auto quiet = [&still](RedrawCounter& counter) {
        return counter.layouts == 0 &&
               std::all_of(still.begin(), still.end(),
                           [&counter](const QWidget* w) { return counter.paints[w] == 0; });
    };
    // The change to connected is painted and laid out: wait until a while passes with neither
    // (a loaded machine can take longer than any fixed wait).
    {
        RedrawCounter settling;
        qApp->installEventFilter(&settling);
        QElapsedTimer waited;
        waited.start();
        // Each round forgets the previous counts and watches for another 60 ms. A paint at about
        // 150 ms falls in the third round, so a fourth must pass quietly before the loop ends. The
        // ten-second limit stops a page that never calms down, and the assertion below then judges
        // the last round.
        do {
            settling.paints.clear();
            settling.layouts = 0;
            QTest::qWait(60);
        } while (!quiet(settling) && waited.elapsed() < 10000);
        qApp->removeEventFilter(&settling);
        ASSERT_TRUE(quiet(settling)) << "the page never settled";
    }

    const QString before = duration->text();
    const int builds = view->builds();
    RedrawCounter counter;
    qApp->installEventFilter(&counter);
    // The short wait after each tick lets the event loop deliver the paints and layout requests
    // that tick queued, so they reach the counter.
    for (int i = 0; i < 3; ++i) {
        tick();
        QTest::qWait(20);
    }
    // A paint may come later than the tick that caused it, so the duration's is waited for. The
    // further 20 ms gives unwanted paints queued alongside it time to show up.
    const bool painted =
        QTest::qWaitFor([&] { return counter.paints[duration] > 0; }, kEventWaitMs);
    QTest::qWait(20);
    qApp->removeEventFilter(&counter);

    EXPECT_NE(duration->text(), before) << "the duration runs";
    EXPECT_TRUE(painted) << "and is painted";
    EXPECT_EQ(counter.layouts, 0);
    EXPECT_EQ(view->builds(), builds);
    // With an empty history an unpainted line would prove nothing.
    ASSERT_GT(ctl->downHistory().size(), 2) << "the lines have something to draw";
    for (const QWidget* shown : still) {
        EXPECT_EQ(counter.paints[shown], 0)
            << shown->metaObject()->className() << " " << shown->objectName().toStdString();
    }
    // Nor is what lies beneath it: the card's glass and every widget up to the page.
    for (const QWidget* under = duration->parentWidget(); under; under = under->parentWidget()) {
        // Starts at the label's parent and climbs until there is none, so the top-level widget is
        // included. Qt repaints what lies under a widget that does not cover its own background,
        // and a single such repaint would be counted here.
        EXPECT_EQ(counter.paints[under], 0)
            << under->metaObject()->className() << " " << under->objectName().toStdString();
    }
}

// The limit is inclusive: 640 is wide and 639 is narrow. Only crossing it rebuilds the tree, so
// the count rises by one at 639, stays put at 500 and rises by one more back at 640.
TEST_F(HomeViewTest, NarrowAndWideSwitchAt640) {
    makeController();
    makeView(BrandConfig{}, {640, 760});
    EXPECT_TRUE(view->wide());
    const int builds = view->builds();
    view->resize(639, 760);
    EXPECT_FALSE(view->wide());
    EXPECT_EQ(view->builds(), builds + 1);
    // isVisibleTo asks whether the line would show along with the view, so the answer does not
    // depend on the state of the window itself.
    EXPECT_EQ(view->speedCards()->downLine()->isVisibleTo(view.get()), false)
        << "no sparklines when narrow";
    view->resize(500, 700);
    EXPECT_EQ(view->builds(), builds + 1) << "a resize within one arrangement keeps the tree";
    view->resize(640, 760);
    EXPECT_TRUE(view->wide());
    EXPECT_EQ(view->builds(), builds + 2);
    ASSERT_NE(view->subUrlField(), nullptr) << "plain mode has the address row";
    EXPECT_EQ(view->subCard(), nullptr);
    EXPECT_EQ(view->deviceCard(), nullptr);
    EXPECT_EQ(view->pill(), nullptr);
}

// Setting the feed reaches the view at once, with no wait, and costs exactly one rebuild for the
// new bar. At a height of 850 the factor then drops from 1 to (850 - 521) / 354, about 0.929.
TEST_F(HomeViewTest, NoticesAddTheBarAndTheCompactFactorFollows) {
    makeController();
    makeView(BrandConfig{}, {1100, 850});
    EXPECT_EQ(view->noticeBar(), nullptr) << "wide: no bar without notices";
    EXPECT_EQ(view->compactFactor(), 1);
    const int builds = view->builds();
    NoticeFeed::notices().set({Notice{QStringLiteral("维护"), QStringLiteral("今晚")}});
    EXPECT_EQ(view->builds(), builds + 1);
    ASSERT_NE(view->noticeBar(), nullptr);
    EXPECT_TRUE(view->noticeBar()->isVisibleTo(view.get()));
    EXPECT_NEAR(view->compactFactor(), (850 - 521) / 354.0, 1e-9);
}

// Panel mode against the stand-in panel: the plan, the devices and the header pill.
class PanelHomeTest : public HomeViewTest {
  protected:
    // The gateway is shared by the process, so it is reset before being pointed at this test's
    // panel. The saved token is the panel's own, so requests made with it match the account there.
    // Three devices of three is what makes the device card report a full account.
    void SetUp() override {
        HomeViewTest::SetUp();
        AirportGateway::resetForTest();
        AirportGateway::instance().setBases(panel.baseUrls());
        Store::saveAuth(panel.authToken(), "user@example.org");
        panel.setDevices(3, 3);
        panel.setNodes({threeLines()[0].link, threeLines()[1].link});
    }
    // The base teardown destroys the view before the gateway is reset.
    void TearDown() override {
        HomeViewTest::TearDown();
        AirportGateway::resetForTest();
        settle(clock);
    }
    // Stores an account as an earlier run would have left it, then starts a controller on top of
    // it. Everything is saved before the controller is made, so it starts from the stored plan and
    // lines even when the panel does not answer. It also fills the fixture's config, so views of
    // an account are made after this call.
    void startPanel(const QList<ProxyNode>& lines = threeLines()) {
        AirportSession session;
        session.subscribeUrl = panel.subscribeUrl();
        session.planName = QStringLiteral("标准套餐");
        session.used = 90;
        session.total = 100;
        // Thirty days ahead, 2592000 seconds, counted from the fake clock so that the plan's
        // remaining time does not depend on the day the test runs.
        session.expiredAt = clock.now().toSecsSinceEpoch() + 30 * 86400;
        session.planId = 1;
        session.planIdKnown = true;
        Store::saveSession(session.toJson());
        Store::saveNodes(lines);
        Store::saveSelected(0);
        // The automatic choice starts off, with the first line selected; tests that need it turn
        // it on through the controller.
        Store::setAutoFastest(false);
        WinPrefs::setConnectWay(QStringLiteral("tun"));
        config.apiBaseUrls = panel.baseUrls();
        VpnControllerOptions options;
        options.clockCheckAddresses = {};
        ctl = std::make_unique<VpnController>(config, options);
        ctl->start();
        // Until the first heartbeat has ended, one way or the other.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return ctl->aliveIp().has_value() || ctl->panelUnreachable(); }, 10000));
    }
    StandInPanel panel;
    // Holds no panel addresses until startPanel fills them in; both the controller and the view
    // are made from it.
    BrandConfig config;
};

// The wide layout shows the plan and the devices as cards. The narrow one has neither card and
// gives the same facts as single lines, so after the resize the accessors are asked again and no
// earlier pointer is reused.
TEST_F(PanelHomeTest, TheCardsOfAnAccount) {
    const AppLoc& t = loc::L();
    startPanel();
    makeView(config, {1100, 760});
    ASSERT_NE(view->subCard(), nullptr);
    ASSERT_NE(view->deviceCard(), nullptr);
    EXPECT_EQ(view->subCard()->planLabel()->text(), ctl->session()->planName);
    EXPECT_EQ(view->deviceCard()->state(), home_layout::DeviceState::full);
    EXPECT_EQ(view->deviceCard()->countLabel()->text(), t.homeDevicesCount(3, 3));
    ASSERT_NE(view->pill(), nullptr);
    EXPECT_TRUE(view->pill()->good());
    EXPECT_EQ(view->subUrlField(), nullptr);

    view->resize(420, 820);
    EXPECT_FALSE(view->wide());
    EXPECT_EQ(view->subCard(), nullptr);
    EXPECT_EQ(view->deviceCard(), nullptr);
    ASSERT_NE(view->deviceLine(), nullptr);
    EXPECT_EQ(view->deviceLine()->text(), t.homeDevicesLine(t.homeDevicesCount(3, 3)));
    EXPECT_TRUE(view->planLine()->isVisibleTo(view.get()));
    ASSERT_NE(view->topBarChip(), nullptr);
}

// What the plan card, the current line's status, the mode buttons, the status line under them and
// the account's e-mail say is read whole in every language at every width the window takes: a
// long word wraps, a row that cannot hold both its texts puts one under the other.
TEST_F(PanelHomeTest, ThePlanCardTheLineStatusTheModeButtonsAndTheAccountAreNeverCut) {
    // The longest of the line's statuses is the automatic pick's, which a measured line has.
    QTcpServer listening;
    // Without a port Qt picks a free one. The first line's link is pointed at it, so the speed
    // test finds something that accepts its connection and a delay can be measured.
    ASSERT_TRUE(listening.listen(QHostAddress::LocalHost));
    QList<ProxyNode> lines = threeLines();
    lines[0].link = QStringLiteral("trojan://secret@127.0.0.1:%1?sni=example.org#%2")
                        .arg(listening.serverPort())
                        .arg(lines[0].name);
    // The panel serves the same links as the stored list, so fetching the subscription again does
    // not swap the measured line for another.
    panel.setNodes({lines[0].link, lines[1].link});
    startPanel(lines);
    ctl->setAutoFastest(true);
    driveWith(clock, ctl->speedTest());
    // A line without a measured delay gives -1 and stops the test here, as the automatic status
    // checked later needs a measurement.
    ASSERT_GE(home_layout::currentDelay(ctl->nodes(), ctl->selected(), ctl->delays()).value_or(-1),
              0);
    // A mailbox longer than the rail's tile: the domain tells two accounts apart.
    const QString email = QStringLiteral("a.very.long.mailbox.name.for.tests@example.com");
    // Keeps the token and changes just the address, so the account stays signed in.
    Store::saveAuth(Store::getToken(), email);
    for (const QString& tag : painted_text::kLanguages) {
        // The language is set before the message and the widgets are made, so both are worded in
        // it.
        loc::setCurrent(app_localizations::lookupAppLoc(*loc::localeFromTag(tag)));
        // The core's refusal is the longest status: its words, then what to do.
        ctl->setMessage(loc::L().vpnConnectFailedWhy(WinStrings::failureLine(
                            "core_refused",
                            "decode config: outbounds[0].transport: unknown "
                            "transport type \"xhttp\"")),
                        MsgKind::failed);
        for (const int window : painted_text::kWindowWidths) {
            SCOPED_TRACE(QStringLiteral("%1 at %2").arg(tag).arg(window).toStdString());
            view.reset();
            makeView(config, {painted_text::pageWidthIn(window), 820});
            // Gives the event loop a moment to handle the show and the layout before any text is
            // read.
            QTest::qWait(5);
            auto* footer = view->findChild<CardText*>("homeFooter");
            ASSERT_TRUE(footer);
            EXPECT_FALSE(footer->text().contains(loc::L().winCoreRefusedHint()))
                << "nothing stands above the status line";
            // Gathers two kinds of widget, mode buttons and card texts; the loop at the end tells
            // them apart by cast.
            QList<QWidget*> texts;
            for (const char* choice : {"routingChoice", "wayChoice"}) {
                auto* box = view->findChild<QWidget*>(choice);
                ASSERT_TRUE(box);
                for (auto* button : box->findChildren<QAbstractButton*>()) {
                    if (button->objectName().startsWith("segment:")) texts << button;
                }
            }
            // The plan card exists in the wide layout alone, so narrow windows skip its texts.
            if (view->wide()) {
                ASSERT_TRUE(view->subCard());
                for (const char* name : {"planName", "planServerCount", "planUsed", "planTotal",
                                         "planExpiry", "planAutoUpdate"}) {
                    auto* text = view->subCard()->findChild<CardText*>(name);
                    ASSERT_TRUE(text) << name;
                    texts << text;
                }
            }
            ASSERT_TRUE(view->nodeCard());
            auto* status = view->nodeCard()->findChild<CardText*>("nodeSub");
            ASSERT_TRUE(status);
            EXPECT_EQ(status->text(), loc::L().homeNodeSubAuto());
            texts << status << footer;
            // The shell's side rail, beside the page from 760 on.
            std::unique_ptr<SideNav> rail;
            if (window >= 760) {
                SideNavConfig railConfig;
                railConfig.entries = {{icons::Glyph::home, loc::L().navHome()}};
                railConfig.brandName = QStringLiteral("Halvenor");
                railConfig.email = email;
                rail = std::make_unique<SideNav>(railConfig);
                rail->resize(SideNav::kWidth, 820);
                rail->show();
                QTest::qWait(5);
                // The tile need not show the whole mailbox, but the domain must be painted in
                // full. The complete address has to be in the tooltip, which is turned from HTML
                // into plain text before the comparison.
                EXPECT_TRUE(painted_text::showsWhole(rail->accountTile(), "@example.com"))
                    << painted_text::of(rail->accountTile()).join('|').toStdString();
                EXPECT_EQ(
                    QTextDocumentFragment::fromHtml(rail->accountTile()->toolTip()).toPlainText(),
                    email);
            }
            // Settings, where the tile leads, holds the whole address.
            SettingsPageArgs settingsArgs;
            settingsArgs.config = config;
            settingsArgs.controller = ctl.get();
            SettingsPage settings(std::move(settingsArgs));
            settings.resize(painted_text::pageWidthIn(window), 1400);
            settings.show();
            QTest::qWait(5);
            auto* logout = settings.findChild<QWidget*>("settingsLogout");
            ASSERT_TRUE(logout);
            EXPECT_TRUE(painted_text::showsWhole(logout, email))
                << painted_text::of(logout).join('|').toStdString();
            for (QWidget* widget : texts) {
                auto* card = qobject_cast<CardText*>(widget);
                // A widget that is not a card text must be one of the buttons gathered above, so
                // the second cast cannot give null.
                const QString text =
                    card ? card->text() : qobject_cast<QAbstractButton*>(widget)->text();
                EXPECT_TRUE(painted_text::showsWhole(widget, text))
                    << text.toStdString() << " | "
                    << painted_text::of(widget).join('|').toStdString();
                if (card && card->wraps()) {
                    // Text can be painted to its last word and still be clipped at the bottom, so
                    // a wrapping label must also be at least as high as its width demands.
                    EXPECT_GE(card->height(), card->heightForWidth(card->width()))
                        << text.toStdString();
                }
            }
        }
    }
    // The language is shared by the process, so it is put back for the tests that follow.
    loc::setCurrent(app_localizations::lookupAppLoc(*loc::localeFromTag("zh")));
}

// With the panel silent at start and a session saved, Home shows the stored plan and says the
// provider cannot be reached: no device count it does not have, and no fastest pick it never
// measured. Once the panel answers, the count is shown and the note goes.
TEST_F(PanelHomeTest, WithThePanelSilentHomeShowsNoFiguresItDoesNotHave) {
    const AppLoc& t = loc::L();
    StandInPanel::Fault silent;
    silent.drop = true;
    // Set before the start, so the very first heartbeat fails and the wait in startPanel ends
    // through the unreachable case.
    panel.setFault(0, silent);
    startPanel();
    ASSERT_TRUE(ctl->panelUnreachable());
    // Turned on although no line was measured: this is the state in which the card could wrongly
    // claim an automatic pick.
    ctl->setAutoFastest(true);
    // The narrow size comes last on purpose: the view left after the loop is the one with a device
    // line, which the final check reads.
    for (const QSize size : {QSize(1100, 760), QSize(420, 820)}) {
        SCOPED_TRACE(size.width());
        view.reset();
        makeView(config, size);
        QTest::qWait(5);
        const QStringList painted = painted_text::of(view.get());
        EXPECT_TRUE(view->panelNote()->isVisibleTo(view.get()));
        EXPECT_TRUE(painted_text::showsWhole(view->panelNote(), t.homePanelUnreachable()));
        EXPECT_FALSE(painted.join('|').contains(t.homeNodeSubAuto()))
            << painted.join('|').toStdString();
        // The wide layout keeps its device card and shows a dash for the unknown count, while the
        // narrow one hides its device line altogether.
        if (view->deviceCard()) {
            EXPECT_EQ(view->deviceCard()->countLabel()->text(), QStringLiteral("—"));
        }
        if (view->deviceLine()) {
            EXPECT_FALSE(view->deviceLine()->isVisibleTo(view.get()));
        }
    }

    panel.clearFaults();
    // Starts the request without waiting for it, so the event loop is run until the controller
    // holds a count.
    spawn(ctl->refreshAliveIp());
    ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->aliveIp().has_value(); }, 10000));
    QTest::qWait(5);
    EXPECT_FALSE(view->panelNote()->isVisibleTo(view.get()));
    EXPECT_EQ(view->deviceLine()->text(), t.homeDevicesLine(t.homeDevicesCount(3, 3)));
}

// A new account whose subscription has no servers yet: the card says so and claims no pick, in
// every language and at both layouts.
TEST_F(PanelHomeTest, WithoutServersTheLineCardShowsNoPick) {
    // Replaces the two lines set up by the fixture. The empty braces passed to startPanel make an
    // empty list, not its default of three lines, so the stored list and the panel agree that
    // there are none.
    panel.setNodes({});
    startPanel({});
    ctl->setAutoFastest(true);
    ASSERT_TRUE(ctl->nodes().isEmpty());
    for (const QString& tag : painted_text::kLanguages) {
        loc::setCurrent(app_localizations::lookupAppLoc(*loc::localeFromTag(tag)));
        // 420 gives the narrow layout, the other two the wide one.
        for (const int window : {420, 1120, 1600}) {
            SCOPED_TRACE(QStringLiteral("%1 at %2").arg(tag).arg(window).toStdString());
            view.reset();
            makeView(config, {painted_text::pageWidthIn(window), 820});
            QTest::qWait(5);
            ASSERT_TRUE(view->nodeCard());
            const QStringList painted = painted_text::of(view->nodeCard());
            EXPECT_TRUE(painted_text::showsWhole(view->nodeCard(), loc::L().vpnNoNodeYet()));
            // Neither wording may appear, because an automatic and a manual pick both need a
            // server to have been picked.
            for (const QString& pick : {loc::L().homeNodeSubAuto(), loc::L().homeNodeSubManual()})
                EXPECT_FALSE(painted.join('|').contains(pick)) << pick.toStdString();
        }
    }
    loc::setCurrent(app_localizations::lookupAppLoc(*loc::localeFromTag("zh")));
}

}  // namespace
}  // namespace vpn_test
