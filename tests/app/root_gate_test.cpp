#include <gmock/gmock.h>

#include <QPointer>
#include <QTest>

#include "app/prefs/store.h"
#include "app/root_gate.h"
#include "app/services/vpn_controller.h"
#include "support/fake_clock.h"
#include "support/scoped_prefs.h"

namespace {

// A signed-in shell loads its lines through the panel gateway, which may open its browser
// fallback: the engine needs these before the application object exists, and tests run as root
// in a container, where its sandbox cannot start.
const bool kEngineReady = [] {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return true;
}();

// The routes that stand for the shell and the home screen own a started controller; the sign-in
// route has none.
TEST(RootGate, TheShellAndHomeRoutesOwnAStartedController) {
    struct Case {
        const char* name;
        bool panel;
        bool signedIn;
        RootGate::Stage stage;
        bool controller;
    } cases[] = {
        {"manual mode", false, false, RootGate::Stage::home, true},
        {"panel mode, signed in", true, true, RootGate::Stage::shell, true},
        {"panel mode, signed out", true, false, RootGate::Stage::signIn, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedPrefs prefs;
        FakeClock clock;
        ScopedFakeClock installed(clock);
        if (c.signedIn) Store::saveAuth("token", "a@example.org");
        BrandConfig config;
        if (c.panel) config.apiBaseUrls = {QStringLiteral("http://127.0.0.1:9")};
        auto gate = std::make_unique<RootGate>(config);
        ASSERT_TRUE(QTest::qWaitFor([&] { return gate->stage() == c.stage; }, 5000));
        QPointer<VpnController> controller = gate->controller();
        EXPECT_EQ(controller != nullptr, c.controller);
        if (!controller) continue;
        EXPECT_EQ(controller->airportMode(), c.panel);
        clock.advance(1000);
        EXPECT_TRUE(QTest::qWaitFor([&] { return controller->lastTickAt().has_value(); }, 5000))
            << "started: it ticks";
        gate.reset();
        EXPECT_TRUE(controller.isNull()) << "gone with its screen";
    }
}

}  // namespace
