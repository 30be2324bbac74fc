#pragma once

#include <QDateTime>

#include <cstdint>
#include <functional>

// The app's one source of time: wall clock, monotonic clock and one-shot timers. Every rule that
// depends on time reads it here, so tests replace it with a fake and never wait for real.
class Clock {
  public:
    using TimerId = uint64_t;

    virtual ~Clock() = default;
    // The wall clock, in local time.
    virtual QDateTime now() const = 0;
    // Milliseconds on a clock that only moves forward; the origin is arbitrary.
    virtual int64_t monotonicMs() const = 0;
    // Calls `fn` once on the UI thread after `ms` milliseconds unless stopped first.
    virtual TimerId startTimer(int64_t ms, std::function<void()> fn) = 0;
    // Stopping an unknown or already fired timer does nothing. Ids are never reused, not even
    // across clocks, so a stale id cannot stop another timer.
    virtual void stopTimer(TimerId id) = 0;

    static TimerId nextTimerId();
};

// The clock in force: the real one unless a test installed another.
Clock& appClock();
// Installs `clock` (not owned) for the whole app; null restores the real clock.
void setAppClock(Clock* clock);

// A one-shot timer on the app clock that stops itself when destroyed.
class OneShotTimer {
  public:
    OneShotTimer() = default;
    ~OneShotTimer() { stop(); }
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    void start(int64_t ms, std::function<void()> fn);
    void stop();
    bool isActive() const { return m_id != 0; }

  private:
    Clock* m_clock = nullptr;
    Clock::TimerId m_id = 0;
};
