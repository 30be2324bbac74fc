/*
 * Runs bridge calls on worker threads and carries their answers back to the platform thread.
 * SubmitCall answers an inline call at once and queues other jobs on the lane their route names.
 * The lane's thread runs the job, and PlatformThreadDispatcher::Post queues the outcome until
 * DrainDeliveries hands it out on the platform thread. Routes with joinInFlight share one run
 * through the pending map in LaneContext. The dispatcher, each lane and the pending map have their
 * own mutex, and jobs and deliveries run with none of them held.
 */
#include "runner/bridge/work_lanes.h"

#include "platform/message_window.h"
#include "runner/log.h"
#include "runner/text_util.h"

namespace runner::bridge {

namespace {

// Wakes the platform thread through its task runner; that cannot fail.
class TaskRunnerWaker final : public PlatformWaker {
  public:
    TaskRunnerWaker(engine::PlatformTaskRunner* runner,
                    std::weak_ptr<PlatformThreadDispatcher> dispatcher)
        : m_runner(runner), m_dispatcher(std::move(dispatcher)) {}
    uint32_t Wake() override {
        m_runner->PostTask([dispatcher = m_dispatcher] {
            if (auto d = dispatcher.lock()) d->DrainDeliveries();
        });
        return 0;
    }
    bool Alive() const override { return true; }

  private:
    engine::PlatformTaskRunner* m_runner;
    // Weak because the dispatcher owns this waker: a shared pointer would close a cycle and
    // neither would be freed. A posted task that runs after the dispatcher is gone does nothing.
    std::weak_ptr<PlatformThreadDispatcher> m_dispatcher;
};

class MessageWindowWaker final : public PlatformWaker {
  public:
    explicit MessageWindowWaker(std::unique_ptr<platform::message_window::MessageWindow> window)
        : m_window(std::move(window)) {}
    uint32_t Wake() override { return m_window->Post(); }
    bool Alive() const override { return m_window->Alive(); }

  private:
    std::unique_ptr<platform::message_window::MessageWindow> m_window;
};

}  // namespace

// --- PlatformThreadDispatcher ------------------------------------------------------------------

std::shared_ptr<PlatformThreadDispatcher> PlatformThreadDispatcher::OverTaskRunner(
    engine::PlatformTaskRunner* runner) {
    auto dispatcher = std::shared_ptr<PlatformThreadDispatcher>(new PlatformThreadDispatcher());
    dispatcher->m_waker = std::make_unique<TaskRunnerWaker>(runner, dispatcher);
    return dispatcher;
}

std::shared_ptr<PlatformThreadDispatcher> PlatformThreadDispatcher::OverMessageWindow() {
    auto dispatcher = std::shared_ptr<PlatformThreadDispatcher>(new PlatformThreadDispatcher());
    // The dispatcher owns the window through its waker, so the window's callback must not own the
    // dispatcher in turn.
    std::weak_ptr<PlatformThreadDispatcher> weak = dispatcher;
    uint32_t error = 0;
    auto window = platform::message_window::Create(
        [weak] {
            if (auto d = weak.lock()) d->DrainDeliveries();
        },
        &error);
    if (!window) {
        ChannelLogLine(Utf8ToWide("★建不出隐藏窗口(错误码 " + std::to_string(error) +
                                  "),异步结果没法回到平台线程"));
        return nullptr;
    }
    dispatcher->m_waker = std::make_unique<MessageWindowWaker>(std::move(window));
    return dispatcher;
}

std::shared_ptr<PlatformThreadDispatcher> PlatformThreadDispatcher::WithWaker(
    std::unique_ptr<PlatformWaker> waker) {
    auto dispatcher = std::shared_ptr<PlatformThreadDispatcher>(new PlatformThreadDispatcher());
    dispatcher->m_waker = std::move(waker);
    return dispatcher;
}

void PlatformThreadDispatcher::Post(std::function<void()> delivery) {
    {
        std::lock_guard lock(m_mutex);
        m_deliveries.push_back(std::move(delivery));
    }
    // Wakes only after the delivery is queued; in the reverse order the drain could find an empty
    // queue and leave the delivery waiting.
    uint32_t error = m_waker->Wake();
    if (error == 0) return;
    size_t queued;
    if (m_waker->Alive()) {
        {
            std::lock_guard lock(m_mutex);
            queued = m_deliveries.size();
        }
        ChannelLogLine(Utf8ToWide("★这次没能叫醒平台线程(错误码 " + std::to_string(error) + ")," +
                                  std::to_string(queued) +
                                  " 个待答复的调用先留在队里,等下一次成功时一起答复"));
        // Nobody else may post again soon: try the wake-up once more shortly.
        Retry();
        return;
    }
    // Swapped out under the lock but destroyed after it is released, together with the result
    // handles the callbacks hold.
    std::vector<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        dropped.swap(m_deliveries);
    }
    ChannelLogLine(Utf8ToWide("★回不到平台线程(窗口已经没了,多半正在退出),丢弃 " +
                              std::to_string(dropped.size()) + " 个待答复的调用"));
}

void PlatformThreadDispatcher::Retry() {
    // At most one retry sleeps at a time; later failures rely on it, since its wake-up covers the
    // whole queue.
    if (m_retrying.exchange(true)) return;
    std::thread([self = shared_from_this()] {
        std::this_thread::sleep_for(kRetryDelay);
        // Cleared before the wake-up, or the Retry call below would return at its first line and
        // the retries would end.
        self->m_retrying = false;
        bool waiting;
        {
            std::lock_guard lock(self->m_mutex);
            waiting = !self->m_deliveries.empty();
        }
        if (waiting && self->m_waker->Wake() != 0 && self->m_waker->Alive()) self->Retry();
    }).detach();
}

void PlatformThreadDispatcher::DrainDeliveries() {
    std::vector<std::function<void()>> deliveries;
    {
        std::lock_guard lock(m_mutex);
        // Taking the whole batch lets deliveries run unlocked, so one may post again; what it adds
        // waits for the next drain. If three posts are drained by the first wake-up, the other two
        // find nothing to do.
        deliveries.swap(m_deliveries);
    }
    for (auto& delivery : deliveries) delivery();
}

// --- WorkLane ----------------------------------------------------------------------------------

WorkLane::WorkLane(std::u16string name) : m_name(std::move(name)) {}

WorkLane::~WorkLane() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock so that it cannot fall between the worker's check of the condition
        // and its sleep; the notification would be lost and join would wait forever.
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void WorkLane::Enqueue(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        StartLocked();
        m_queue.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void WorkLane::Start() {
    std::lock_guard lock(m_mutex);
    StartLocked();
}

void WorkLane::StartLocked() {
    // joinable() serves as the started flag. Callers hold m_mutex, or two of them could both start
    // a thread.
    if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
}

void WorkLane::Run() {
    ChannelLogLine(u"工作队列 " + m_name + u" 已就绪");
    while (true) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            // Tested before the queue is read, so a stopping lane leaves its remaining tasks
            // unrun.
            if (m_stop) return;
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Runs unlocked so that others can enqueue meanwhile. A task must not let an exception
        // out: that would terminate the process.
        task();
    }
}

// --- LaneContext and calls ---------------------------------------------------------------------

LaneContext::LaneContext(HelperTransport* transport_,
                         std::shared_ptr<PlatformThreadDispatcher> dispatcher_)
    : transport(transport_),
      dispatcher(std::move(dispatcher_)),
      lanes{WorkLane(u"long"), WorkLane(u"short"), WorkLane(u"file"), WorkLane(u"urltest"),
            WorkLane(u"fastmode")} {}

void LaneContext::StartLanes() {
    for (WorkLane& lane : lanes) lane.Start();
}

std::string LaneContext::LastWarnings() {
    std::lock_guard lock(warningsMutex);
    return lastWarnings;
}

void Deliver(const CallOutcome& outcome, engine::MethodResult& result) {
    if (outcome.isError) {
        result.Error(outcome.code, outcome.message);
    } else {
        result.Success(outcome.value);
    }
}

// True means the caller is the first for this method and must queue the job; false means its
// result was added to a run already pending. The key is the method name alone, so a joining call
// gets the first call's outcome and its own job is dropped.
bool JoinPendingCall(LaneContext& context, const std::string& method, const ResultHandle& result) {
    std::lock_guard lock(context.pendingMutex);
    auto it = context.pending.find(method);
    if (it == context.pending.end()) {
        context.pending.emplace(method, std::vector<ResultHandle>{result});
        return true;
    }
    it->second.push_back(result);
    return false;
}

void CompleteCall(LaneContext& context, const std::string& method, const Job& job) {
    // The job runs before the waiting list is taken, so calls that arrive while it runs are
    // answered too. Three overlapping calls give one run and three replies; a call after the erase
    // starts a new run.
    CallOutcome outcome = job();
    std::vector<ResultHandle> waiting;
    {
        std::lock_guard lock(context.pendingMutex);
        auto it = context.pending.find(method);
        if (it != context.pending.end()) {
            waiting = std::move(it->second);
            context.pending.erase(it);
        }
    }
    context.dispatcher->Post([outcome = std::move(outcome), waiting = std::move(waiting)] {
        for (const auto& handle : waiting) Deliver(outcome, *handle);
    });
}

void RunJobAndDeliver(LaneContext& context, const Job& job, const ResultHandle& result) {
    CallOutcome outcome = job();
    context.dispatcher->Post([outcome = std::move(outcome), result] { Deliver(outcome, *result); });
}

void SubmitCall(LaneContext& context, const RouteSpec& row, Job job,
                std::unique_ptr<engine::MethodResult> result) {
    if (row.lane == LaneId::kInline) {
        Deliver(job(), *result);
        return;
    }
    // Shared because std::function needs copyable captures and a unique_ptr is not copyable.
    ResultHandle handle = std::move(result);
    WorkLane& lane = context.Lane(row.lane);
    if (row.joinInFlight) {
        std::string method = row.name;
        if (JoinPendingCall(context, method, handle)) {
            lane.Enqueue(
                [&context, method, job = std::move(job)] { CompleteCall(context, method, job); });
        }
        return;
    }
    lane.Enqueue(
        [&context, job = std::move(job), handle] { RunJobAndDeliver(context, job, handle); });
}

}  // namespace runner::bridge
