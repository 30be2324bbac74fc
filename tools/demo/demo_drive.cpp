// The demo without a display: the real runner shell and app library in this process drive the
// main road through the window's widgets, against the stand-ins tools/demo.sh started, and save
// a screenshot of each step.
//
//   halvenor_demo_drive --data DIR --shots DIR --page URL
//
// Exits 0 when every step reached its outcome.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include <cstdio>

#include "fixtures/demo_stand_ins.h"
#include "platform/process_info.h"
#include "runner/shell/runner_shell.h"
#include "support/window_road.h"

using namespace window_road;

namespace {

struct Road {
    runner::MainWindow* window = nullptr;
    QString shots;
    int step = 0;
    bool allOk = true;

    // Prints the step's outcome and saves what the window shows.
    void report(const char* name, bool ok, const QString& outcome) {
        ++step;
        const QString file = QStringLiteral("%1/%2-%3.png")
                                 .arg(shots)
                                 .arg(step, 2, 10, QLatin1Char('0'))
                                 .arg(QString::fromLatin1(name));
        QTest::qWait(200);  // the last change painted
        const bool saved = window->grab().save(file);
        std::printf("%-2d %-26s %s  %s%s\n", step, name, ok ? "ok  " : "FAIL", qPrintable(outcome),
                    saved ? "" : "  (no screenshot)");
        std::fflush(stdout);
        allOk = allOk && ok;
    }

    QWidget* root() const { return window; }

    // The rail's entry when it is shown, else the bottom bar's.
    bool goTab(int railIndex, int barIndex) {
        if (QWidget* tile = find(root(), QStringLiteral("navTile:%1").arg(railIndex)))
            return click(tile);
        return click(find(root(), QStringLiteral("navButton:%1").arg(barIndex)));
    }
};

// Latency tests the stand-in core ran so far, from the record tools/demo.sh has it keep.
int urlTests() {
    QFile record(qEnvironmentVariable("HALVENOR_STAND_IN_CORE_RECORD"));
    if (!record.open(QIODevice::ReadOnly)) return 0;
    return int(record.readAll().count("-urltest"));
}

QString argument(const QStringList& arguments, const char* name) {
    const qsizetype at = arguments.indexOf(QLatin1String(name));
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
}

}  // namespace

int main(int argc, char** argv) {
    platform::process_info::ToolkitArguments toolkit(argc, argv);
    QApplication application(toolkit.argc(), toolkit.argv());
    const QStringList arguments = QCoreApplication::arguments();
    const QString data = argument(arguments, "--data");
    const QString pageUrl = argument(arguments, "--page");
    const QString email = demo_stand_ins::email();
    Road road;
    road.shots = argument(arguments, "--shots");
    if (data.isEmpty() || road.shots.isEmpty() || pageUrl.isEmpty()) {
        // The account is the demo's own (fixtures/demo_stand_ins.h): nothing to name here.
        std::fprintf(stderr, "usage: halvenor_demo_drive --data DIR --shots DIR --page URL\n");
        return 2;
    }
    QDir().mkpath(road.shots);
    // The screenshots read in English; the interactive demo follows the system's language.
    seedLanguage(QStringLiteral("en"));

    runner::RunnerShell shell({data.toStdString(), {}, false});
    QString error;
    if (!shell.Start(&error)) {
        std::fprintf(stderr, "the app did not start: %s\n", qPrintable(error));
        return 1;
    }
    road.window = shell.window();
    road.window->resize(1100, 760);
    QWidget* w = road.window;

    // 1. The sign-in screen.
    const bool signIn = waitFor(w, "loginEmail", 30000) != nullptr;
    road.report("sign-in-screen", signIn,
                signIn ? QStringLiteral("the sign-in screen is up")
                       : QStringLiteral("no sign-in screen within 30 s"));
    if (!signIn) return 1;

    // 2. A wrong password: the panel's message.
    typeInto(w, "loginEmail", email);
    typeInto(w, "loginPassword", demo_stand_ins::wrongPassword());
    click(find(w, "loginButton"));
    QLabel* error2 = waitFor<QLabel>(w, "loginError", 20000);
    road.report("wrong-password", error2 && !error2->text().isEmpty(),
                error2 ? QStringLiteral("the panel says \"%1\"").arg(error2->text())
                       : QStringLiteral("no error shown"));

    // 3. The right one: the shell opens on Home with the lines.
    typeInto(w, "loginPassword", demo_stand_ins::password());
    click(find(w, "loginButton"));
    const bool shellUp =
        waitFor(w, "mainShell", 30000) != nullptr &&
        QTest::qWaitFor([&] { return demo_stand_ins::lineNames().contains(textOf(w, "nodeName")); },
                        30000);
    road.report("signed-in", shellUp,
                shellUp ? QStringLiteral("signed in as %1; Home shows the line \"%2\"")
                              .arg(email, textOf(w, "nodeName"))
                        : QStringLiteral("the shell or its lines did not come"));
    if (!shellUp) return 1;

    // 4. Latency test from the servers page. The shell tests once by itself after the lines
    // came; this round is the one asked for, seen in the core's record of its starts.
    (void)QTest::qWaitFor([&] { return !delaysShown(w).isEmpty(); }, 30000);
    const int testsBefore = urlTests();
    road.goTab(1, 1);
    QWidget* test = waitFor(w, "nodesTestLatency", 3000);
    if (!test) {
        road.report("latency-test", false, QStringLiteral("the servers page did not open"));
        return 1;
    }
    // The page is laid out after its tab shows; a click on a button without a size lands nowhere.
    (void)QTest::qWaitFor(
        [&] { return test->isVisible() && test->isEnabled() && !test->rect().isEmpty(); }, 5000);
    click(test);
    const QString how = QStringLiteral("from the servers page");
    bool measured = QTest::qWaitFor([&] { return urlTests() > testsBefore; }, 60000);
    // The delays show on Home's line card in any case.
    road.goTab(0, 0);
    measured = QTest::qWaitFor([&] { return !delaysShown(w).isEmpty(); }, 10000) && measured;
    QStringList shown;
    for (int delay : delaysShown(w)) shown << QStringLiteral("%1 ms").arg(delay);
    road.report("latency-test", measured,
                QStringLiteral("%1: %2").arg(
                    how, shown.isEmpty() ? QStringLiteral("no delays") : shown.join(", ")));
    road.goTab(0, 0);

    // 5. Connect on the fast way.
    const runner::fastmode::ProxySnapshot before = [] {
        runner::fastmode::ProxySnapshot s;
        runner::fastmode::ReadProxySnapshot(s);
        return s;
    }();
    click(waitFor(w, "segment:fast", 5000));
    QTest::qWait(300);
    click(find(w, "connectButton"));
    const bool connected =
        QTest::qWaitFor([&] { return textOf(w, "statusText") == "Connected"; }, 60000);
    road.report("connected-fast", connected,
                QStringLiteral("status \"%1\"; the user's proxy: %2")
                    .arg(textOf(w, "statusText"), userProxy().value_or("none")));

    // 6. A loopback page through the proxy the user's settings name. The first reading of the
    // core's counters is only the base, so browsing goes on until the rates move.
    const Fetched page = fetchThroughUserProxy(pageUrl);
    (void)QTest::qWaitFor(
        [&] {
            fetchThroughUserProxy(pageUrl);
            return !textOf(w, "downRate").startsWith(QLatin1String("0 "));
        },
        8000);
    road.report("page-through-proxy", page.ok,
                QStringLiteral("GET %1: %2, %3 bytes %4; download rate %5")
                    .arg(pageUrl)
                    .arg(page.status)
                    .arg(page.body.size())
                    .arg(page.detail, textOf(w, "downRate")));

    // 7. Disconnect: the user's settings as before.
    click(find(w, "connectButton"));
    const bool down2 =
        QTest::qWaitFor([&] { return textOf(w, "statusText") == "Not connected"; }, 30000);
    runner::fastmode::ProxySnapshot after;
    runner::fastmode::ReadProxySnapshot(after);
    road.report("disconnected", down2 && after == before,
                QStringLiteral("status \"%1\"; the user's proxy settings %2")
                    .arg(textOf(w, "statusText"), after == before ? QStringLiteral("as before")
                                                                  : QStringLiteral("changed")));

    std::printf("screenshots: %s\n", qPrintable(QDir(road.shots).absolutePath()));
    return road.allOk ? 0 : 1;
}
