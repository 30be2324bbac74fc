#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <functional>
#include <vector>

#include "engine/engine.h"

// Shared by the benchmarks of the app; the controller's have their main in app_bench_main.cpp.
namespace app_bench {

// The user's own folders stay untouched: the home folder and every per-user XDG folder point into
// a temporary folder for the program's run (the sealed store's key, the preferences, the log).
class OwnFolders {
  public:
    OwnFolders() {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                 "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
            qputenv(name, m_root.path().toUtf8());
    }

  private:
    QTemporaryDir m_root;
};

// Queued calls on the Qt event loop stand for the platform thread.
class QueuedRunner final : public engine::PlatformTaskRunner {
  public:
    void PostTask(std::function<void()> task) override {
        // As the runner's: once the application is going, a task is dropped, not posted into
        // its teardown.
        if (QCoreApplication::closingDown()) return;
        QMetaObject::invokeMethod(
            &m_context, [task = std::move(task), counted = Counted()] { task(); },
            Qt::QueuedConnection);
    }
    bool RunsTasksOnCurrentThread() const override { return true; }

    // Tasks of every runner posted and neither run nor dropped yet.
    static int inFlight() { return s_inFlight.load(); }

  private:
    struct Counted {
        Counted() { ++s_inFlight; }
        Counted(const Counted&) { ++s_inFlight; }
        ~Counted() { --s_inFlight; }
    };
    static inline std::atomic<int> s_inFlight{0};
    QObject m_context;
};

// Sleeps in the event loop between events: a loop that only polls would count its own spinning
// as the program's CPU time while it waits for another process.
inline void spinUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// One turn of a running event loop, as between two events of the app: due timers fire and posted
// events are delivered, deferred deletions included (processEvents outside a loop leaves those).
inline void turnEventLoop() {
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
}

inline std::vector<std::function<void()>>& fixtureTeardowns() {
    static std::vector<std::function<void()>> teardowns;
    return teardowns;
}

// A fixture shared by the program's benchmarks, made at its first use. The main destroys it
// (destroyFixtures) after the benchmarks, while the application still exists: a static one would
// outlive the application and post its last events into Qt's teardown.
template <class T>
T& fixture() {
    static T* const instance = [] {
        auto* made = new T;
        fixtureTeardowns().push_back([made] { delete made; });
        return made;
    }();
    return *instance;
}

// Newest first; then what they posted on the way out is delivered. A dropped reply posts a task,
// whose run can drop another: every such task runs here, while the application still takes them.
inline void destroyFixtures() {
    std::vector<std::function<void()>>& teardowns = fixtureTeardowns();
    while (!teardowns.empty()) {
        std::function<void()> teardown = std::move(teardowns.back());
        teardowns.pop_back();
        teardown();
    }
    for (int pass = 0; QueuedRunner::inFlight() > 0 && pass < 10000; ++pass)
        QCoreApplication::sendPostedEvents();
    turnEventLoop();
}

}  // namespace app_bench
