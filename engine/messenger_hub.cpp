#include "engine/messenger_hub.h"

#include <atomic>
#include <map>
#include <utility>

namespace engine {

struct MessengerHub::State {
    std::shared_ptr<PlatformTaskRunner> runner;
    // [0] handlers of the runner's end, [1] of the app's end. Touched on the platform thread only.
    std::map<std::string, BinaryMessageHandler> handlers[2];
};

namespace {

// The answer to one message, shared by every copy of its BinaryReply. Whichever comes first, a
// reply or the last copy going away, answers; the answer is posted to the platform thread. It
// holds the hub weakly: once the hub is gone, answers go nowhere and nothing is posted.
class PendingReply {
  public:
    PendingReply(std::weak_ptr<MessengerHub::State> hub, BinaryReply deliver)
        : m_hub(std::move(hub)), m_deliver(std::move(deliver)) {}
    ~PendingReply() { Answer({}); }

    void Answer(std::vector<uint8_t> bytes) {
        if (m_answered.exchange(true) || !m_deliver) return;
        auto hub = m_hub.lock();
        if (!hub) return;
        hub->runner->PostTask(
            [weak = m_hub, deliver = std::move(m_deliver), bytes = std::move(bytes)]() mutable {
                if (weak.lock()) deliver(std::move(bytes));
            });
    }

  private:
    std::weak_ptr<MessengerHub::State> m_hub;
    BinaryReply m_deliver;
    std::atomic<bool> m_answered{false};
};

}  // namespace

class MessengerHub::End : public BinaryMessenger {
  public:
    End(std::shared_ptr<State> state, int side) : m_state(std::move(state)), m_side(side) {}

    void Send(const std::string& channel, std::vector<uint8_t> message,
              BinaryReply reply) override {
        auto pending = std::make_shared<PendingReply>(m_state, std::move(reply));
        std::weak_ptr<State> weak = m_state;
        int target = 1 - m_side;
        m_state->runner->PostTask([weak, target, channel, message = std::move(message),
                                   pending = std::move(pending)]() mutable {
            auto state = weak.lock();
            if (!state) return;
            auto it = state->handlers[target].find(channel);
            if (it == state->handlers[target].end()) return;  // `pending` answers empty
            // Copy: the handler may replace itself while it runs.
            BinaryMessageHandler handler = it->second;
            handler(std::move(message),
                    [pending](std::vector<uint8_t> bytes) { pending->Answer(std::move(bytes)); });
        });
    }

    void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) override {
        if (handler) {
            m_state->handlers[m_side][channel] = std::move(handler);
        } else {
            m_state->handlers[m_side].erase(channel);
        }
    }

  private:
    std::shared_ptr<State> m_state;
    int m_side;
};

MessengerHub::MessengerHub(std::shared_ptr<PlatformTaskRunner> runner)
    : m_state(std::make_shared<State>()) {
    m_state->runner = std::move(runner);
    m_platform = std::make_unique<End>(m_state, 0);
    m_app = std::make_unique<End>(m_state, 1);
}

MessengerHub::~MessengerHub() = default;

BinaryMessenger& MessengerHub::PlatformEnd() {
    return *m_platform;
}
BinaryMessenger& MessengerHub::AppEnd() {
    return *m_app;
}

}  // namespace engine
