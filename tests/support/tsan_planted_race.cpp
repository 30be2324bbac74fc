// A data race planted in our own code, for the thread-sanitized build only: a worker thread and
// a timer's callback run from Qt's event loop write one int without a lock. Under
// the suite's suppressions the sanitizer must report it; tools/test.sh fails when it does not, so
// the suppressions can never hide a race whose accesses are ours only because QtCore frames lie
// below them. It is no test case: its pass is a report.

#include <QCoreApplication>
#include <QTimer>

#include <thread>

namespace {

int g_planted = 0;

__attribute__((noinline)) void plantedWorkerWrite() {
    g_planted = 1;
}

__attribute__((noinline)) void plantedLoopWrite() {
    g_planted = 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::thread worker(plantedWorkerWrite);
    // Nothing orders the worker's write before this one: the loop only waits, it does not join.
    QTimer::singleShot(100, &app, [&app] {
        plantedLoopWrite();
        app.quit();
    });
    app.exec();
    worker.join();
    return g_planted == 2 ? 0 : 1;
}
