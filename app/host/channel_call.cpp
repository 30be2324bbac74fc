/*
 * Turns the runner's callback-style calls into awaitable ones. callMethod awaits a CallAwaiter,
 * which starts the call as it suspends; the callback that arrives stores the reply, and the
 * resumed coroutine takes it as its result.
 */
#include "app/host/channel_call.h"

#include <coroutine>
#include <memory>

namespace {

int g_inFlight = 0;  // touched on the UI thread only

// Suspends until the runner answers. The messenger always answers on a later turn of the event
// loop, never inside InvokeMethod, so resuming from the reply is safe.
class CallAwaiter {
  public:
    CallAwaiter(engine::MethodChannel& channel, std::string method, engine::EncodableValue args)
        : m_channel(channel), m_method(std::move(method)), m_args(std::move(args)) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> waiter) {
        // The callbacks share ownership of the state, so they do not rely on the awaiter, which
        // lives in the waiting coroutine.
        auto state = m_state;
        state->waiter = waiter;
        ++g_inFlight;
        auto finish = [state](ChannelReply reply) {
            // Counted down before resuming, so the resumed code already sees this call as
            // answered.
            --g_inFlight;
            state->reply = std::move(reply);
            // The stored handle is emptied before the coroutine runs on, so the state never keeps
            // a handle that was already resumed.
            std::exchange(state->waiter, {}).resume();
        };
        m_channel.InvokeMethod(
            m_method, std::move(m_args),
            std::make_unique<engine::MethodResultFunctions>(
                [finish](const engine::EncodableValue& value) {
                    finish({ChannelReply::Kind::success, value, {}, {}, {}});
                },
                [finish](const std::string& code, const std::string& message,
                         const engine::EncodableValue& details) {
                    finish({ChannelReply::Kind::error, {}, code, message, details});
                },
                [finish] { finish({}); }));
    }

    ChannelReply await_resume() { return std::move(m_state->reply); }

  private:
    struct State {
        ChannelReply reply;
        std::coroutine_handle<> waiter;
    };
    engine::MethodChannel& m_channel;
    std::string m_method;
    engine::EncodableValue m_args;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

}  // namespace

int callsInFlight() {
    return g_inFlight;
}

QCoro::Task<ChannelReply> callMethod(engine::MethodChannel& channel, std::string method,
                                     engine::EncodableValue arguments) {
    co_return co_await CallAwaiter(channel, std::move(method), std::move(arguments));
}
