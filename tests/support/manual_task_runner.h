#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/task_runner.h"

// A platform thread that runs only when the test says so: the thread that calls RunUntilIdle.
class ManualTaskRunner : public engine::PlatformTaskRunner {
  public:
    void PostTask(std::function<void()> task) override {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    bool RunsTasksOnCurrentThread() const override { return std::this_thread::get_id() == m_owner; }

    // Runs queued tasks, including those they post, until none is left; returns how many ran.
    int RunUntilIdle() {
        int count = 0;
        while (true) {
            std::function<void()> task;
            {
                std::lock_guard lock(m_mutex);
                if (m_tasks.empty()) return count;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task();
            ++count;
        }
    }

    size_t Pending() {
        std::lock_guard lock(m_mutex);
        return m_tasks.size();
    }

  private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
    std::thread::id m_owner = std::this_thread::get_id();
};
