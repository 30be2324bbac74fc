#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/binary_messenger.h"
#include "engine/method_call.h"
#include "engine/method_result.h"

namespace engine {

using MethodCallHandler =
    std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;

// Error code of a call whose handler let its result go without answering.
inline constexpr char kNoReplyCode[] = "no_reply";
// Error code of a call whose bytes the handler side could not read.
inline constexpr char kMalformedCallCode[] = "malformed_call";
// Error code of a reply whose bytes the codec could not read.
inline constexpr char kMalformedReplyCode[] = "malformed_reply";

// Method calls over a named channel with the standard method codec. Every call is answered
// exactly once: a handler's result that is dropped unanswered answers the "no_reply" error, a
// channel without a handler answers "not implemented", and a call whose bytes cannot be decoded
// answers the "malformed_call" error.
class MethodChannel {
  public:
    MethodChannel(BinaryMessenger* messenger, std::string name);

    const std::string& name() const { return m_name; }

    // `result` may be null when the caller does not need the answer.
    void InvokeMethod(const std::string& method, EncodableValue arguments = {},
                      std::unique_ptr<MethodResult> result = nullptr);

    // An empty handler removes the channel's handler.
    void SetMethodCallHandler(MethodCallHandler handler);

  private:
    BinaryMessenger* m_messenger;
    std::string m_name;
};

}  // namespace engine
