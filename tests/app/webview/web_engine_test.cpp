#include <gmock/gmock.h>

#include <QFile>
#include <QOpenGLContext>
#include <QProcess>
#include <QTest>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "app/net/airport_gateway.h"
#include "app/prefs/store.h"
#include "app/root_gate.h"
#include "app/webview/web_engine.h"
#include "fixtures/http_fixture.h"
#include "fixtures/stand_in_panel.h"
#include "support/fake_clock.h"
#include "support/scoped_prefs.h"

namespace {

// As root (CI runs the tests so) the program gives the engine its sandbox switch itself (on the
// toolkit's command line, made by the test program's main as by the runner's), which is under
// test here; another user in a container cannot start the sandbox either.
const bool kEngineReady = [] {
    if (geteuid() != 0) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    }
    return true;
}();

// The names of the variables this process set or removed while `g_watching`: the C library's
// own calls, which every way of changing the environment ends in, are taken over here (seen by
// the libraries too: exported, as the build hides symbols by default).
std::atomic<bool> g_watching{false};
std::mutex g_changedLock;
std::vector<std::string> g_changed;

void noteChange(const char* name) {
    if (!g_watching || !name) return;
    std::lock_guard<std::mutex> lock(g_changedLock);
    g_changed.emplace_back(name);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int setenv(const char* name, const char* value,
                                                             int overwrite) noexcept {
    using Real = int (*)(const char*, const char*, int);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "setenv"));
    noteChange(name);
    return real(name, value, overwrite);
}

extern "C" __attribute__((visibility("default"))) int unsetenv(const char* name) noexcept {
    using Real = int (*)(const char*);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "unsetenv"));
    noteChange(name);
    return real(name);
}

extern "C" __attribute__((visibility("default"))) int putenv(char* assignment) noexcept {
    using Real = int (*)(char*);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "putenv"));
    noteChange(assignment);
    return real(assignment);
}

namespace {

bool mapped(const char* library) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

// The engine, its Quick/QML dependencies and a GL driver stay out of a signed-in shell whose panel
// answers; the first page brings the engine and the shared GL context it draws through.
TEST(WebEngine, LoadsOnlyWhenAPageFirstNeedsIt) {
    ScopedPrefs prefs;
    FakeClock clock;
    ScopedFakeClock installed(clock);
    StandInPanel panel;
    AirportGateway::instance().setBases(panel.baseUrls());
    Store::saveAuth(panel.authToken(), panel.email());
    BrandConfig config;
    config.apiBaseUrls = panel.baseUrls();
    auto gate = std::make_unique<RootGate>(config);
    gate->resize(1100, 760);
    gate->QWidget::show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->stage() == RootGate::Stage::shell; }, 5000));
    QTest::qWait(500);

    const char* const idle[] = {"libQt6WebEngineCore", "libQt6Quick.so", "libQt6Qml.so",
                                "swrast_dri", "libLLVM"};
    for (const char* library : idle) EXPECT_FALSE(mapped(library)) << library;
    EXPECT_FALSE(web_engine::loaded());
    EXPECT_EQ(QOpenGLContext::globalShareContext(), nullptr);

    QString error;
    const web_engine::Api* engine = web_engine::api(&error);
    ASSERT_TRUE(engine) << error.toStdString();
    EXPECT_TRUE(web_engine::loaded());
    EXPECT_TRUE(mapped("libQt6WebEngineCore"));
    EXPECT_NE(QOpenGLContext::globalShareContext(), nullptr);
    EXPECT_EQ(web_engine::api(), engine) << "loaded once";
    gate.reset();
}

// Root's switch lets the engine start and load a page, and stays the engine's: the environment,
// which other threads read, is not changed for it, and a program started afterwards (the core,
// the desktop's URL handler, a browser) does not inherit it.
TEST(WebEngine, AsRootOnlyTheEngineGetsItsSandboxSwitch) {
    if (geteuid() != 0) GTEST_SKIP() << "the program gives the switch as root only";
    ScopedPrefs prefs;
    HttpFixture server;
    server.setHandler([](const FixtureRequest&) {
        FixtureResponse r;
        r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        r.body = "<html><title>up</title></html>";
        return r;
    });
    QString error;
    const web_engine::Api* engine = web_engine::api(&error);
    ASSERT_TRUE(engine) << error.toStdString();
    std::optional<bool> loaded;
    // Other threads run by now: the switch reaches the engine without the environment changing
    // under them.
    g_watching = true;
    auto page = engine->makeHiddenPage({[&](bool ok) { loaded = ok; }, {}, {}}, &error);
    ASSERT_TRUE(page) << error.toStdString();
    page->load(QUrl(server.baseUrl() + "/"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.has_value(); }, 40000));
    g_watching = false;
    EXPECT_TRUE(*loaded);
    {
        std::lock_guard<std::mutex> lock(g_changedLock);
        for (const std::string& name : g_changed)
            EXPECT_THAT(name, testing::Not(testing::HasSubstr("SANDBOX"))) << "set while running";
    }

    QProcess child;
    child.start(QStringLiteral("/usr/bin/env"), {});
    ASSERT_TRUE(child.waitForFinished(10000));
    const QByteArray environment = child.readAllStandardOutput();
    EXPECT_TRUE(environment.contains("PATH=")) << "the child's environment was read";
    EXPECT_FALSE(environment.contains("QTWEBENGINE_DISABLE_SANDBOX")) << environment.toStdString();
    EXPECT_FALSE(environment.contains("no-sandbox")) << environment.toStdString();
}

}  // namespace
