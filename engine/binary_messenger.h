#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace engine {

// Answers one message. An empty reply means that nobody handled it ("not implemented").
// Callable from any thread and copyable; only the first answer counts, and a message whose
// every copy of the reply is dropped unanswered receives the empty reply.
using BinaryReply = std::function<void(std::vector<uint8_t> reply)>;

using BinaryMessageHandler = std::function<void(std::vector<uint8_t> message, BinaryReply reply)>;

// One end of the byte pipe between the app and the runner. Messages are delivered to the
// handler registered for the channel name at the other end, on the platform thread, never
// synchronously inside Send.
class BinaryMessenger {
  public:
    virtual ~BinaryMessenger() = default;

    // `reply` may be empty when the sender does not want an answer. Platform thread only.
    virtual void Send(const std::string& channel, std::vector<uint8_t> message,
                      BinaryReply reply = nullptr) = 0;

    // Replaces the channel's handler; an empty handler removes it. Platform thread only.
    virtual void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

}  // namespace engine
