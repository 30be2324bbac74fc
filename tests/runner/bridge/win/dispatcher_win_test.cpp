/*
 * Checks that work posted to the dispatcher runs on the thread that owns the message window, and
 * that a failed wake-up does not lose it. Both tests rely on Pump, because posted window messages
 * are handled only while that thread dispatches them.
 */
#include <gmock/gmock.h>

#include <windows.h>

#include <atomic>
#include <thread>

#include "runner/bridge/work_lanes.h"

using namespace runner::bridge;

namespace {

// Runs this thread's message loop until `done` or the time is up.
template <class Done>
bool Pump(Done done, DWORD timeoutMs = 5000) {
    const DWORD start = GetTickCount();
    while (!done()) {
        // The unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to
        // 0x10 it gives 32.
        if (GetTickCount() - start > timeoutMs) return false;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(1);
    }
    return true;
}

TEST(DispatcherWin, DeliveriesFromWorkerThreadsRunOnTheWindowsThread) {
    auto dispatcher = PlatformThreadDispatcher::OverMessageWindow();
    ASSERT_NE(dispatcher, nullptr);
    const DWORD platform = GetCurrentThreadId();
    std::atomic<int> delivered{0};
    std::atomic<int> elsewhere{0};
    std::vector<std::thread> lanes;
    for (int lane = 0; lane < 4; ++lane) {
        lanes.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                dispatcher->Post([&] {
                    if (GetCurrentThreadId() != platform) ++elsewhere;
                    ++delivered;
                });
            }
        });
    }
    // Nothing is pumped until the workers have ended, so Post must not wait for its delivery. 4
    // threads with 25 posts each make the 100 awaited below.
    for (auto& t : lanes) t.join();
    EXPECT_TRUE(Pump([&] { return delivered == 100; }));
    EXPECT_EQ(elsewhere, 0);
}

TEST(DispatcherWin, AFailedWakeUpIsRetriedAndDeliversLater) {
    // A waker that fails its first wake-up, then wakes through a real message window.
    struct Flaky : PlatformWaker {
        std::atomic<int> calls{0};
        std::function<uint32_t()> real;
        uint32_t Wake() override {
            // Zero means success. calls++ yields the old value, so only the first call fails.
            return calls++ == 0 ? 1816 /* ERROR_NOT_ENOUGH_QUOTA */ : real();
        }
        bool Alive() const override { return true; }
    };
    auto flaky = std::make_unique<Flaky>();
    Flaky* raw = flaky.get();
    auto dispatcher = PlatformThreadDispatcher::WithWaker(std::move(flaky));
    std::shared_ptr<PlatformThreadDispatcher> window =
        PlatformThreadDispatcher::OverMessageWindow();
    ASSERT_NE(window, nullptr);
    // A weak pointer, because the dispatcher owns the waker and the waker owns this callback; a
    // shared one would form a cycle that keeps all of them alive.
    std::weak_ptr<PlatformThreadDispatcher> target = dispatcher;
    // The retry wakes this thread through the window, which drains the flaky dispatcher.
    raw->real = [window, target] {
        window->Post([target] {
            if (auto d = target.lock()) d->DrainDeliveries();
        });
        return 0u;
    };
    bool delivered = false;
    dispatcher->Post([&] { delivered = true; });
    EXPECT_TRUE(Pump([&] { return delivered; }));
    EXPECT_GE(raw->calls.load(), 2);
}

}  // namespace
