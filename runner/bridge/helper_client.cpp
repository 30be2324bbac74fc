/*
 * Carries one request line to a named-pipe service and reads one reply line back, within time
 * budgets. CallAsync queues the work on one of two lanes, whose worker threads make a token per
 * job and pass it to Call. Call connects, checks the server process, writes and reads on its own
 * thread, while a DeadlineGuard on a shared timer thread cancels the pipe's I/O through the token
 * once the budget passes. Locks are taken lane before token, and cancel actions run with the token
 * unlocked.
 */
#include "runner/bridge/helper_client.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/named_pipe.h"

namespace runner::bridge {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kErrorBrokenPipe = 109;
constexpr uint32_t kErrorMoreData = 234;
constexpr uint32_t kErrorOperationAborted = 995;
constexpr auto kGuardSlice = std::chrono::milliseconds(250);
constexpr size_t kMaxBufferedReply = 8388608;

int32_t ElapsedMs(Clock::time_point since) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
    return int32_t(std::clamp<int64_t>(ms, 0, INT32_MAX));
}

void Classify(Response& response) {
    if (response.kind == TransportKind::kReplied) {
        response.outcome = "ok";
        return;
    }
    response.outcome =
        ClassifyOutcome(response.kind, {}, response.connectFailure, response.verdict).name;
}

}  // namespace

CallBudgets CallBudgets::For(std::string_view command) {
    return {3000, 5000, command == "start" ? 160000 : 8000};
}

// --- CancelToken -------------------------------------------------------------------------------

void CancelToken::RunOutside(std::function<void()> action, std::unique_lock<std::mutex>& lock) {
    // Counted as running before the lock is released, so Unregister cannot miss it. The action is
    // a copy, so replacing m_action meanwhile does not disturb it. The lock is held on entry and
    // again on return.
    ++m_running;
    lock.unlock();
    action();
    lock.lock();
    if (--m_running == 0) m_idle.notify_all();
}

void CancelToken::Cancel(CancelReason reason) {
    if (reason == CancelReason::kNone) return;
    std::unique_lock lock(m_mutex);
    // The first reason stays, but a shutdown is noted even after a deadline, because CallAsync
    // must then skip the completion.
    if (m_reason == CancelReason::kNone) m_reason = reason;
    if (reason == CancelReason::kShutdown) m_shutdown = true;
    // Runs the action at most once from here; repeats are left to Renotify. With no action
    // registered yet, m_runs stays 0 and Register makes up for it.
    if (m_runs == 0 && m_action) {
        ++m_runs;
        RunOutside(m_action, lock);
    }
}

void CancelToken::Register(std::function<void()> action) {
    std::unique_lock lock(m_mutex);
    std::function<void()> now;
    // A cancel that came before this call had nothing to run, so the action runs now instead of
    // being lost.
    if (m_reason != CancelReason::kNone && m_runs == 0 && action) {
        now = action;
        ++m_runs;
    }
    m_action = std::move(action);
    if (now) RunOutside(std::move(now), lock);
}

void CancelToken::Unregister() {
    std::unique_lock lock(m_mutex);
    m_action = nullptr;
    // An action a canceller copied may still be running: wait for it, so the caller can close
    // the handle that action uses.
    m_idle.wait(lock, [this] { return m_running == 0; });
}

void CancelToken::Renotify() {
    std::unique_lock lock(m_mutex);
    if (m_reason == CancelReason::kNone || !m_action) return;
    // Runs again however often it ran before: an earlier run may have fallen between two pipe
    // calls, when there was no I/O to cancel.
    ++m_runs;
    RunOutside(m_action, lock);
}

bool CancelToken::IsCancelled() const {
    std::lock_guard lock(m_mutex);
    return m_reason != CancelReason::kNone;
}

bool CancelToken::ShutdownRequested() const {
    std::lock_guard lock(m_mutex);
    return m_shutdown;
}

int32_t CancelToken::ActionRuns() const {
    std::lock_guard lock(m_mutex);
    return m_runs;
}

// --- DeadlineGuard -----------------------------------------------------------------------------

// The one thread that wakes the guards of all round trips, each at its own time.
class GuardTimer {
  public:
    static GuardTimer& Instance() {
        // Never destroyed: a round trip may still be guarded while the process exits.
        static GuardTimer* timer = new GuardTimer;
        return *timer;
    }

    void Add(DeadlineGuard* guard, Clock::time_point wake) {
        std::lock_guard lock(m_mutex);
        Queue(guard, wake);
    }

    // Afterwards the guard is neither queued nor being ticked.
    void Remove(DeadlineGuard* guard) {
        std::unique_lock lock(m_mutex);
        // A guard being ticked is not in the queue, so this flag is what keeps Run from queueing
        // it again.
        guard->m_stopped = true;
        if (guard->m_queued) {
            // The set is ordered by wake time and then pointer, so the entry is found only with
            // the time it was queued under.
            m_queue.erase({guard->m_wake, guard});
            guard->m_queued = false;
        }
        m_idle.wait(lock, [&] { return m_ticking != guard; });
    }

  private:
    GuardTimer() {
        std::thread([this] { Run(); }).detach();
    }

    void Queue(DeadlineGuard* guard, Clock::time_point wake) {
        guard->m_wake = wake;
        guard->m_queued = true;
        m_queue.emplace(wake, guard);
        // The thread sleeps until its earliest wake, so only an earlier one needs to wake it: a
        // round trip of a few microseconds rarely does.
        if (wake < m_sleepUntil) {
            m_sleepUntil = wake;
            m_wake.notify_one();
        }
    }

    void Run() {
        std::unique_lock lock(m_mutex);
        while (true) {
            if (m_queue.empty()) {
                m_sleepUntil = Clock::time_point::max();
                m_wake.wait(lock);
                continue;
            }
            const auto [wake, guard] = *m_queue.begin();
            const auto now = Clock::now();
            if (wake > now) {
                m_sleepUntil = wake;
                m_wake.wait_until(lock, wake);
                continue;
            }
            m_queue.erase(m_queue.begin());
            guard->m_queued = false;
            m_ticking = guard;
            // A cancel action may be slow, so the tick runs unlocked and other round trips can
            // still add and remove guards. m_ticking keeps this guard alive: Remove, and with it
            // the destructor, waits until it is cleared.
            lock.unlock();
            const auto next = guard->Tick(now);
            lock.lock();
            m_ticking = nullptr;
            if (!guard->m_stopped) Queue(guard, next);
            m_idle.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::set<std::pair<Clock::time_point, DeadlineGuard*>> m_queue;
    DeadlineGuard* m_ticking = nullptr;
    Clock::time_point m_sleepUntil = Clock::time_point::max();
};

DeadlineGuard::DeadlineGuard(std::shared_ptr<CancelToken> token, int32_t budgetMs)
    : m_token(std::move(token)) {
    const auto start = Clock::now();
    m_deadline = start + std::chrono::milliseconds(budgetMs);
    // Added last, since the timer thread may tick the guard at once. A budget of 100 ms first
    // ticks at 100 ms, one of 8000 ms at 250.
    GuardTimer::Instance().Add(this, std::min(m_deadline, start + kGuardSlice));
}

DeadlineGuard::~DeadlineGuard() {
    Stop();
}

void DeadlineGuard::Stop() {
    GuardTimer::Instance().Remove(this);
}

// The first tick past the deadline cancels and later ones repeat the action; before it, only a
// token cancelled by someone else, such as a closing lane, is renotified. The next wake is taken
// from a fresh clock reading, so a slow action does not leave overdue ticks behind.
DeadlineGuard::TimePoint DeadlineGuard::Tick(TimePoint now) {
    if (now >= m_deadline) {
        if (!m_fired.exchange(true)) {
            m_token->Cancel(CancelReason::kDeadline);
        } else {
            m_token->Renotify();
        }
        return Clock::now() + kGuardSlice;
    }
    if (m_token->IsCancelled()) m_token->Renotify();
    // With a budget of 8000 ms and a tick at 7900, the next wake is 8000 and not 8150.
    return std::min(m_deadline, Clock::now() + kGuardSlice);
}

// --- HelperLane --------------------------------------------------------------------------------

HelperLane::HelperLane() : m_thread([this] { Run(); }) {}

HelperLane::~HelperLane() {
    Shutdown();
}

bool HelperLane::Submit(Job job) {
    if (!job) return false;
    {
        std::lock_guard lock(m_mutex);
        if (m_stop) return false;
        m_queue.push_back(std::move(job));
    }
    m_wake.notify_one();
    return true;
}

void HelperLane::Shutdown() {
    // A job that shuts down its own lane would join its own thread, so it is refused before m_stop
    // is set.
    if (std::this_thread::get_id() == m_thread.get_id()) {
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    }
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        // Without this the join could last as long as the running job's budget, 160 s for "start".
        if (m_running) m_running->Cancel(CancelReason::kShutdown);  // lane before token
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void HelperLane::Run() {
    std::unique_lock lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_stop) {
            m_queue.clear();
            return;
        }
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        auto token = std::make_shared<CancelToken>();
        lock.lock();
        // A shutdown during the unlocked moment found no m_running to cancel, so the new token
        // gets the reason here. The job still runs, but Call then writes nothing.
        if (m_stop) token->Cancel(CancelReason::kShutdown);
        m_running = token;
        lock.unlock();
        job(token);
        lock.lock();
        m_running.reset();
    }
}

// --- ReplyLineReader ---------------------------------------------------------------------------

ReplyLineReader::State ReplyLineReader::Feed(const uint8_t* data, size_t size) {
    if (m_state != kReading) return m_state;
    m_buffer.append(reinterpret_cast<const char*>(data), size);
    // Resumes where the last search ended, so a long reply in many pieces is not scanned again
    // from its start.
    size_t newline = m_buffer.find('\n', m_scanned);
    if (newline != std::string::npos) {
        size_t length = newline;
        // Accepts both endings: "ok\r\n" and "ok\n" give "ok". Bytes after the line feed are
        // dropped.
        if (length > 0 && m_buffer[length - 1] == '\r') --length;
        m_line.assign(m_buffer, 0, length);
        m_state = kComplete;
        std::string().swap(m_buffer);
        return m_state;
    }
    m_scanned = m_buffer.size();
    // The line feed is looked for first, so a line that ends in this piece is accepted whatever
    // its length.
    if (m_buffer.size() > kMaxBufferedReply) {
        m_state = kTooLarge;
        std::string().swap(m_buffer);
    }
    return m_state;
}

// --- HelperClient ------------------------------------------------------------------------------

HelperClient::HelperClient(std::u16string pipeName, std::u16string serviceName, BudgetsFor budgets)
    : m_pipeName(std::move(pipeName)),
      m_serviceName(std::move(serviceName)),
      m_budgets(std::move(budgets)) {}

HelperClient::~HelperClient() {
    Shutdown();
}

void HelperClient::Shutdown() {
    m_control.Shutdown();
    m_query.Shutdown();
}

bool HelperClient::CallAsync(PipeRequest request, std::function<void(Response)> completion) {
    // A slow "start" or "stop" holds up only its own lane, so queries still get through.
    HelperLane& lane =
        request.command == "start" || request.command == "stop" ? m_control : m_query;
    return lane.Submit([this, request = std::move(request),
                        completion = std::move(completion)](std::shared_ptr<CancelToken> token) {
        Response response = Call(request, token);
        // Runs on the lane's thread: the next job waits for it, and calling Shutdown from it
        // throws.
        if (!token->ShutdownRequested() && completion) completion(std::move(response));
    });
}

Response HelperClient::Call(const PipeRequest& request, std::shared_ptr<CancelToken> token) {
    if (!token) token = std::make_shared<CancelToken>();
    Response response;
    const CallBudgets budgets = m_budgets(request.command);
    // The line feed counts too: 4194303 bytes just fit, 4194304 do not.
    if (request.line.size() + 1 > kMaxRequestBytes) {
        response.kind = TransportKind::kRequestTooLarge;
        Classify(response);
        return response;
    }

    // The service's own facts are gathered before the pipe is opened, so that the request follows
    // the connection at once: a server that goes back to sleep between the two has to be woken
    // once more, the dearest step of a round trip on a loaded machine. The process serving the
    // pipe is still identified on the open pipe before a byte is written, and facts gathered
    // before a wait for a busy pipe are gathered again.
    const auto start = Clock::now();
    ServerIdentity identity = QueryServiceIdentity(m_serviceName);

    // Open, waiting within the connect budget while every instance is busy.
    std::unique_ptr<platform::named_pipe::Pipe> pipe;
    bool waited = false;
    for (int32_t attempt = 1;; ++attempt) {
        auto opened = platform::named_pipe::Open(m_pipeName);
        ConnectDecision decision = DecideConnectStep(
            {opened.pipe != nullptr, opened.error, ElapsedMs(start), attempt}, budgets.connectMs);
        if (decision.action == ConnectDecision::kProceed) {
            pipe = std::move(opened.pipe);
            break;
        }
        if (decision.action == ConnectDecision::kGiveUp) {
            response.kind = TransportKind::kConnectFailed;
            response.connectFailure = decision.failure;
            response.error = opened.error;
            Classify(response);
            return response;
        }
        // A wait reserves no pipe instance, and another client may take it first, so the result is
        // ignored and the next Open decides.
        platform::named_pipe::WaitAvailable(m_pipeName, uint32_t(decision.waitMs));
        waited = true;
    }

    // Nothing is written to a process that is not the helper service itself.
    if (waited) identity = QueryServiceIdentity(m_serviceName);
    ReadPipeServer(*pipe, identity);
    const IdentityVerdict verdict = JudgeServerIdentity(identity);
    if (verdict != IdentityVerdict::kTrusted) {
        response.kind = TransportKind::kIdentityFailed;
        response.verdict = verdict;
        Classify(response);
        return response;
    }
    const int32_t elapsed = ElapsedMs(start);
    // A budget of 0 or less turns this check off; with 5000, an elapsed 5000 ms still writes and
    // 5001 does not.
    if (budgets.firstWriteMs > 0 && elapsed > 0 && elapsed > budgets.firstWriteMs) {
        response.kind = TransportKind::kFirstWriteTooSlow;
        Classify(response);
        return response;
    }

    const std::string line = request.line + '\n';
    // The call budget starts here and covers writing and reading, not connecting. If the guard
    // cancels before the action is registered, Register runs it at once.
    auto guard = std::make_unique<DeadlineGuard>(token, budgets.callMs);
    platform::named_pipe::Pipe* raw = pipe.get();
    token->Register([raw] { raw->CancelIo(); });

    uint32_t error = 0;
    bool written = false;
    ReplyLineReader reader;
    // An action that has already run had no I/O to stop, so a blocking write must not begin after
    // it.
    if (token->IsCancelled()) {
        error = kErrorOperationAborted;
    } else {
        const auto* data = reinterpret_cast<const uint8_t*>(line.data());
        size_t offset = 0;
        while (offset < line.size()) {
            uint32_t piece = uint32_t(std::min<size_t>(line.size() - offset, kPieceBytes));
            uint32_t done = 0;
            error = pipe->Write(data + offset, piece, done);
            if (error != 0) break;
            // Success without progress would repeat this loop for ever, so it counts as a broken
            // pipe.
            if (done == 0) {
                error = kErrorBrokenPipe;
                break;
            }
            offset += done;
        }
        written = offset == line.size() && error == 0;
        if (written) {
            if (token->IsCancelled()) {
                error = kErrorOperationAborted;
            } else {
                // Not zeroed: every byte used was read into it first.
                const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kReadBufferBytes);
                while (true) {
                    uint32_t got = 0;
                    uint32_t result = pipe->Read(buffer.get(), kReadBufferBytes, got);
                    // A message longer than the buffer reports more data, but the bytes already
                    // read still count; the next read brings more of it.
                    if (result != 0 && !(result == kErrorMoreData && got > 0)) {
                        error = result;
                        break;
                    }
                    if (result == 0 && got == 0) {
                        error = kErrorBrokenPipe;
                        break;
                    }
                    if (reader.Feed(buffer.get(), got) != ReplyLineReader::kReading) break;
                    // Checked only after feeding, so a reply that is complete is kept even if the
                    // cancel came with it.
                    if (token->IsCancelled()) {
                        error = kErrorOperationAborted;
                        break;
                    }
                }
            }
        }
    }

    // The order matters. Stop ends the timer's ticks and makes Fired final, Unregister waits for
    // an action still running, and only then may the pipe go, since the action holds a bare
    // pointer to it.
    guard->Stop();
    const bool fired = guard->Fired();
    guard.reset();
    token->Unregister();
    pipe.reset();
    response.error = error;

    if (reader.state() == ReplyLineReader::kComplete) {
        response.kind = TransportKind::kReplied;
        response.line = reader.line();
    } else if (reader.state() == ReplyLineReader::kTooLarge) {
        response.kind = TransportKind::kReplyTooLarge;
    } else if (fired || error == kErrorOperationAborted) {
        // A shutdown also arrives here as an aborted call; CallAsync tells it apart by the token.
        response.kind = TransportKind::kTimedOut;
    } else if (written) {
        // The whole request went out, so the service may have acted on it.
        response.kind = TransportKind::kNoReplyLine;
    } else {
        response.kind = TransportKind::kWriteFailed;
    }
    Classify(response);
    return response;
}

}  // namespace runner::bridge
