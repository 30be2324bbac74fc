#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/method_result.h"
#include "engine/task_runner.h"
#include "runner/bridge/reply_shaping.h"
#include "runner/bridge/route_table.h"

namespace runner::bridge {

class HelperTransport;

// Wakes the platform thread so that it drains the finished calls.
class PlatformWaker {
  public:
    virtual ~PlatformWaker() = default;
    // 0, or the Win32 error of a failed wake-up.
    virtual uint32_t Wake() = 0;
    // False once the thing that wakes (the window) is gone: nothing can be delivered any more.
    virtual bool Alive() const = 0;
};

// Hands finished calls back to the platform thread. One wake-up drains everything queued so far.
class PlatformThreadDispatcher : public std::enable_shared_from_this<PlatformThreadDispatcher> {
  public:
    // The platform thread's task runner does the waking (the Qt shell).
    static std::shared_ptr<PlatformThreadDispatcher> OverTaskRunner(
        engine::PlatformTaskRunner* runner);
    // A message-only window on the calling (platform) thread does the waking; nothing when the
    // window cannot be created (logged).
    static std::shared_ptr<PlatformThreadDispatcher> OverMessageWindow();
    // A waker of the caller's choice (tests).
    static std::shared_ptr<PlatformThreadDispatcher> WithWaker(
        std::unique_ptr<PlatformWaker> waker);

    // Any thread.
    void Post(std::function<void()> delivery);
    // The platform thread.
    void DrainDeliveries();

    // How long a failed wake-up waits before it is tried again.
    static constexpr auto kRetryDelay = std::chrono::milliseconds(50);

  private:
    void Retry();

    std::mutex m_mutex;
    std::vector<std::function<void()>> m_deliveries;
    std::unique_ptr<PlatformWaker> m_waker;
    std::atomic<bool> m_retrying{false};
};

// One worker thread with a first-in first-out queue. Tasks run one at a time in order. The thread
// starts with the first task or Start(), not with the lane: a thread started while another thread
// maps a library waits for the whole load (both need the loader's lock).
class WorkLane {
  public:
    explicit WorkLane(std::u16string name);
    // The channel's lanes live as long as the process; a lane that does go away (tests) finishes
    // the task it runs and drops the rest.
    ~WorkLane();
    WorkLane(const WorkLane&) = delete;
    WorkLane& operator=(const WorkLane&) = delete;

    void Enqueue(std::function<void()> task);
    // Starts the thread if it does not run yet. Any thread.
    void Start();

  private:
    void Run();
    void StartLocked();

    std::u16string m_name;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    bool m_stop = false;
    std::thread m_thread;
};

using ResultHandle = std::shared_ptr<engine::MethodResult>;
using Job = std::function<CallOutcome()>;

// Everything behind bridge/vpn: the transport, the lanes, the calls waiting for a running call of
// the same method, and the last configuration warnings of a successful start.
struct LaneContext {
    LaneContext(HelperTransport* transport, std::shared_ptr<PlatformThreadDispatcher> dispatcher);

    HelperTransport* transport;
    std::shared_ptr<PlatformThreadDispatcher> dispatcher;

    std::mutex pendingMutex;
    std::map<std::string, std::vector<ResultHandle>> pending;

    std::mutex warningsMutex;
    std::string lastWarnings;

    // Last, so that they stop before the state their tasks use goes away.
    WorkLane lanes[5];

    WorkLane& Lane(LaneId id) { return lanes[int(id) - 1]; }
    void StartLanes();
    std::string LastWarnings();
};

void Deliver(const CallOutcome& outcome, engine::MethodResult& result);
void SubmitCall(LaneContext& context, const RouteSpec& row, Job job,
                std::unique_ptr<engine::MethodResult> result);
bool JoinPendingCall(LaneContext& context, const std::string& method, const ResultHandle& result);
void CompleteCall(LaneContext& context, const std::string& method, const Job& job);
void RunJobAndDeliver(LaneContext& context, const Job& job, const ResultHandle& result);

}  // namespace runner::bridge
