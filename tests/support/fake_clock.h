#pragma once

#include <map>
#include <tuple>

#include "app/async/clock.h"

// A clock that moves only when the test says so. Timers fire inside advance(), in due order.
class FakeClock final : public Clock {
  public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2025, 1, 9), QTime(12, 0)))
        : m_wall(start) {}

    QDateTime now() const override { return m_wall; }
    int64_t monotonicMs() const override { return m_mono; }

    TimerId startTimer(int64_t ms, std::function<void()> fn) override {
        TimerId id = nextTimerId();
        m_timers.emplace(std::make_tuple(m_mono + std::max<int64_t>(ms, 0), id), std::move(fn));
        return id;
    }
    void stopTimer(TimerId id) override {
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
            if (std::get<1>(it->first) == id) {
                m_timers.erase(it);
                return;
            }
        }
    }

    // Moves both clocks forward, firing every timer that falls due on the way.
    void advance(int64_t ms) {
        int64_t target = m_mono + ms;
        while (!m_timers.empty() && std::get<0>(m_timers.begin()->first) <= target) {
            auto it = m_timers.begin();
            int64_t due = std::get<0>(it->first);
            auto fn = std::move(it->second);
            m_timers.erase(it);
            step(due - m_mono);
            fn();
        }
        step(target - m_mono);
    }
    // Moves the wall clock only, as when the user changes the system time.
    void shiftWall(int64_t ms) { m_wall = m_wall.addMSecs(ms); }
    size_t pendingTimers() const { return m_timers.size(); }

  private:
    void step(int64_t ms) {
        m_mono += ms;
        m_wall = m_wall.addMSecs(ms);
    }

    QDateTime m_wall;
    int64_t m_mono = 0;
    std::map<std::tuple<int64_t, TimerId>, std::function<void()>> m_timers;
};

// Installs a fake clock for the life of one test.
class ScopedFakeClock {
  public:
    explicit ScopedFakeClock(FakeClock& clock) { setAppClock(&clock); }
    ~ScopedFakeClock() { setAppClock(nullptr); }
};
