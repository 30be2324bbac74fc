// The settings page over a real controller whose runner side the test plays, on the fake app
// clock: the version line, the autostart read-back, the language menu and logout.
#include "app/pages/settings_page.h"

#include <QLabel>
#include <QTest>

#include "app/net/airport_gateway.h"
#include "app/services/vpn_controller_fixture.h"
#include "app/ui/glass_route.h"
#include "app/ui/message_bar.h"
#include "app/ui/switch.h"
#include "support/event_wait.h"
#include "support/full_disk.h"
#include "support/scoped_env.h"

namespace vpn_test {
namespace {

using engine::EncodableMap;
using engine::EncodableValue;

class SettingsPageTest : public ScriptedRunner {
  protected:
    void SetUp() override {
        ScriptedRunner::SetUp();
        AirportGateway::resetForTest();
        loc::setCurrent(app_localizations::lookupAppLoc(*loc::localeFromTag("en")));
        always("status", EncodableValue(std::string("disconnected")));
        always("autoStartGet", EncodableValue(false));
    }
    void TearDown() override {
        page = nullptr;
        window.reset();
        QCoreApplication::processEvents();
        loc::localeNotifier().set(std::nullopt);
        loc::setCurrent(app_localizations::lookupAppLoc(*loc::localeFromTag("zh")));
        ScriptedRunner::TearDown();
    }
    void version(int64_t code, const std::string& name) {
        always("appVersion", EncodableValue(EncodableMap{{EncodableValue("code"), code},
                                                         {EncodableValue("name"), name}}));
    }
    void makePage(std::function<void()> onLogout = {}) {
        window = std::make_unique<QWidget>();
        window->resize(900, 760);
        SettingsPageArgs args;
        args.config.appName = QStringLiteral("Halvenor");
        args.onLogout = std::move(onLogout);
        args.controller = ctl.get();
        page = new SettingsPage(std::move(args), window.get());
        page->resize(window->size());
        window->show();
        QCoreApplication::processEvents();
    }
    glass::DialogRoute* topRoute() const {
        const auto routes = glass::openRoutes(window.get());
        return routes.empty() ? nullptr : routes.back().get();
    }
    template <class T = QWidget>
    T* inDialog(const QString& name) {
        T* found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                glass::DialogRoute* top = topRoute();
                found = top ? top->barrier()->findChild<T*>(name) : nullptr;
                return found != nullptr;
            },
            kEventWaitMs);
        return found;
    }

    std::unique_ptr<QWidget> window;
    SettingsPage* page = nullptr;
};

// The version line: a build number below 1 leaves the name alone, otherwise it follows in
// brackets; the about row and the about box both carry it.
TEST_F(SettingsPageTest, TheVersionShowsTheBuildNumberOnlyWhenThereIsOne) {
    struct Case {
        int64_t code;
        std::string name;
        QString text;
    };
    for (const Case& c :
         {Case{0, "1.7.2", "1.7.2"}, Case{110, "1.7.2", "1.7.2 (110)"}, Case{110, "", ""}}) {
        SCOPED_TRACE(c.code);
        version(c.code, c.name);
        makeController();
        makePage();
        ASSERT_TRUE(QTest::qWaitFor([&] { return count("appVersion") > 0; }, kEventWaitMs));
        QTest::qWait(20);
        EXPECT_EQ(page->versionText(), c.text);
        EXPECT_EQ(page->aboutRow()->subtitle(),
                  c.text.isEmpty() ? QString("Halvenor") : "Halvenor  ·  v" + c.text);

        QTest::mouseClick(page->aboutRow(), Qt::LeftButton);
        QWidget* about = inDialog("infoDialog");
        ASSERT_TRUE(about);
        QStringList texts;
        for (auto* label : about->findChildren<QLabel*>()) texts << label->text();
        EXPECT_TRUE(texts.join('|').contains(c.text.isEmpty() ? QString("Halvenor<br>—")
                                                              : "Halvenor<br>v" + c.text))
            << texts.join('|').toStdString();
        topRoute()->remove();
        page = nullptr;
        window.reset();
        ctl.reset();
        calls.clear();
    }
}

// A blocked autostart: the switch turns on at once, a second change meanwhile is ignored, and
// the read-back turns it off again with the failure message.
TEST_F(SettingsPageTest, ARefusedAutostartFallsBackWithTheMessage) {
    version(0, "1.0");
    after("autoStartSet", 500, [] { return EncodableValue(false); });
    makeController();
    makePage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return count("autoStartGet") == 1; }, kEventWaitMs));
    ToggleSwitch* toggle = page->autoStartSwitch();
    EXPECT_FALSE(toggle->isChecked());

    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(page->autoStartBusy());
    QTest::mouseClick(toggle, Qt::LeftButton);  // ignored while the first is in flight
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(toggle->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return count("autoStartSet") == 1; }, kEventWaitMs));
    clock.advance(500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->autoStartBusy(); }, kEventWaitMs));
    EXPECT_EQ(count("autoStartSet"), 1u);
    EXPECT_EQ(count("autoStartGet"), 2u) << "read back after the change";
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(page->autoStart());
    EXPECT_EQ(message_bar::currentText(page), loc::L().setAutoStartFailed());
}

// A refusal while the volume of the user's settings is full says so, not that security software
// blocked it: that would send the user to the wrong place.
TEST_F(SettingsPageTest, ARefusalOnAFullDiskSaysTheDiskIsFull) {
    FullDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small file system here";
    version(0, "1.0");
    always("autoStartSet", EncodableValue(false));
    makeController();
    makePage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return count("autoStartGet") == 1; }, kEventWaitMs));
    ScopedEnv settings(u"XDG_CONFIG_HOME", disk.path().u16string());
    disk.fill();
    QTest::mouseClick(page->autoStartSwitch(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return count("autoStartGet") == 2; }, kEventWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->autoStartBusy(); }, kEventWaitMs));
    EXPECT_FALSE(page->autoStart());
    EXPECT_EQ(message_bar::currentText(page), loc::L().setAutoStartDiskFull());
}

// An accepted autostart stays on with no message; auto-reconnect reaches the controller and the
// store.
TEST_F(SettingsPageTest, AcceptedSwitchesStay) {
    version(0, "1.0");
    bool on = false;
    answers["autoStartSet"] = [&on](const engine::MethodCall& call,
                                    std::shared_ptr<engine::MethodResult> result) {
        const EncodableValue* value = call.Argument("on");
        on = value && value->As<bool>() && *value->As<bool>();
        result->Success(EncodableValue(true));
    };
    answers["autoStartGet"] = [&on](const engine::MethodCall&,
                                    std::shared_ptr<engine::MethodResult> result) {
        result->Success(EncodableValue(on));
    };
    makeController();
    makePage();
    QTest::mouseClick(page->autoStartSwitch(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->autoStartBusy(); }, kEventWaitMs));
    EXPECT_TRUE(on);
    EXPECT_TRUE(page->autoStartSwitch()->isChecked());
    EXPECT_EQ(message_bar::currentText(page), QString());

    QTest::mouseClick(page->autoReconnectSwitch(), Qt::LeftButton);
    EXPECT_FALSE(ctl->autoReconnect());
    EXPECT_FALSE(Store::getAutoReconnect());
    QTest::mouseClick(page->autoFastestSwitch(), Qt::LeftButton);
    EXPECT_TRUE(ctl->autoFastest());
    EXPECT_TRUE(page->autoFastestSwitch()->isChecked());
}

// The language menu: a language stores its tag and is marked next time; "System default" stores
// the empty tag; Cancel changes nothing.
TEST_F(SettingsPageTest, TheLanguageMenuStoresTheTag) {
    version(0, "1.0");
    makeController();
    makePage();
    auto pick = [&](const QString& row) {
        QTest::mouseClick(page->languageRow(), Qt::LeftButton);
        auto* choice = inDialog<QAbstractButton>(row);
        ASSERT_TRUE(choice) << row.toStdString();
        QTest::mouseClick(choice, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return topRoute() == nullptr; }, kEventWaitMs));
        QTest::qWait(10);
    };
    pick("langRow:ja");
    EXPECT_EQ(Store::getLocale(), "ja");
    EXPECT_EQ(loc::localeNotifier().value(), loc::localeFromTag("ja"));
    EXPECT_EQ(page->languageRow()->value(), "日本語");

    QTest::mouseClick(page->languageRow(), Qt::LeftButton);
    auto* marked = inDialog<LangRow>("langRow:ja");
    ASSERT_TRUE(marked);
    EXPECT_TRUE(marked->selected());
    EXPECT_FALSE(inDialog<LangRow>("langRow:system")->selected());
    QTest::mouseClick(inDialog<QAbstractButton>("languageCancel"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return topRoute() == nullptr; }, kEventWaitMs));
    EXPECT_EQ(Store::getLocale(), "ja");

    pick("langRow:system");
    EXPECT_EQ(Store::getLocale(), "");
    EXPECT_EQ(loc::localeNotifier().value(), std::nullopt);
    EXPECT_EQ(page->languageRow()->value(), loc::L().settingsLanguageFollowSystem());
}

// Without a support or website entry the about card holds the log and about rows; logout goes
// through the confirmation and then calls back.
TEST_F(SettingsPageTest, LogoutCallsBackAfterTheConfirmation) {
    version(0, "1.0");
    always("stop", EncodableValue());
    always("fastModeStatus", EncodableValue(std::string(R"({"running":false})")));
    makeController();
    int loggedOut = 0;
    makePage([&] { ++loggedOut; });
    EXPECT_EQ(page->aboutCard()->rows(), 2);
    EXPECT_EQ(page->wayPill()->text(), loc::L().homeWayTun());

    QTest::mouseClick(page->logoutRow(), Qt::LeftButton);
    auto* confirm = inDialog<QAbstractButton>("logoutConfirm");
    ASSERT_TRUE(confirm);
    QTest::mouseClick(confirm, Qt::LeftButton);
    for (int i = 0; i < 100 && loggedOut == 0; ++i) {
        QTest::qWait(10);
        clock.advance(200);
    }
    EXPECT_EQ(loggedOut, 1);
    EXPECT_TRUE(count("stop") >= 1);
}

}  // namespace
}  // namespace vpn_test
