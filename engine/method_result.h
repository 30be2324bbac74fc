/*
 * Carries the answer to a method call from whoever handles it to the code that consumes it, and
 * lets just the first answer through. The public answering methods compete for one atomic flag,
 * and the winner calls the matching protected hook that a subclass fills in. MethodResultFunctions
 * fills the hooks with plain functions, so a caller needs no subclass of its own.
 */
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "engine/encodable_value.h"

namespace engine {

// The answer to one method call. Exactly one of Success, Error or NotImplemented takes effect;
// later calls are ignored. Safe to answer from any thread.
class MethodResult {
  public:
    virtual ~MethodResult() = default;
    MethodResult() = default;
    MethodResult(const MethodResult&) = delete;
    MethodResult& operator=(const MethodResult&) = delete;

    void Success(const EncodableValue& result = {}) {
        // exchange returns the old value, so of several threads just one sees false and goes on.
        // The flag is set before the hook runs: an answer given from inside the hook is ignored,
        // and answered() may be true while the hook is still at work.
        if (!m_answered.exchange(true)) SuccessInternal(result);
    }
    void Error(const std::string& code, const std::string& message = {},
               const EncodableValue& details = {}) {
        if (!m_answered.exchange(true)) ErrorInternal(code, message, details);
    }
    void NotImplemented() {
        if (!m_answered.exchange(true)) NotImplementedInternal();
    }
    bool answered() const { return m_answered.load(); }

  protected:
    virtual void SuccessInternal(const EncodableValue& result) = 0;
    virtual void ErrorInternal(const std::string& code, const std::string& message,
                               const EncodableValue& details) = 0;
    virtual void NotImplementedInternal() = 0;

  private:
    std::atomic<bool> m_answered{false};
};

// A result that forwards each kind of answer to a function; missing functions ignore it.
class MethodResultFunctions : public MethodResult {
  public:
    using SuccessFn = std::function<void(const EncodableValue&)>;
    using ErrorFn =
        std::function<void(const std::string&, const std::string&, const EncodableValue&)>;
    using NotImplementedFn = std::function<void()>;

    MethodResultFunctions(SuccessFn on_success, ErrorFn on_error, NotImplementedFn on_missing)
        : m_success(std::move(on_success)),
          m_error(std::move(on_error)),
          m_missing(std::move(on_missing)) {}

  protected:
    void SuccessInternal(const EncodableValue& result) override {
        // A missing function still uses up the answer: the flag is set by then, and a later Error
        // is dropped as well.
        if (m_success) m_success(result);
    }
    void ErrorInternal(const std::string& code, const std::string& message,
                       const EncodableValue& details) override {
        if (m_error) m_error(code, message, details);
    }
    void NotImplementedInternal() override {
        if (m_missing) m_missing();
    }

  private:
    SuccessFn m_success;
    ErrorFn m_error;
    NotImplementedFn m_missing;
};

}  // namespace engine
