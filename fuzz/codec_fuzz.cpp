// The standard codec: messages, method calls and reply envelopes from the other side of a
// channel. Whatever decodes must encode again, and that encoding must be stable.

#include <span>
#include <stdexcept>
#include <vector>

#include "engine/standard_codec.h"
#include "fuzz_support.h"

using engine::StandardMessageCodec;
using engine::StandardMethodCodec;

namespace {

void messageRoundTrip(std::span<const uint8_t> bytes) {
    auto decoded = StandardMessageCodec::DecodeMessage(bytes);
    if (!decoded.ok()) {
        fuzz::require(decoded.error().offset <= bytes.size(), "an error offset lies in the input");
        return;
    }
    const std::vector<uint8_t> once = StandardMessageCodec::EncodeMessage(decoded.value());
    auto again = StandardMessageCodec::DecodeMessage(once);
    fuzz::require(again.ok(), "an encoded message decodes");
    fuzz::require(StandardMessageCodec::EncodeMessage(again.value()) == once,
                  "encoding a decoded message is stable");
}

void callRoundTrip(std::span<const uint8_t> bytes) {
    auto call = StandardMethodCodec::DecodeMethodCall(bytes);
    if (!call.ok()) return;
    const std::vector<uint8_t> once = StandardMethodCodec::EncodeMethodCall(call.value());
    auto again = StandardMethodCodec::DecodeMethodCall(once);
    fuzz::require(again.ok(), "an encoded call decodes");
    fuzz::require(again.value().method_name() == call.value().method_name(),
                  "a call keeps its method name");
    fuzz::require(StandardMethodCodec::EncodeMethodCall(again.value()) == once,
                  "encoding a decoded call is stable");
}

void envelopeRoundTrip(std::span<const uint8_t> bytes) {
    auto reply = StandardMethodCodec::DecodeEnvelope(bytes);
    if (!reply.ok()) return;
    std::vector<uint8_t> once;
    if (auto* value = std::get_if<engine::EncodableValue>(&reply.value())) {
        once = StandardMethodCodec::EncodeSuccessEnvelope(*value);
    } else {
        const auto& error = std::get<engine::MethodError>(reply.value());
        once = StandardMethodCodec::EncodeErrorEnvelope(error.code, error.message, error.details);
    }
    auto again = StandardMethodCodec::DecodeEnvelope(once);
    fuzz::require(again.ok(), "an encoded envelope decodes");
    fuzz::require(again.value().index() == reply.value().index(), "an envelope keeps its kind");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    messageRoundTrip(bytes);
    callRoundTrip(bytes);
    envelopeRoundTrip(bytes);
    return 0;
}
