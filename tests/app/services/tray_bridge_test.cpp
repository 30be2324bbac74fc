/*
 * Drives TrayBridge over a real message channel with the runner's tray handler at the other end,
 * and checks what crosses it in both directions. The app's side pushes labels and a model, which
 * the fixture records before the handler answers them; the runner's side sends menu presses, which
 * end in callbacks that note themselves in `ran`. Tests compare these two records, the tray lines
 * in the diagnostic log and the last connection status sent. Messages arrive as the event loop
 * turns, so each push or press is waited for before its effects are checked.
 */
#include <gmock/gmock.h>

#include <QTest>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/diag/diag_log.h"
#include "app/l10n/loc.h"
#include "app/prefs/pref_store.h"
#include "app/services/tray_bridge.h"
#include "engine/engine.h"
#include "runner/shell/qt_task_runner.h"
#include "runner/tray/tray_channel.h"
#include "support/await_task.h"
#include "support/scoped_prefs.h"
#include "support/scripted_runner.h"

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;

namespace {

// Numbers start at 0, so the 61st name of a list is "线路 60" at index 60.
QStringList lines(int n, const QString& prefix = QStringLiteral("线路 ")) {
    QStringList out;
    for (int i = 0; i < n; ++i) out << prefix + QString::number(i);
    return out;
}

// A missing key and a value that is no text both give "(none)", which keeps them apart from a text
// that was sent empty.
std::string textAt(const EncodableValue& map, const char* key) {
    const EncodableValue* value = map.Find(key);
    const std::string* text = value ? value->As<std::string>() : nullptr;
    return text ? *text : "(none)";
}

// The app's TrayBridge on the real messenger, facing the runner's bridge/tray handler. The
// runner's side records each call before its handler answers it, and can fail a "model" call.
class TrayRoad : public testing::Test {
  public:  // the table's steps act on the fixture
    // Also called by the table loop before each case. Attaching sends nothing by itself: the menu
    // cases below expect no labels and no model, so the labels go out with the first push.
    void SetUp() override {
        TrayBridge::resetForTest();
        DiagLog::resetForTest();
        PrefStore::instance().remove("app_diag_log");
        loc::setCurrent(app_localizations::lookupAppLoc({"zh", "", ""}));
        runnerSide.SetMethodCallHandler(
            [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
                received.push_back(call);
                // Fails one call and then disarms itself, so the next model gets through. The
                // failed call has been recorded by then and counts in count("model").
                if (call.method_name() == "model" && failNextModel) {
                    failNextModel = false;
                    return result->Error("tray_gone", "gone");
                }
                runner::tray::TrayChannelHandler(call, std::move(result));
            });
        TrayBridge::setChannel(&appSide);
        TrayBridge::attach(
            [this]() -> QCoro::Task<> {
                ran.push_back("connect");
                co_return;
            },
            [this](int index) -> QCoro::Task<> {
                ran.push_back("line:" + std::to_string(index));
                co_return;
            },
            [this](bool fast) -> QCoro::Task<> {
                ran.push_back(fast ? "way:fast" : "way:tun");
                co_return;
            });
    }
    void TearDown() override {
        TrayBridge::resetForTest();
        loc::setCurrent(app_localizations::lookupAppLoc({"zh", "", ""}));
    }

    // An empty list also means that nothing can be connected. The way is always fast here; the
    // test of the whole model calls TrayBridge::push() itself to send the other one.
    void push(const QStringList& names, const QString& status = QStringLiteral("connected"),
              int selected = 0) {
        awaitTask(pushed(TrayBridge::push(!names.isEmpty(), names, selected, status, true)));
    }
    // Gives a task without a result the value true, so that awaitTask() and keep() have something
    // to hand over when it ends.
    static QCoro::Task<bool> pushed(QCoro::Task<> task) {
        co_await std::move(task);
        co_return true;
    }
    // A call from the tray menu; true when it was answered with no value.
    void call(const std::string& method, EncodableValue argument = {}) {
        // Empty until the answer comes. An error or an unimplemented method sets false just as an
        // answer with a value does, so a press that is merely ignored must still be answered
        // properly.
        std::optional<bool> plain;
        runnerSide.InvokeMethod(method, std::move(argument),
                                std::make_unique<engine::MethodResultFunctions>(
                                    [&](const EncodableValue& value) { plain = value.IsNull(); },
                                    [&](auto&&...) { plain = false; }, [&] { plain = false; }));
        ASSERT_TRUE(QTest::qWaitFor([&] { return plain.has_value(); }, 5000));
        EXPECT_TRUE(*plain) << method;
    }

    int count(const char* method) const {
        return int(
            std::count_if(received.begin(), received.end(),
                          [&](const engine::MethodCall& c) { return c.method_name() == method; }));
    }
    // The reference points into `received` and holds only until the next call is recorded. The
    // fallback is static because it has to outlive this function.
    const engine::MethodCall& lastModel() const {
        for (auto it = received.rbegin(); it != received.rend(); ++it) {
            if (it->method_name() == "model") return *it;
        }
        static const engine::MethodCall none("none");
        return none;
    }

    // Both channels use messengers that belong to the engine, so the engine is declared first and
    // destroyed last of the three. They share one name and stand at opposite ends of it.
    engine::Engine host{engine::Project{}, std::make_shared<runner::QtTaskRunner>(),
                        std::make_unique<engine::DirectoryAssetBundle>("")};
    engine::MethodChannel runnerSide{host.GetRegistrarForPlugin("HalvenorVpnChannel").messenger(),
                                     "bridge/tray"};
    engine::MethodChannel appSide{&host.app_messenger(), "bridge/tray"};
    ScopedPrefs prefs;
    std::vector<engine::MethodCall> received;
    std::vector<std::string> ran;
    bool failNextModel = false;
};

TEST_F(TrayRoad, PushesWhatChangedAndServesTheMenu) {
    const QStringList three = lines(3);
    QStringList renamed61 = lines(61);
    // Index 60 is the 61st line, the first one whose name no longer counts when two lists are
    // compared.
    renamed61[60] = QStringLiteral("改了名");
    struct Case {
        const char* what;
        std::function<void(TrayRoad&)> steps;
        // Calls the runner received during the case, failed ones included.
        int labels, models;
        std::vector<std::string> ran;
        int logLines;  // the diagnostic lines written
        // Compared only when the case sends a model, so the "" of the menu cases is a filler. The
        // default fits push(), whose "connected" reaches the runner as "running".
        std::string connStatus = "running";
    } cases[] = {
        {"equal pushes send once",
         [&](TrayRoad& t) {
             t.push(three);
             t.push(three);
         },
         1,
         1,
         {},
         0},
        // Texts and model count as sent as soon as they go out.
        {"two quick equal pushes send the texts and the model once",
         [&](TrayRoad&) {
             std::optional<bool> a, b;
             keep(pushed(TrayBridge::push(true, three, 0, "connected", true)), &a);
             keep(pushed(TrayBridge::push(true, three, 0, "connected", true)), &b);
             ASSERT_TRUE(QTest::qWaitFor([&] { return a && b; }, 5000));
         },
         1,
         1,
         {},
         0},
        // The controller says its message anew at a change, which pushes the model with the
        // new texts while the change's own push of them is on its way.
        {"a push right after a language change sends the new texts once",
         [&](TrayRoad& t) {
             t.push(three);
             loc::setCurrent(app_localizations::lookupAppLoc({"en", "", ""}));
             t.push(three);
             // Leaves time for a second copy of the new texts to arrive; without the pause a
             // duplicate would go unnoticed. The two labels calls expected are one in Chinese and
             // one in English.
             QTest::qWait(100);
             EXPECT_EQ(textAt(t.received.back().arguments(), "quit"),
                       loc::L().trayQuit().toStdString());
         },
         2,
         1,
         {},
         0},
        // The menu follows the language at once, not at the next change of the connection.
        {"a language change sends the labels at once, and only them",
         [&](TrayRoad& t) {
             // Nothing is pushed after the language change, so the second labels call can only
             // come from the change itself.
             t.push(three);
             loc::setCurrent(app_localizations::lookupAppLoc({"en", "", ""}));
             ASSERT_TRUE(QTest::qWaitFor([&] { return t.count("labels") == 2; }, 5000));
             EXPECT_EQ(textAt(t.received.back().arguments(), "quit"),
                       loc::L().trayQuit().toStdString());
         },
         2,
         1,
         {},
         0},
        {"a new 61st name sends no model, a 62nd line does",
         [&](TrayRoad& t) {
             // Beyond the 60th line only the number of lines matters: a new name at place 61
             // leaves the model as it was, while going from 61 to 62 lines changes it.
             t.push(lines(61));
             t.push(renamed61);
             EXPECT_EQ(t.count("model"), 1);
             t.push(lines(62));
         },
         1,
         2,
         {},
         0},
        {"names that join alike are still different lists",
         [&](TrayRoad& t) {
             // Joined with U+0001 both lists would read A, B, C with the same separators, so a
             // comparison of joined texts would take them for equal and send the model once.
             t.push({QStringLiteral("A\u0001B"), QStringLiteral("C")});
             t.push({QStringLiteral("A"), QStringLiteral("B\u0001C")});
         },
         1,
         2,
         {},
         0},
        {"a failed model is resent",
         [&](TrayRoad& t) {
             // The first push fails and leaves the one log line, the second sends the model again
             // because the failed one no longer counts as sent, and the third finds nothing new.
             // That makes two model calls and one of labels.
             t.failNextModel = true;
             t.push(three);
             t.push(three);
             t.push(three);
         },
         1,
         2,
         {},
         1},
        {"an unknown status sends the empty text",
         [&](TrayRoad& t) { t.push(three, QStringLiteral("reconnecting")); },
         1,
         1,
         {},
         0,
         ""},
        {"trayConnect", [](TrayRoad& t) { t.call("trayConnect"); }, 0, 0, {"connect"}, 1, ""},
        {"trayPickNode with an index",
         [](TrayRoad& t) {
             // The index may come in either integer width, and 0 is a real line, not a missing
             // choice. Each accepted press leaves a log line.
             t.call("trayPickNode", int32_t(2));
             t.call("trayPickNode", int64_t(0));
         },
         0,
         0,
         {"line:2", "line:0"},
         2,
         ""},
        {"trayPickNode -1 or a text does nothing",
         [](TrayRoad& t) {
             // These presses are dropped before they are logged, hence no line in the log, but
             // they are still answered.
             t.call("trayPickNode", int32_t(-1));
             t.call("trayPickNode", "2");
             t.call("trayPickNode");
         },
         0,
         0,
         {},
         0,
         ""},
        {"trayPickWay: only true is fast",
         [](TrayRoad& t) {
             // Whatever is not the boolean true counts as tun, even the text "true", the number 1
             // or no argument at all. Five presses give five callbacks and five log lines.
             t.call("trayPickWay", true);
             t.call("trayPickWay", false);
             t.call("trayPickWay", "true");
             t.call("trayPickWay", int32_t(1));
             t.call("trayPickWay");
         },
         0,
         0,
         {"way:fast", "way:tun", "way:tun", "way:tun", "way:tun"},
         5,
         ""},
        {"an unknown method is answered with no value",
         [](TrayRoad& t) { t.call("trayQuitAll"); },
         0,
         0,
         {},
         0,
         ""},
        // A press of connect or disconnect after detach: SignedOutAPressTakesBothWaysDown.
        {"after detach nothing runs",
         [](TrayRoad& t) {
             // The presses are still answered and logged, but no callback runs any more.
             TrayBridge::detach();
             t.call("trayPickWay", true);
             t.call("trayPickNode", int32_t(1));
         },
         0,
         0,
         {},
         2,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The framework has already run SetUp() once for the whole table, so each case closes the
        // previous state and builds a new one. The records are cleared in between because the same
        // fixture object serves all cases.
        TearDown();
        received.clear();
        ran.clear();
        SetUp();
        c.steps(*this);
        EXPECT_EQ(count("labels"), c.labels);
        EXPECT_EQ(count("model"), c.models);
        EXPECT_EQ(ran, c.ran);
        // Counts how often the tray's marker occurs in the whole log, which gives the number of
        // lines as long as each line carries it once.
        EXPECT_EQ(DiagLog::load().count(QStringLiteral("托盘")), c.logLines)
            << DiagLog::load().toStdString();
        if (c.models > 0) {
            EXPECT_EQ(textAt(lastModel().arguments(), "connStatus"), c.connStatus);
        }
    }
}

// What the runner gets: the 22 texts with "{n}" in the count's place and "{server}" in the
// address's, and the whole model.
TEST_F(TrayRoad, SendsTheLabelsAndTheModelAsTheRunnerReadsThem) {
    QStringList names = lines(45);
    awaitTask(pushed(TrayBridge::push(true, names, 44, QStringLiteral("disconnecting"), false)));
    // The order is part of the check: labels first, then the model.
    ASSERT_EQ(received.size(), 2u);
    const EncodableMap* labels = received[0].arguments().As<EncodableMap>();
    ASSERT_NE(labels, nullptr);
    EXPECT_EQ(labels->size(), 22u);
    const std::string left = textAt(received[0].arguments(), "proxyLeftBody");
    // Filling the placeholder must give the very text the app would build for that address, so the
    // runner can insert it without knowing the language.
    EXPECT_EQ(QString::fromStdString(left).replace("{server}", "127.0.0.1:36600"),
              loc::L().trayProxyLeftBody(QStringLiteral("127.0.0.1:36600")));
    const std::string more = textAt(received[0].arguments(), "moreNodes");
    EXPECT_NE(more.find("{n}"), std::string::npos) << more;
    EXPECT_EQ(QString::fromStdString(more).replace("{n}", "0"), loc::L().trayMoreNodes(0));
    EXPECT_EQ(textAt(received[0].arguments(), "stRunning"), loc::L().connected().toStdString());

    const EncodableValue& model = received[1].arguments();
    // The push used values unlike the fixture's defaults, namely the other way, the last line and
    // "disconnecting", so a field with a fixed or swapped value would show.
    EXPECT_EQ(*model.Find("canConnect")->As<bool>(), true);
    EXPECT_EQ(*model.Find("wayFast")->As<bool>(), false);
    int64_t selected = 0;
    ASSERT_TRUE(model.Find("selected")->GetInteger(selected));
    EXPECT_EQ(selected, 44);
    EXPECT_EQ(textAt(model, "connStatus"), "stopping");
    const EncodableList* sentNames = model.Find("nodes")->As<EncodableList>();
    ASSERT_NE(sentNames, nullptr);
    ASSERT_EQ(sentNames->size(), 45u);
    EXPECT_EQ(*(*sentNames)[44].As<std::string>(), "线路 44");
}

// Signed out, no screen handles the tray: a press can only mean off, for a connection a sign-out
// left on. Both ways are taken down, and the tray's status follows what was confirmed.
TEST_F(TrayRoad, SignedOutAPressTakesBothWaysDown) {
    struct Case {
        const char* what;
        const char* snapshot;
        std::string connStatus;
    } cases[] = {
        {"down", R"({"running":false,"port":0,"proxyIsOurs":false})", "stopped"},
        {"fast mode stays on", R"({"running":true,"port":36600,"proxyIsOurs":true})", "running"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedRunner vpn;
        vpn.answer("fastModeDisable", std::string(R"({"ok":true,"code":"ok","detail":""})"));
        vpn.answer("stop", EncodableValue());
        vpn.answer("status", std::string("disconnected"));
        // The status call reports "disconnected" in both cases, so this snapshot alone decides
        // whether the connection counts as down.
        vpn.answer("fastModeStatus", std::string(c.snapshot));
        VpnBridge::resetForTest();
        // Marks the connection as one that outlived the sign-out; detach() then takes the
        // callbacks away, which leaves the bridge to deal with the press itself.
        VpnBridge::setLeftOn(true);
        TrayBridge::detach();
        received.clear();
        call("trayConnect");
        EXPECT_TRUE(ran.empty());
        // A superset, because the status queries are among the calls too; the order of the two
        // stops is not checked.
        EXPECT_THAT(vpn.calls(), testing::IsSupersetOf({"fastModeDisable", "stop"}));
        EXPECT_EQ(textAt(lastModel().arguments(), "connStatus"), c.connStatus);
        // The mark goes only when the stop is confirmed. While fast mode still reports running it
        // stays, so another press can try again.
        EXPECT_EQ(VpnBridge::leftOn(), c.connStatus != "stopped");
        // Gives the next case an attached bridge again. Empty callbacks will do, since that case
        // detaches before it presses anything.
        TrayBridge::resetForTest();
        TrayBridge::setChannel(&appSide);
        TrayBridge::attach(nullptr, nullptr, nullptr);
    }
}

}  // namespace
