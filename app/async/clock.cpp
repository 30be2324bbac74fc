#include "app/async/clock.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <unordered_map>

namespace {

class RealClock final : public Clock {
  public:
    RealClock() { m_elapsed.start(); }

    QDateTime now() const override { return QDateTime::currentDateTime(); }
    int64_t monotonicMs() const override { return m_elapsed.elapsed(); }

    TimerId startTimer(int64_t ms, std::function<void()> fn) override {
        TimerId id = nextTimerId();
        auto* timer = new QTimer(&m_context);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, &m_context, [this, id, fn = std::move(fn)] {
            // Forget the timer before the callback runs: it may start or stop timers itself.
            stopTimer(id);
            fn();
        });
        m_timers.emplace(id, timer);
        timer->start(static_cast<int>(std::clamp<int64_t>(ms, 0, INT32_MAX)));
        return id;
    }

    void stopTimer(TimerId id) override {
        auto it = m_timers.find(id);
        if (it == m_timers.end()) return;
        it->second->stop();
        it->second->deleteLater();
        m_timers.erase(it);
    }

  private:
    QElapsedTimer m_elapsed;
    QObject m_context;
    std::unordered_map<TimerId, QTimer*> m_timers;
};

Clock* g_override = nullptr;
std::atomic<Clock::TimerId> g_lastTimerId{0};

}  // namespace

Clock::TimerId Clock::nextTimerId() {
    return ++g_lastTimerId;
}

Clock& appClock() {
    // Never destroyed: timers held by other statics stop through it at exit, and those may have
    // been made before the first call here.
    static RealClock* const real = new RealClock;
    return g_override ? *g_override : *real;
}

void setAppClock(Clock* clock) {
    g_override = clock;
}

void OneShotTimer::start(int64_t ms, std::function<void()> fn) {
    stop();
    m_clock = &appClock();
    m_id = m_clock->startTimer(ms, [this, fn = std::move(fn)] {
        m_id = 0;
        fn();
    });
}

void OneShotTimer::stop() {
    if (m_id != 0 && m_clock == &appClock()) m_clock->stopTimer(m_id);
    m_id = 0;
}
