#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>

#include <functional>

#include "engine/engine.h"

// Shared by the benchmarks of the app's controller; their main is app_bench_main.cpp.
namespace app_bench {

// Queued calls on the Qt event loop stand for the platform thread.
class QueuedRunner final : public engine::PlatformTaskRunner {
  public:
    void PostTask(std::function<void()> task) override {
        QMetaObject::invokeMethod(&m_context, std::move(task), Qt::QueuedConnection);
    }
    bool RunsTasksOnCurrentThread() const override { return true; }

  private:
    QObject m_context;
};

// Sleeps in the event loop between events: a loop that only polls would count its own spinning
// as the program's CPU time while it waits for another process.
inline void spinUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

}  // namespace app_bench
