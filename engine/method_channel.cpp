/*
 * Turns method calls into bytes for a BinaryMessenger and reply bytes back into an answer. On the
 * calling side InvokeMethod encodes the call, and DeliverReply feeds the decoded reply to the
 * caller's MethodResult. On the handling side the lambda in SetMethodCallHandler decodes the call
 * and hands the handler a ReplyResult, which encodes whichever answer comes first. An empty byte
 * vector travels as "not implemented".
 */
#include "engine/method_channel.h"

#include <utility>

#include "engine/standard_codec.h"

namespace engine {
namespace {

// The handler side's result: encodes the answer and sends it back through the messenger.
class ReplyResult final : public MethodResult {
  public:
    explicit ReplyResult(BinaryReply reply) : m_reply(std::move(reply)) {}
    // Error does nothing if an answer was already given. The call has to stand in this destructor:
    // here ErrorInternal still reaches this class and m_reply is still alive, which would no
    // longer hold in the base destructor.
    ~ReplyResult() override { Error(kNoReplyCode, "the call was dropped without an answer"); }

  protected:
    void SuccessInternal(const EncodableValue& result) override {
        m_reply(StandardMethodCodec::EncodeSuccessEnvelope(result));
    }
    void ErrorInternal(const std::string& code, const std::string& message,
                       const EncodableValue& details) override {
        m_reply(StandardMethodCodec::EncodeErrorEnvelope(code, message, details));
    }
    void NotImplementedInternal() override { m_reply({}); }

  private:
    BinaryReply m_reply;
};

void DeliverReply(MethodResult& result, const std::vector<uint8_t>& bytes) {
    // Emptiness must be tested before decoding, since DecodeEnvelope reports empty input as an
    // error. A success with a null value is not empty: it is the two bytes 0, 0.
    if (bytes.empty()) {
        result.NotImplemented();
        return;
    }
    auto decoded = StandardMethodCodec::DecodeEnvelope(bytes);
    if (!decoded.ok()) {
        result.Error(kMalformedReplyCode, decoded.error().message);
        return;
    }
    if (auto value = std::get_if<EncodableValue>(&decoded.value())) {
        result.Success(*value);
    } else {
        const auto& error = std::get<MethodError>(decoded.value());
        result.Error(error.code, error.message, error.details);
    }
}

}  // namespace

MethodChannel::MethodChannel(BinaryMessenger* messenger, std::string name)
    : m_messenger(messenger), m_name(std::move(name)) {}

void MethodChannel::InvokeMethod(const std::string& method, EncodableValue arguments,
                                 std::unique_ptr<MethodResult> result) {
    auto bytes = StandardMethodCodec::EncodeMethodCall(MethodCall(method, std::move(arguments)));
    BinaryReply reply;
    if (result) {
        // std::function needs a copyable callable; the result moves into a shared holder.
        std::shared_ptr<MethodResult> holder = std::move(result);
        reply = [holder](std::vector<uint8_t> answer) { DeliverReply(*holder, answer); };
    }
    m_messenger->Send(m_name, std::move(bytes), std::move(reply));
}

void MethodChannel::SetMethodCallHandler(MethodCallHandler handler) {
    if (!handler) {
        m_messenger->SetMessageHandler(m_name, nullptr);
        return;
    }
    m_messenger->SetMessageHandler(
        m_name, [handler = std::move(handler)](std::vector<uint8_t> message, BinaryReply reply) {
            // Made before decoding, so that a malformed call has something to answer through;
            // after that Error the destructor's own one is ignored.
            auto result = std::make_unique<ReplyResult>(std::move(reply));
            auto call = StandardMethodCodec::DecodeMethodCall(message);
            if (!call.ok()) {
                result->Error(kMalformedCallCode, call.error().message);
                return;
            }
            handler(call.value(), std::move(result));
        });
}

}  // namespace engine
