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

inline void spinUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace app_bench
