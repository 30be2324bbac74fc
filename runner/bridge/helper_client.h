#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "runner/bridge/pipe_names.h"
#include "runner/bridge/pipe_reply.h"

namespace runner::bridge {

// One request line to the helper service and one reply line back, over its named pipe, bounded by
// time budgets and cancellable from another thread.

struct PipeRequest {
    std::string command;
    std::string line;  // the encoded request, without its line feed
};

struct Response {
    TransportKind kind = TransportKind::kConnectFailed;
    std::string line;  // only for kReplied
    ConnectFailure connectFailure = ConnectFailure::kNone;
    IdentityVerdict verdict = IdentityVerdict::kTrusted;
    uint32_t error = 0;
    std::string outcome = "ok";
};

struct CallBudgets {
    int32_t connectMs = 3000;
    int32_t firstWriteMs = 5000;
    int32_t callMs = 8000;
    // 160 s for "start", 8 s for every other command.
    static CallBudgets For(std::string_view command);
};

enum class CancelReason : int32_t { kNone = 0, kDeadline = 1, kShutdown = 2 };

// Cancellation shared by one round trip, its deadline guard, the call gate and the lane that runs
// it. The cancel action always runs outside the token's lock; Unregister waits for an action that
// is running, so the round trip may close its handle right after it.
class CancelToken {
  public:
    void Cancel(CancelReason reason);
    void Register(std::function<void()> action);
    void Unregister();
    void Renotify();
    bool IsCancelled() const;
    bool ShutdownRequested() const;
    int32_t ActionRuns() const;

  private:
    void RunOutside(std::function<void()> action, std::unique_lock<std::mutex>& lock);

    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    std::function<void()> m_action;
    CancelReason m_reason = CancelReason::kNone;
    bool m_shutdown = false;
    int32_t m_runs = 0;
    int32_t m_running = 0;
};

// Cancels the round trip's token when its budget passes, and repeats the cancel action at least
// every 250 ms for a cancelled round trip until it is stopped. All guards share one timer thread,
// so a round trip starts no thread of its own; once Stop returns the guard touches the token no
// more.
class DeadlineGuard {
  public:
    DeadlineGuard(std::shared_ptr<CancelToken> token, int32_t budgetMs);
    ~DeadlineGuard();
    DeadlineGuard(const DeadlineGuard&) = delete;
    DeadlineGuard& operator=(const DeadlineGuard&) = delete;

    void Stop();
    bool Fired() const { return m_fired.load(); }

  private:
    friend class GuardTimer;
    using TimePoint = std::chrono::steady_clock::time_point;

    // On the timer thread: cancels or renotifies as due, and answers the next wake.
    TimePoint Tick(TimePoint now);

    std::shared_ptr<CancelToken> m_token;
    TimePoint m_deadline;
    std::atomic<bool> m_fired{false};
    // Under the timer's lock.
    TimePoint m_wake;
    bool m_queued = false;
    bool m_stopped = false;
};

// A worker thread that runs queued jobs one at a time, each with its own cancel token.
class HelperLane {
  public:
    using Job = std::function<void(std::shared_ptr<CancelToken>)>;
    HelperLane();
    ~HelperLane();
    HelperLane(const HelperLane&) = delete;
    HelperLane& operator=(const HelperLane&) = delete;

    bool Submit(Job job);
    // Drops queued jobs, cancels the running one with kShutdown and joins the thread.
    void Shutdown();

  private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_queue;
    std::shared_ptr<CancelToken> m_running;
    bool m_stop = false;
    std::thread m_thread;
};

// Collects reply bytes until the first line feed.
class ReplyLineReader {
  public:
    enum State : int32_t { kReading = 0, kComplete = 1, kTooLarge = 2 };
    State Feed(const uint8_t* data, size_t size);
    State state() const { return m_state; }
    const std::string& line() const { return m_line; }

  private:
    std::string m_buffer;
    std::string m_line;
    size_t m_scanned = 0;
    State m_state = kReading;
};

inline constexpr size_t kMaxRequestBytes = 4194304;
inline constexpr uint32_t kPieceBytes = 1048576;
inline constexpr uint32_t kReadBufferBytes = 65536;

class HelperClient {
  public:
    using BudgetsFor = std::function<CallBudgets(std::string_view command)>;

    // `budgets` exists for tests that cannot wait minutes; the product uses CallBudgets::For.
    HelperClient(std::u16string pipeName, std::u16string serviceName,
                 BudgetsFor budgets = CallBudgets::For);
    ~HelperClient();

    // One round trip on the calling thread. Without a token, nobody else can cancel it.
    Response Call(const PipeRequest& request, std::shared_ptr<CancelToken> token = nullptr);
    // Queues a round trip on the control lane ("start", "stop") or the query lane; false when the
    // lane is stopping. The completion is not called when the job was cancelled for shutdown.
    bool CallAsync(PipeRequest request, std::function<void(Response)> completion);
    void Shutdown();

    const std::u16string& pipeName() const { return m_pipeName; }
    const std::u16string& serviceName() const { return m_serviceName; }

  private:
    std::u16string m_pipeName;
    std::u16string m_serviceName;
    BudgetsFor m_budgets;
    HelperLane m_control;
    HelperLane m_query;
};

}  // namespace runner::bridge
