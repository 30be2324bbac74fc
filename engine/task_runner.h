#pragma once

#include <functional>

namespace engine {

// Posts work to the platform thread: the thread that runs the message loop, every channel
// handler and every reply. PostTask may be called from any thread; tasks run in posting order.
// Once the platform thread's loop has closed down for good, a posted task is destroyed unrun.
class PlatformTaskRunner {
  public:
    virtual ~PlatformTaskRunner() = default;
    virtual void PostTask(std::function<void()> task) = 0;
    virtual bool RunsTasksOnCurrentThread() const = 0;
};

}  // namespace engine
