#pragma once

#include <string>
#include <utility>

#include "engine/encodable_value.h"

namespace engine {

// One call on a method channel: a method name and its arguments (null when none).
class MethodCall {
  public:
    MethodCall(std::string method, EncodableValue arguments = {})
        : m_method(std::move(method)), m_arguments(std::move(arguments)) {}

    const std::string& method_name() const { return m_method; }
    const EncodableValue& arguments() const { return m_arguments; }

    // A named argument of a map-shaped argument list; null when absent.
    const EncodableValue* Argument(const std::string& key) const { return m_arguments.Find(key); }

  private:
    std::string m_method;
    EncodableValue m_arguments;
};

}  // namespace engine
