#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <map>

#include "app/l10n/loc.h"
#include "app/net/airport_gateway.h"
#include "app/pages/main_shell.h"
#include "app/pages/settings_page.h"
#include "app/prefs/pref_store.h"
#include "app/prefs/store.h"
#include "app/root_gate.h"
#include "app/services/vpn_controller.h"
#include "app/ui/glass_route.h"
#include "app/ui/message_bar.h"
#include "app/ui/window_chrome.h"
#include "app/zumo_app.h"
#include "fixtures/stand_in_panel.h"
#include "halvenor_version.h"
#include "support/event_wait.h"
#include "support/full_disk.h"
#include "support/painted_text.h"
#include "support/scoped_prefs.h"

using testing::IsEmpty;

namespace {

// The gateway's browser fallback may load the web engine: it needs these before the application
// object exists, and tests run as root in a container, where its sandbox cannot start.
const bool kEngineReady = [] {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    return true;
}();

// The panel's data in Latin letters only: any Han or Cyrillic on the screen is the app's own.
void fill(StandInPanel& panel) {
    panel.setNodes({QStringLiteral("trojan://s@127.0.0.1:9?sni=localhost#Tokyo 01"),
                    QStringLiteral("trojan://s@127.0.0.1:9?sni=localhost#Berlin 02")});
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    panel.setAccount(QJsonObject{{"plan_id", 1},
                                 {"u", 1LL << 30},
                                 {"d", 3LL << 30},
                                 {"transfer_enable", 100LL << 30},
                                 {"expired_at", now + 90LL * 86400},
                                 {"plan", QJsonObject{{"id", 1}, {"name", "Standard"}}}});
    panel.setDevices(2, 5);
    panel.setPlansJson(R"([{"id":1,"name":"Standard","content":"<p>Every line</p>",
        "transfer_enable":100,"month_price":1200,"year_price":12000}])");
    panel.setOrders({QJsonObject{{"trade_no", "T100"},
                                 {"plan_id", 1},
                                 {"period", "month_price"},
                                 {"status", 0},
                                 {"total_amount", 1200},
                                 {"created_at", now - 3600},
                                 {"plan", QJsonObject{{"id", 1}, {"name", "Standard"}}}}});
    panel.setNotices(QJsonArray{
        QJsonObject{{"id", 1}, {"title", "Maintenance"}, {"content", "Some lines rest tonight."}}});
    panel.setAppVersion(QString::number(HALVENOR_BUILD_NUMBER), QString());
}

// The painted texts with a character of `script`, readable in a failure message.
std::vector<std::string> inScript(const QStringList& texts, QChar::Script script) {
    std::vector<std::string> found;
    for (const QString& text : painted_text::inScript(texts, script))
        found.push_back(text.toStdString());
    return found;
}

class LanguageSwitch : public testing::Test {
  protected:
    void SetUp() override {
        fill(panel);
        AirportGateway::instance().setBases(panel.baseUrls());
        Store::saveAuth(panel.authToken(), panel.email());
        loc::choose(loc::localeFromTag("zh"));
        BrandConfig config;
        config.appName = QStringLiteral("Halvenor");
        config.apiBaseUrls = panel.baseUrls();
        app = std::make_unique<ZumoApp>(config);
        app->resize(1100, 760);
        app->show();
    }
    void TearDown() override {
        // The flows waiting on open dialogs end before their screens go.
        for (const auto& route : glass::openRoutes(app->navigator())) route->remove();
        QTest::qWait(50);
        app.reset();
        loc::choose(std::nullopt);
    }

    QStringList texts() { return painted_text::of(app.get()); }

    // Shows the tab and waits until it painted `mark` (its data came), when given.
    void visit(MainShell* shell, int tab, const QString& mark = {}) {
        shell->goTab(tab);
        QCoreApplication::processEvents();
        if (mark.isEmpty()) return;
        EXPECT_TRUE(QTest::qWaitFor([&] { return texts().join('\n').contains(mark); }, 15000))
            << "tab " << tab << " shows no " << mark.toStdString();
    }

    ScopedPrefs prefs;
    StandInPanel panel;
    std::unique_ptr<ZumoApp> app;
};

// Settings > Language, as the user chooses: every tab, the open sheet and dialog, the rail and the
// title bar say everything in the new language at once, with nothing left in the old one.
TEST_F(LanguageSwitch, EveryTextOnEveryTabAndOpenDialogFollowsAtOnce) {
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return app->rootGate()->stage() == RootGate::Stage::shell; }, 10000));
    auto* shell = app->findChild<MainShell*>();
    ASSERT_TRUE(shell);
    const std::pair<int, QString> tabs[] = {
        {MainShell::kHome, "Tokyo 01"},         {MainShell::kNodes, "Berlin 02"},
        {MainShell::kSubscription, "Standard"}, {MainShell::kPlans, "Every line"},
        {MainShell::kOrders, "T100"},           {MainShell::kSettings, {}}};
    for (const auto& [tab, mark] : tabs) {
        visit(shell, tab, mark);
        EXPECT_THAT(inScript(texts(), QChar::Script_Han), testing::Not(IsEmpty()))
            << "tab " << tab << " starts in Chinese";
    }
    // The start's latency test has ended (the lines' port refuses the dial): the lines' badges
    // carry words of their own.
    visit(shell, MainShell::kHome, loc::L().homeDelayUnreachable());

    // Over Settings: the custom-rules sheet, the about box on it, then the language menu.
    auto* settings = qobject_cast<SettingsPage*>(shell->page(MainShell::kSettings));
    ASSERT_TRUE(settings);
    settings->rulesRow()->click();
    spawn(settings->showAbout());
    // The language menu's row for `code`, once the menu shows it.
    auto menuRow = [&](const QString& code) -> QAbstractButton* {
        settings->languageRow()->click();
        QAbstractButton* row = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                row = app->findChild<QAbstractButton*>(QStringLiteral("langRow:") + code);
                return row && row->isVisible();
            },
            kEventWaitMs);
        return shown ? row : nullptr;
    };
    QAbstractButton* russian = menuRow(QStringLiteral("ru"));
    ASSERT_TRUE(russian);
    ASSERT_EQ(glass::openRoutes(settings).size(), 3u);
    russian->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return loc::L().language() == LocLang::ru; }, kEventWaitMs));
    EXPECT_EQ(glass::openRoutes(settings).size(), 2u) << "the sheet and the about box stay";

    for (const auto& [tab, mark] : tabs) {
        visit(shell, tab);
        EXPECT_THAT(inScript(texts(), QChar::Script_Han), IsEmpty()) << "tab " << tab;
        EXPECT_THAT(inScript(texts(), QChar::Script_Cyrillic), testing::Not(IsEmpty()));
    }

    // And on to English, through the same menu.
    QAbstractButton* english = menuRow(QStringLiteral("en"));
    ASSERT_TRUE(english);
    english->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return loc::L().language() == LocLang::en; }, kEventWaitMs));
    for (const auto& [tab, mark] : tabs) {
        visit(shell, tab);
        EXPECT_THAT(inScript(texts(), QChar::Script_Cyrillic), IsEmpty()) << "tab " << tab;
    }
    EXPECT_EQ(app->titleBar()->title(), "Halvenor");
}

// What a user sees of the signed-in shell, tab by tab: the painted texts and the names a screen
// reader says, sorted (the same screen in two runs may paint in another order).
class WhatIsShown : public testing::Test {
  protected:
    using Tabs = std::vector<QStringList>;

    void SetUp() override {
        fill(panel);
        AirportGateway::instance().setBases(panel.baseUrls());
        Store::saveAuth(panel.authToken(), panel.email());
    }
    void TearDown() override { stop(); }

    // A start in `tag`, signed in, with every tab visited once and the start's latency test over.
    MainShell* start(const QString& tag) {
        stop();
        loc::choose(loc::localeFromTag(tag));
        BrandConfig config;
        config.appName = QStringLiteral("Halvenor");
        config.apiBaseUrls = panel.baseUrls();
        app = std::make_unique<ZumoApp>(config);
        app->resize(kSize);
        app->show();
        if (!QTest::qWaitFor([&] { return app->rootGate()->stage() == RootGate::Stage::shell; },
                             kEventWaitMs))
            return nullptr;
        auto* shell = app->findChild<MainShell*>();
        for (const auto& [tab, mark] : marks()) visit(shell, tab, mark);
        // The start's automatic pick has tested the lines and said how it went.
        VpnController* c = shell->controller();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return !c->testing() && !c->loadNodesInFlight() && !c->message().isEmpty() &&
                       c->message() != loc::L().vpnAutoPickTesting();
            },
            kEventWaitMs))
            << c->message().toStdString();
        return shell;
    }
    void stop() {
        if (!app) return;
        for (const auto& route : glass::openRoutes(app->navigator())) route->remove();
        QTest::qWait(50);
        app.reset();
        loc::choose(std::nullopt);
    }

    static std::vector<std::pair<int, QString>> marks() {
        return {{MainShell::kHome, "Tokyo 01"},         {MainShell::kNodes, "Berlin 02"},
                {MainShell::kSubscription, "Standard"}, {MainShell::kPlans, "Every line"},
                {MainShell::kOrders, "T100"},           {MainShell::kSettings, {}}};
    }

    // The clock's minute in a time stamp is the run's, not the language's.
    QStringList shown() {
        static const QRegularExpression minute(QStringLiteral("\\d\\d:\\d\\d"));
        QStringList out = painted_text::of(app.get());
        for (QWidget* widget : app->findChildren<QWidget*>()) {
            if (widget->isVisible() && !widget->accessibleName().isEmpty())
                out << QStringLiteral("name: ") + widget->accessibleName();
        }
        out.replaceInStrings(minute, QStringLiteral("hh:mm"));
        out.sort();
        return out;
    }

    void visit(MainShell* shell, int tab, const QString& mark = {}) {
        shell->goTab(tab);
        QCoreApplication::processEvents();
        if (mark.isEmpty()) return;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return painted_text::of(app.get()).join('\n').contains(mark); }, 15000))
            << "tab " << tab << " shows no " << mark.toStdString();
    }

    Tabs everyTab(MainShell* shell) {
        Tabs tabs;
        for (const auto& [tab, mark] : marks()) {
            visit(shell, tab);
            // Layouts settle in the event loop.
            QTest::qWait(20);
            tabs.push_back(shown());
        }
        return tabs;
    }

    static constexpr QSize kSize{1120, 820};
    ScopedPrefs prefs;
    StandInPanel panel;
    std::unique_ptr<ZumoApp> app;
};

// What one list has and the other lacks, for the failure message.
std::string difference(const QStringList& got, const QStringList& want) {
    std::string out;
    QStringList extra = got, missing = want;
    for (const QString& text : want) extra.removeOne(text);
    for (const QString& text : got) missing.removeOne(text);
    for (const QString& text : extra) out += "\n  shown:    " + text.toStdString();
    for (const QString& text : missing) out += "\n  expected: " + text.toStdString();
    return out;
}

// A chain of switches that reaches every language from another one: each screen then reads as
// after a start in that language, word for word, names for screen readers and layout included.
TEST_F(WhatIsShown, AfterAnyChainOfSwitchesEveryScreenReadsAsAFreshStartInItsLanguage) {
    const QStringList chain = {"zh", "en", "ru", "de", "ja", "zh-Hant", "es", "zh"};
    std::map<QString, Tabs> fresh;
    for (const QString& tag : chain) {
        if (fresh.count(tag)) continue;
        MainShell* shell = start(tag);
        ASSERT_TRUE(shell) << tag.toStdString();
        fresh[tag] = everyTab(shell);
    }

    MainShell* shell = start(chain.first());
    ASSERT_TRUE(shell);
    for (qsizetype i = 1; i < chain.size(); ++i) {
        const QString& tag = chain[i];
        loc::choose(loc::localeFromTag(tag));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return loc::localeToTag(*loc::localeNotifier().value()) == tag; }, 1000));
        QTest::qWait(50);
        const Tabs switched = everyTab(shell);
        for (size_t tab = 0; tab < switched.size(); ++tab) {
            EXPECT_EQ(switched[tab], fresh[tag][tab])
                << chain[i - 1].toStdString() << " -> " << tag.toStdString() << ", tab " << tab
                << difference(switched[tab], fresh[tag][tab]);
        }
    }
}

// A change that cannot be written is said over whatever screen is up, with the system's reason:
// a switch that flips but is not stored would be back as it was at the next start.
TEST(SettingsNotSaved, AreSaidOverTheWindowWithTheReason) {
    FullDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small file system here";
    const QString path = QString::fromStdString((disk.path() / "preferences.json").string());
    PrefsAt onDisk(path);
    BrandConfig config;
    config.appName = QStringLiteral("Halvenor");
    ZumoApp app(config);
    app.resize(900, 700);
    app.show();
    disk.fill();
    Store::setAutoReconnect(false);
    ASSERT_FALSE(PrefStore::instance().flush());
    const QString reason = PrefStore::instance().lastError();
    EXPECT_THAT(reason.toStdString(), testing::HasSubstr("112"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return message_bar::currentText(app.navigator()) == loc::L().setSaveFailed(reason); },
        kEventWaitMs))
        << message_bar::currentText(app.navigator()).toStdString();
    disk.empty();
}

}  // namespace
