#pragma once

#include <QObject>

#include "engine/task_runner.h"

namespace runner {

// The platform thread is Qt's GUI thread: tasks become posted events on it. Create it on the GUI
// thread; tasks still queued when it is destroyed are dropped, and so are tasks posted once the
// application is closing down.
class QtTaskRunner final : public engine::PlatformTaskRunner {
  public:
    QtTaskRunner() = default;
    void PostTask(std::function<void()> task) override;
    bool RunsTasksOnCurrentThread() const override;

  private:
    // Runs each task event it receives.
    class Receiver final : public QObject {
      public:
        bool event(QEvent* event) override;
    };
    Receiver m_context;
};

}  // namespace runner
