// The program's own processor time while nothing happens: signed in and idle, then connected on
// the fast way and idle, each over the same span, with the paints and layout passes seen in it;
// the two take turns for a number of rounds.
// The real runner shell and app library run in this process against the stand-ins that
// bench/connected_idle.sh starts; the core is a child process and is counted apart.
//
//   connected_idle_bench --data DIR [--seconds 30] [--settle 20] [--rounds 3] [--shots DIR]
//
// With --shots, what the window shows at the start of the first round's spans is saved there.
//
// Exits non-zero when the road to the connected state fails.

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMap>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "fixtures/demo_stand_ins.h"
#include "platform/process_info.h"
#include "runner/shell/runner_shell.h"
#include "support/window_road.h"

using namespace window_road;

namespace {

// Connected and idle costs at most this multiple of signed in and idle.
constexpr double kConnectedGoal = 1.2;

QString argument(const QStringList& arguments, const char* name, const QString& fallback = {}) {
    const qsizetype at = arguments.indexOf(QLatin1String(name));
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : fallback;
}

double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double childrenCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Bytes this process had written towards the disk (/proc/self/io), or -1 when unknown.
long long writtenBytes() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "write_bytes:") return value;
    }
    return -1;
}

// Counts what the window does while the program idles.
class Watcher : public QObject {
  public:
    int paints = 0;
    int layouts = 0;
    QMap<QString, int> painted;  // by class and object name

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            ++painted[QString::fromLatin1(watched->metaObject()->className()) + QLatin1Char(' ') +
                      watched->objectName()];
        }
        if (event->type() == QEvent::LayoutRequest) ++layouts;
        return QObject::eventFilter(watched, event);
    }
};

// Runs the event loop for `ms` without polling it.
void idle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Span {
    double cpuMs = 0;
    double wallMs = 0;
    long long written = 0;
    int paints = 0;
    int layouts = 0;
    QMap<QString, int> painted;
    double percent() const { return wallMs > 0 ? 100.0 * cpuMs / wallMs : 0; }
};

Span measure(int seconds) {
    Watcher watcher;
    qApp->installEventFilter(&watcher);
    QElapsedTimer wall;
    const double before = processCpuMs();
    const long long writtenBefore = writtenBytes();
    wall.start();
    idle(seconds * 1000);
    Span span;
    span.cpuMs = processCpuMs() - before;
    span.written = writtenBefore < 0 ? -1 : writtenBytes() - writtenBefore;
    span.wallMs = double(wall.nsecsElapsed()) / 1e6;
    qApp->removeEventFilter(&watcher);
    span.paints = watcher.paints;
    span.layouts = watcher.layouts;
    span.painted = watcher.painted;
    return span;
}

void print(const char* name, const Span& span, bool widgets) {
    std::printf(
        "%-18s %8.1f ms CPU in %5.1f s  %6.3f %% of a core  %5d paints  %5d layouts  "
        "%lld bytes written\n",
        name, span.cpuMs, span.wallMs / 1e3, span.percent(), span.paints, span.layouts,
        span.written);
    // The widgets painted most, so that a figure above its goal says where to look.
    if (!widgets) {
        std::fflush(stdout);
        return;
    }
    QList<std::pair<int, QString>> most;
    for (auto it = span.painted.begin(); it != span.painted.end(); ++it)
        most.append({it.value(), it.key()});
    std::sort(most.begin(), most.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (qsizetype i = 0; i < std::min<qsizetype>(most.size(), 6); ++i)
        std::printf("    %6d  %s\n", most[i].first, qPrintable(most[i].second));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    platform::process_info::ToolkitArguments toolkit(argc, argv);
    QApplication application(toolkit.argc(), toolkit.argv());
    const QStringList arguments = QCoreApplication::arguments();
    const QString data = argument(arguments, "--data");
    const int seconds = argument(arguments, "--seconds", QStringLiteral("30")).toInt();
    const int settle = argument(arguments, "--settle", QStringLiteral("20")).toInt();
    const int roundCount = argument(arguments, "--rounds", QStringLiteral("3")).toInt();
    if (data.isEmpty() || seconds <= 0 || settle < 0 || roundCount <= 0) {
        std::fprintf(
            stderr,
            "usage: connected_idle_bench --data DIR [--seconds N] [--settle N] [--rounds N] "
            "[--shots DIR]\n");
        return 2;
    }
    seedLanguage(QStringLiteral("en"));

    runner::RunnerShell shell({data.toStdString(), {}, false});
    QString error;
    if (!shell.Start(&error)) {
        std::fprintf(stderr, "the app did not start: %s\n", qPrintable(error));
        return 1;
    }
    QWidget* w = shell.window();
    w->resize(1100, 760);  // the wide home screen, with its sparklines

    if (!waitFor(w, "loginEmail", 30000)) {
        std::fprintf(stderr, "no sign-in screen\n");
        return 1;
    }
    typeInto(w, "loginEmail", demo_stand_ins::email());
    typeInto(w, "loginPassword", demo_stand_ins::password());
    click(find(w, "loginButton"));
    const bool shellUp =
        waitFor(w, "mainShell", 30000) != nullptr &&
        QTest::qWaitFor([&] { return demo_stand_ins::lineNames().contains(textOf(w, "nodeName")); },
                        30000);
    if (!shellUp) {
        std::fprintf(stderr, "the shell or its lines did not come\n");
        return 1;
    }
    // The first latency test and the clock check run by themselves after the sign-in.
    idle(settle * 1000);
    const QString shots = argument(arguments, "--shots");
    // The two states take turns, so that a machine that gets busier or quieter over the run
    // weighs on both alike; the figure is the sum of the connected spans over the sum of the
    // signed-in ones.
    double signedInMs = 0;
    double connectedMs = 0;
    QStringList rounds;
    for (int round = 1; round <= roundCount; ++round) {
        if (!shots.isEmpty() && round == 1)
            w->grab().save(shots + QStringLiteral("/signed-in.png"));
        const Span signedIn = measure(seconds);
        print(qPrintable(QStringLiteral("signed in, idle %1").arg(round)), signedIn, round == 1);

        click(waitFor(w, "segment:fast", 5000));
        idle(300);
        click(find(w, "connectButton"));
        if (!QTest::qWaitFor([&] { return textOf(w, "statusText") == "Connected"; }, 60000)) {
            std::fprintf(stderr, "not connected: status \"%s\"\n",
                         qPrintable(textOf(w, "statusText")));
            return 1;
        }
        idle(settle * 1000);
        const double coreBefore = childrenCpuMs();
        if (!shots.isEmpty() && round == 1)
            w->grab().save(shots + QStringLiteral("/connected.png"));
        const Span connected = measure(seconds);
        print(qPrintable(QStringLiteral("connected, idle %1").arg(round)), connected, round == 1);

        click(find(w, "connectButton"));
        if (!QTest::qWaitFor([&] { return textOf(w, "statusText") == "Not connected"; }, 30000)) {
            std::fprintf(stderr, "not disconnected: status \"%s\"\n",
                         qPrintable(textOf(w, "statusText")));
            return 1;
        }
        // A child's time is counted once it has been waited for: the core's, once it stopped.
        std::printf("the core (a child)  %8.1f ms CPU over its connected life\n",
                    childrenCpuMs() - coreBefore);
        if (signedIn.cpuMs > 0) rounds << QString::number(connected.cpuMs / signedIn.cpuMs, 'f', 2);
        signedInMs += signedIn.cpuMs;
        connectedMs += connected.cpuMs;
        // Back to the way a new account starts with, and quiet again, for the next signed-in span.
        if (round < roundCount) {
            click(waitFor(w, "segment:tun", 5000));
            idle(settle * 1000);
        }
    }
    if (signedInMs > 0) {
        std::printf(
            "connected / signed in: %.2fx over %d rounds (each: %s) (goal: at most %.1fx)\n",
            connectedMs / signedInMs, roundCount, qPrintable(rounds.join(QStringLiteral(", "))),
            kConnectedGoal);
        // For bench/run-all.
        std::printf("figure connected_x_signed_in %.3g - goal <= %.3g\n", connectedMs / signedInMs,
                    kConnectedGoal);
    }
    std::fflush(stdout);
    return 0;
}
