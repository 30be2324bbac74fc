// The settings page, its language menu and the custom-rules sheet with its editor: the runner's
// side played in process, the preferences in a folder of their own.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <memory>

#include "app/async/async.h"
#include "app/home/custom_rules_sheet.h"
#include "app/pages/settings_page.h"
#include "app/prefs/pref_store.h"
#include "app/prefs/store.h"
#include "app/services/vpn_bridge.h"
#include "app/services/vpn_controller.h"
#include "app/ui/glass_decor.h"
#include "app/ui/theme.h"
#include "app/ui/tokens.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "runner/shell/qt_task_runner.h"
#include "tools/screenshot/shots.h"

namespace {

using engine::EncodableMap;
using engine::EncodableValue;

// Holds what the settings page needs around it: a temporary folder for preferences, both ends of
// the bridge channel, and the controller. The constructor's order matters: environment and
// preference store first, then the runner's answers, then the bridge, and the controller last.
// settingsShot hands the stage to the root widget, so it lives as long as the view.
class Stage : public QObject {
  public:
    Stage() {
        // Every one of these folders is pointed at the temporary directory, so code that looks
        // them up from here on does not touch the user's own files.
        for (const char* name :
             {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            qputenv(name, m_dir.path().toUtf8());
        qputenv("HALVENOR_TEST", "1");
        PrefStore::replaceInstance(std::make_unique<PrefStore>(m_dir.filePath("prefs.json")));
        // Answers the three calls that have sample data and reports the rest as not implemented,
        // so each call gets a reply. The appVersion answer matters most, as settingsShot waits for
        // the version text.
        m_runner.SetMethodCallHandler([](const engine::MethodCall& call,
                                         std::unique_ptr<engine::MethodResult> result) {
            const std::string& method = call.method_name();
            if (method == "status") {
                result->Success(EncodableValue(std::string("disconnected")));
            } else if (method == "appVersion") {
                result->Success(EncodableValue(EncodableMap{{EncodableValue("code"), int64_t(110)},
                                                            {EncodableValue("name"), "1.7.2"}}));
            } else if (method == "autoStartGet") {
                result->Success(EncodableValue(true));
            } else {
                result->NotImplemented();
            }
        });
        // Attached only once the runner's handler is in place, so the first call through the
        // bridge already finds an answer.
        VpnBridge::attach(&m_app);
        // Must come after replaceInstance, so these settings are written to the temporary store.
        Store::setAutoFastest(true);
        WinPrefs::setConnectWay(QStringLiteral("tun"));
        config.appName = QStringLiteral("Halvenor");
        VpnControllerOptions options;
        // With an empty list the clock check has no address to contact.
        options.clockCheckAddresses = {};
        controller = new VpnController(config, options, this);
    }
    ~Stage() override {
        // The bridge was given the address of m_app, which is destroyed right after this body, so
        // it has to let go first.
        VpnBridge::attach(nullptr);
        // Drops the store while the folder holding its file still exists; m_dir removes that
        // folder later.
        PrefStore::replaceInstance(nullptr);
    }

    // Runs the event loop in slices of up to 20 ms until ready() is true or the time is up. A
    // condition that already holds returns at once. A timeout is not reported, so callers that
    // need the result must test it themselves, as settingsShot does with the sheet and the editor.
    static void waitFor(const std::function<bool()>& ready, int ms = 5000) {
        QElapsedTimer timer;
        timer.start();
        while (!ready() && timer.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    BrandConfig config;
    VpnController* controller;

  private:
    QTemporaryDir m_dir;
    // Declared before the two channels, which use its messengers: members are destroyed in reverse
    // order, so the channels go first.
    engine::Engine m_engine{engine::Project{}, std::make_shared<runner::QtTaskRunner>(),
                            std::make_unique<engine::DirectoryAssetBundle>("")};
    // The answering end, on the plugin side of the engine. m_app below is the calling end, and
    // both must carry the same channel name or calls do not reach the handler.
    engine::MethodChannel m_runner{m_engine.GetRegistrarForPlugin("shots").messenger(),
                                   "bridge/vpn"};
    engine::MethodChannel m_app{&m_engine.app_messenger(), "bridge/vpn"};
};

// Between them the four rules use three kinds and three actions; domain and direct appear twice.
QList<CustomRule> sampleRules() {
    return {{RuleKind::domain, QStringLiteral("example.org"), RuleAction::direct},
            {RuleKind::keyword, QStringLiteral("video"), RuleAction::proxy},
            {RuleKind::ipCidr, QStringLiteral("10.0.0.0/8"), RuleAction::direct},
            {RuleKind::domain, QStringLiteral("ads.example.net"), RuleAction::reject}};
}

// rules, editor and editorError build on one another: the editor is opened from the sheet, and the
// error comes from saving in the editor.
enum class Extra { none, language, rules, editor, editorError, longEmail };

// Works in stages: stored state first, then the page, then whatever opens on top of it. The page
// is shown before the overlays because they are looked up under the shown root.
QWidget* settingsShot(const QSize& size, Extra extra) {
    auto* stage = new Stage;
    if (extra != Extra::none) {
        auto save = stage->controller->saveCustomRules(sampleRules(), true);
        bool saved = false;
        // The lambda has no captures on purpose: a coroutine keeps its parameters in its own
        // frame, while captures would belong to the temporary lambda, which is gone after this
        // statement.
        spawn([](QCoro::Task<bool> task, bool* done) -> QCoro::Task<> {
            co_await std::move(task);
            *done = true;
        }(std::move(save), &saved));
        // The page is built only after the rules are stored or five seconds have passed.
        Stage::waitFor([&] { return saved; });
    }
    // A mailbox longer than the rail's account tile holds: the whole address shows here.
    if (extra == Extra::longEmail)
        Store::saveAuth(QStringLiteral("token"),
                        QStringLiteral("a.very.long.mailbox.name.for.tests@example.com"));
    SettingsPageArgs args;
    args.config = stage->config;
    args.controller = stage->controller;
    auto* page = new SettingsPage(std::move(args));
    auto* root = new AuroraBackground(page);
    // From here root owns the stage, so deleting the view also deletes the controller, the
    // channels and the temporary folder.
    stage->setParent(root);
    root->resize(size);
    root->show();
    theme::apply(root, theme::appTheme(tokens::color(tokens::kBrandBlue)));
    // The version arrives through the bridge after the page is built; without this wait the shot
    // could be taken before it is there.
    Stage::waitFor([&] { return !page->versionText().isEmpty(); });
    if (extra == Extra::longEmail) {
        // Scrolled to the account's row at the end.
        QCoreApplication::processEvents();
        // The maximum is known only after the layout has run, hence the events processed just
        // before.
        if (auto* scroll = page->findChild<QScrollArea*>())
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    }
    if (extra == Extra::language) spawn(page->pickLanguage());
    if (extra == Extra::rules || extra == Extra::editor || extra == Extra::editorError) {
        spawn(custom_rules_sheet::showCustomRulesSheet(page, stage->controller));
        CustomRulesSheetState* sheet = nullptr;
        // The condition also stores what it finds, so after the wait `sheet` is either the open
        // sheet or null after a timeout. The editor is awaited the same way.
        Stage::waitFor([&] { return (sheet = root->findChild<CustomRulesSheetState*>()); });
        if (sheet && extra != Extra::rules) {
            // No existing rule is passed, so the editor opens empty.
            spawn(sheet->edit(std::nullopt));
            RuleEditor* editor = nullptr;
            Stage::waitFor([&] { return (editor = root->findChild<RuleEditor*>()); });
            if (editor && extra == Extra::editorError) {
                // Saved straight away so that the editor shows its error; the sheet behind it
                // stays open.
                editor->field()->setText(QStringLiteral("1.2.3.4"));
                editor->save();
            }
        }
    }
    // The condition never holds, so this is a plain 400 ms pause with the event loop running,
    // which lets what was just opened settle before the shot.
    Stage::waitFor([] { return false; }, 400);
    return root;
}

shots::Register settings{{"settings", "The settings tab",
                          [](const QSize& size) { return settingsShot(size, Extra::none); }}};
shots::Register longEmail{{"settings-long-email",
                           "The settings tab signed in with a long e-mail address",
                           [](const QSize& size) { return settingsShot(size, Extra::longEmail); }}};
shots::Register language{{"settings-language", "The language menu over the settings tab",
                          [](const QSize& size) { return settingsShot(size, Extra::language); }}};
shots::Register rules{{"custom-rules", "The custom-rules sheet with four rules",
                       [](const QSize& size) { return settingsShot(size, Extra::rules); }}};
shots::Register ruleEditor{{"custom-rules-editor",
                            "The rule editor, empty: the kind's hint in full",
                            [](const QSize& size) { return settingsShot(size, Extra::editor); }}};
shots::Register ruleError{
    {"custom-rules-error", "The rule editor showing an error",
     [](const QSize& size) { return settingsShot(size, Extra::editorError); }}};

}  // namespace
