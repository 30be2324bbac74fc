#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include "app/l10n/loc.h"
#include "app/net/airport_gateway.h"
#include "app/pages/main_shell.h"
#include "app/pages/settings_page.h"
#include "app/prefs/store.h"
#include "app/root_gate.h"
#include "app/ui/glass.h"
#include "app/ui/window_chrome.h"
#include "app/zumo_app.h"
#include "fixtures/stand_in_panel.h"
#include "halvenor_version.h"
#include "support/event_wait.h"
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
    // The start's latency test has ended (no core answers here): the lines' badges carry words
    // of their own.
    visit(shell, MainShell::kHome, loc::L().homeTimeout());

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

}  // namespace
