#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/encodable_value.h"
#include "engine/method_call.h"

namespace engine {

// Why a byte sequence could not be decoded, and where.
struct DecodeError {
    std::string message;
    size_t offset = 0;
};

// A decoded value or the reason there is none. Malformed input never throws.
template <class T>
class Decoded {
  public:
    Decoded(T value) : m_state(std::move(value)) {}
    Decoded(DecodeError error) : m_state(std::move(error)) {}

    bool ok() const { return m_state.index() == 0; }
    const T& value() const& { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    const DecodeError& error() const { return std::get<1>(m_state); }

  private:
    std::variant<T, DecodeError> m_state;
};

// The reply a method call received: a value, or an error with code, message and details.
struct MethodError {
    std::string code;
    std::string message;
    EncodableValue details;
};
using MethodReply = std::variant<EncodableValue, MethodError>;

// The standard message codec: type tag, little-endian numbers, compact sizes, typed lists
// aligned to their element size from the start of the message.
class StandardMessageCodec {
  public:
    // Containers and texts above 4 GiB cannot be framed; encoding one throws std::length_error.
    static std::vector<uint8_t> EncodeMessage(const EncodableValue& value);
    // The whole input must be exactly one value.
    static Decoded<EncodableValue> DecodeMessage(std::span<const uint8_t> bytes);
};

// The standard method codec: a call is the method name and its arguments; a reply is an
// envelope, 0 and a value for success, 1 and code, message and details for an error. An empty
// reply means "not implemented" and is handled by the channel, not here.
class StandardMethodCodec {
  public:
    static std::vector<uint8_t> EncodeMethodCall(const MethodCall& call);
    static Decoded<MethodCall> DecodeMethodCall(std::span<const uint8_t> bytes);

    static std::vector<uint8_t> EncodeSuccessEnvelope(const EncodableValue& result);
    static std::vector<uint8_t> EncodeErrorEnvelope(const std::string& code,
                                                    const std::string& message,
                                                    const EncodableValue& details);
    static Decoded<MethodReply> DecodeEnvelope(std::span<const uint8_t> bytes);
};

}  // namespace engine
