#pragma once

#include <QCoro/QCoroTask>

#include <QString>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "app/async/clock.h"

// The app's coroutine toolkit on QCoro. Tasks start when they are called and run on the UI event
// loop; a task whose Task object is dropped keeps running to its end. Nothing here lets an
// exception escape into the event loop.

namespace async_detail {

// A value that is set once and that any number of coroutines await.
template <class T>
class Slot {
  public:
    bool ready() const { return m_value.has_value() || m_error != nullptr; }

    // Only the first value or failure counts. Waiters resume here, in the order they came.
    static void set(const std::shared_ptr<Slot>& slot, T value) {
        if (slot->ready()) return;
        slot->m_value.emplace(std::move(value));
        slot->wake();
    }
    static void fail(const std::shared_ptr<Slot>& slot, std::exception_ptr error) {
        if (slot->ready()) return;
        slot->m_error = error;
        slot->wake();
    }

    // Not an aggregate, and always built with parentheses: GCC 12 destroys a brace-initialised
    // aggregate temporary in a co_await expression twice.
    struct Awaiter {
        explicit Awaiter(std::shared_ptr<Slot> s) : slot(std::move(s)) {}
        std::shared_ptr<Slot> slot;
        bool await_ready() const noexcept { return slot->ready(); }
        void await_suspend(std::coroutine_handle<> waiter) { slot->m_waiters.push_back(waiter); }
        T await_resume() const {
            if (slot->m_error) std::rethrow_exception(slot->m_error);
            return *slot->m_value;
        }
    };

  private:
    void wake() {
        auto waiters = std::move(m_waiters);
        m_waiters.clear();
        for (auto waiter : waiters) waiter.resume();
    }

    std::optional<T> m_value;
    std::exception_ptr m_error;
    std::vector<std::coroutine_handle<>> m_waiters;
};

template <class T>
using Result = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Awaits `task` and hands its result, or its failure, to `done`.
template <class T, class Done>
QCoro::Task<> feed(QCoro::Task<T> task, Done done) {
    std::exception_ptr error;
    std::optional<Result<T>> value;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            value.emplace();
        } else {
            value.emplace(co_await std::move(task));
        }
    } catch (...) {
        error = std::current_exception();
    }
    done(std::move(value), error);
}

// Stops a timer of the app clock when the awaiting coroutine leaves its scope; a clock that is no
// longer the app's (a test's fake, gone) is left alone.
class TimerGuard {
  public:
    TimerGuard(Clock& clock, Clock::TimerId id) : m_clock(&clock), m_id(id) {}
    ~TimerGuard() {
        if (&appClock() == m_clock) m_clock->stopTimer(m_id);
    }
    TimerGuard(const TimerGuard&) = delete;
    TimerGuard& operator=(const TimerGuard&) = delete;

  private:
    Clock* m_clock;
    Clock::TimerId m_id;
};

}  // namespace async_detail

// A result that one party sets once and several callers await; late callers get it at once.
template <class T>
class SharedResult {
  public:
    bool isSet() const { return m_slot->ready(); }
    void set(T value) { async_detail::Slot<T>::set(m_slot, std::move(value)); }
    void fail(std::exception_ptr error) { async_detail::Slot<T>::fail(m_slot, error); }
    // Each caller gets its own copy of the value.
    QCoro::Task<T> wait() const {
        co_return co_await typename async_detail::Slot<T>::Awaiter(m_slot);
    }

  private:
    std::shared_ptr<async_detail::Slot<T>> m_slot = std::make_shared<async_detail::Slot<T>>();
};

// Waits `ms` milliseconds on the app clock.
QCoro::Task<> delay(int64_t ms);

// The task's value when it finishes within `ms`, nothing otherwise. A task that misses the cap
// keeps running and its late result is dropped. A failure within the cap is passed on.
template <class T>
QCoro::Task<std::optional<T>> withTimeout(QCoro::Task<T> task, int64_t ms) {
    using Slot = async_detail::Slot<std::optional<T>>;
    auto slot = std::make_shared<Slot>();
    Clock& clock = appClock();
    async_detail::TimerGuard guard(clock,
                                   clock.startTimer(ms, [slot] { Slot::set(slot, std::nullopt); }));
    async_detail::feed(std::move(task), [slot](std::optional<T> value, std::exception_ptr error) {
        if (error) {
            Slot::fail(slot, error);
        } else {
            Slot::set(slot, std::move(value));
        }
    });
    co_return co_await typename Slot::Awaiter(slot);
}

// True when the task finished within `ms`.
QCoro::Task<bool> withTimeout(QCoro::Task<> task, int64_t ms);

// Every task's value, in the order of the tasks; they run at the same time. The first failure
// is passed on once all have finished.
template <class T>
QCoro::Task<std::vector<T>> allOf(std::vector<QCoro::Task<T>> tasks) {
    std::vector<T> values;
    values.reserve(tasks.size());
    std::exception_ptr first_error;
    for (auto& task : tasks) {
        try {
            values.push_back(co_await std::move(task));
        } catch (...) {
            if (!first_error) first_error = std::current_exception();
        }
    }
    if (first_error) std::rethrow_exception(first_error);
    co_return values;
}

// The first value, in the order the tasks finish, that `accept` takes (any value when no
// `accept` is given); nothing when every task has finished without one. Failed tasks count as
// finished without a value. The others keep running; their results are dropped.
template <class T>
QCoro::Task<std::optional<T>> firstOf(std::vector<QCoro::Task<T>> tasks,
                                      std::function<bool(const T&)> accept = nullptr) {
    using Slot = async_detail::Slot<std::optional<T>>;
    auto slot = std::make_shared<Slot>();
    auto left = std::make_shared<size_t>(tasks.size());
    if (tasks.empty()) co_return std::nullopt;
    for (auto& task : tasks) {
        async_detail::feed(std::move(task),
                           [slot, left, accept](std::optional<T> value, std::exception_ptr) {
                               if (value && (!accept || accept(*value)))
                                   Slot::set(slot, std::move(value));
                               if (--*left == 0) Slot::set(slot, std::nullopt);
                           });
    }
    co_return co_await typename Slot::Awaiter(slot);
}

// One run at a time: a caller that arrives while a run is going joins it and gets its result;
// the next caller after it ends starts a new run.
template <class T>
class SingleFlight {
  public:
    bool running() const { return m_state->current != nullptr; }

    QCoro::Task<T> run(std::function<QCoro::Task<T>()> start) {
        using Slot = async_detail::Slot<T>;
        auto slot = m_state->current;
        if (!slot) {
            slot = std::make_shared<Slot>();
            m_state->current = slot;
            async_detail::feed(
                start(), [state = m_state, slot](std::optional<T> value, std::exception_ptr error) {
                    // Clear first, so that a caller woken below can start the next run.
                    if (state->current == slot) state->current.reset();
                    if (error) {
                        Slot::fail(slot, error);
                    } else {
                        Slot::set(slot, std::move(*value));
                    }
                });
        }
        co_return co_await typename Slot::Awaiter(slot);
    }

  private:
    struct State {
        std::shared_ptr<async_detail::Slot<T>> current;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Runs a task on its own; a failure goes to the unhandled-error hook instead of the event loop.
void spawn(QCoro::Task<> task);
// Where failures of spawned tasks go; the default writes a warning. Null restores the default.
void setUnhandledErrorHook(std::function<void(const QString&)> hook);
