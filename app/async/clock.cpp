#include "app/async/clock.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <vector>

namespace {

class RealClock final : public Clock {
  public:
    RealClock() { m_elapsed.start(); }

    QDateTime now() const override { return QDateTime::currentDateTime(); }
    int64_t monotonicMs() const override { return m_elapsed.elapsed(); }

    TimerId startTimer(int64_t ms, std::function<void()> fn) override {
        TimerId id = nextTimerId();
        QTimer* timer = takeTimer();
        m_running.emplace(id, Running{timer, std::move(fn)});
        m_serving[timer] = id;
        timer->start(static_cast<int>(std::clamp<int64_t>(ms, 0, INT32_MAX)));
        return id;
    }

    void stopTimer(TimerId id) override {
        auto it = m_running.find(id);
        if (it == m_running.end()) return;
        QTimer* timer = it->second.timer;
        timer->stop();
        m_running.erase(it);
        giveBack(timer);
    }

  private:
    struct Running {
        QTimer* timer;
        std::function<void()> fn;
    };
    // Stopped timers kept for the next start: a timer a second (the tick, each reading's caps)
    // otherwise costs an object made, registered and deleted later through the event queue.
    static constexpr size_t kKeptIdle = 16;

    QTimer* takeTimer() {
        if (!m_idle.empty()) {
            QTimer* timer = m_idle.back();
            m_idle.pop_back();
            return timer;
        }
        auto* timer = new QTimer(&m_context);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, &m_context, [this, timer] { fire(timer); });
        return timer;
    }

    void giveBack(QTimer* timer) {
        m_serving.erase(timer);
        if (m_idle.size() < kKeptIdle) {
            m_idle.push_back(timer);
        } else {
            timer->deleteLater();  // it may be the one whose signal is running
        }
    }

    void fire(QTimer* timer) {
        const auto serving = m_serving.find(timer);
        if (serving == m_serving.end()) return;
        const auto it = m_running.find(serving->second);
        if (it == m_running.end()) return;
        // Forget the timer before the callback runs: it may start or stop timers itself, and a
        // start may take this very timer again.
        std::function<void()> fn = std::move(it->second.fn);
        m_running.erase(it);
        giveBack(timer);
        fn();
    }

    QElapsedTimer m_elapsed;
    QObject m_context;
    std::unordered_map<TimerId, Running> m_running;
    std::unordered_map<QTimer*, TimerId> m_serving;
    std::vector<QTimer*> m_idle;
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
