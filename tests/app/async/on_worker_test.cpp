/*
 * Checks that onWorker runs its work on another thread, then resumes the waiting coroutine on the
 * thread that called it, with either the value or the exception. The tests turn the real event
 * loop with qWaitFor, since the answer is delivered through it.
 */
#include <gmock/gmock.h>

#include <QTest>

#include <stdexcept>
#include <thread>

#include "app/async/on_worker.h"
#include "support/await_task.h"

namespace {

QCoro::Task<int> answerOnWorker(std::thread::id* worker, std::thread::id* resumed) {
    const int value = co_await onWorker<int>([worker] {
        *worker = std::this_thread::get_id();
        return 42;
    });
    *resumed = std::this_thread::get_id();
    co_return value;
}

TEST(OnWorker, WorksOnAnotherThreadAndAnswersOnTheCallersLoop) {
    std::thread::id worker;
    std::thread::id resumed;
    std::optional<int> got;
    // Even if the worker is already done, nothing can arrive before the loop turns, so the check
    // that follows does not depend on timing.
    keep(answerOnWorker(&worker, &resumed), &got);
    EXPECT_FALSE(got) << "answered before the event loop turned";
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 10000));
    EXPECT_EQ(*got, 42);
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(resumed, std::this_thread::get_id());
}

TEST(OnWorker, AFailureOfTheWorkPassesToTheCaller) {
    std::optional<int> got;
    std::string failure;
    // The return type is written out because a body that only throws would be deduced as void.
    keep(onWorker<int>([]() -> int { throw std::runtime_error("mask failed"); }), &got, &failure);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failure.empty(); }, 10000));
    EXPECT_EQ(failure, "mask failed");
    EXPECT_FALSE(got);
}

}  // namespace
