/*
 * Builds timed waits, the yes-or-no timeout and detached tasks from the slot, guard and feed
 * templates. A timer or a finished task sets a slot, which resumes the waiter; a failure of a
 * spawned task ends in the one process-wide hook.
 */
#include "app/async/async.h"

#include <QDebug>

namespace {

std::function<void(const QString&)>& errorHook() {
    // Made on first use, so a hook may be set before this file's other statics exist.
    static std::function<void(const QString&)> hook;
    return hook;
}

void reportUnhandled(const QString& what) {
    if (errorHook()) {
        errorHook()(what);
    } else {
        qWarning().noquote() << "unhandled error in a task:" << what;
    }
}

}  // namespace

QCoro::Task<> delay(int64_t ms) {
    using Slot = async_detail::Slot<std::monostate>;
    auto slot = std::make_shared<Slot>();
    Clock& clock = appClock();
    // The callback shares the slot, and the guard stops the timer when this coroutine's frame
    // goes.
    async_detail::TimerGuard guard(clock, clock.startTimer(ms, [slot] { Slot::set(slot, {}); }));
    co_await Slot::Awaiter(slot);
}

namespace {
// QCoro keeps std::monostate for itself, so a finished void task reports this instead.
struct Finished {};

QCoro::Task<Finished> finishedOf(QCoro::Task<> task) {
    co_await std::move(task);
    co_return Finished{};
}
}  // namespace

QCoro::Task<bool> withTimeout(QCoro::Task<> task, int64_t ms) {
    auto finished = co_await withTimeout(finishedOf(std::move(task)), ms);
    // False means the cap passed first; a failure within it has already been thrown by the line
    // above.
    co_return finished.has_value();
}

void spawn(QCoro::Task<> task) {
    async_detail::feed(std::move(task),
                       [](std::optional<std::monostate>, std::exception_ptr error) {
                           if (!error) return;
                           try {
                               std::rethrow_exception(error);
                           } catch (const std::exception& e) {
                               reportUnhandled(QString::fromUtf8(e.what()));
                           } catch (...) {
                               reportUnhandled(QStringLiteral("unknown exception"));
                           }
                       });
}

void setUnhandledErrorHook(std::function<void(const QString&)> hook) {
    errorHook() = std::move(hook);
}
