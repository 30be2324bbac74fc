#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runner/bridge/helper_client.h"
#include "runner/bridge/helper_health.h"
#include "runner/bridge/pipe_reply.h"

namespace runner::bridge {

struct HelperCallResult {
    CallClass cls = CallClass::kUnreachable;
    HelperReply reply;    // only for kReplied
    std::string code;     // "ok" for kReplied
    std::string message;  // empty for kReplied
};

// The runner's one way to reach the helper service.
class HelperTransport {
  public:
    virtual ~HelperTransport() = default;
    // Synchronous on the calling thread; any number may run at once.
    virtual HelperCallResult Call(const std::string& command, const std::string& config,
                                  const std::string& arg) = 0;
};

// Refuses new calls once the runner quits, and cancels the calls inside it.
class CallGate {
  public:
    bool Enter(const std::shared_ptr<CancelToken>& token);
    void Leave(const std::shared_ptr<CancelToken>& token);
    void Close();
    bool closed() const;

  private:
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<CancelToken>> m_tokens;
    bool m_closed = false;
};

// The request line for the pipe without its line feed; nothing when the request is refused.
std::optional<std::string> EncodeForPipe(const std::string& command, const std::string& config,
                                         const std::string& arg, std::string* error = nullptr);

class HelperTransportAdapter : public HelperTransport {
  public:
    HelperTransportAdapter(std::u16string pipeName, std::u16string serviceName,
                           HelperClient::BudgetsFor budgets = CallBudgets::For);

    HelperCallResult Call(const std::string& command, const std::string& config,
                          const std::string& arg) override;
    // Queues "stop" on the client's control lane for the tray; true when queued.
    bool StopAsync();
    // Closes the gate, then shuts the client's lanes down; a second call finds nothing to do.
    void Shutdown();

    const std::u16string& serviceName() const { return m_serviceName; }
    // Fresh probes since the last decoded reply (diagnostics and tests).
    int32_t probeAttempts() const { return m_probeAttempts.load(); }
    HelperClient& client() { return m_client; }
    CallGate& gate() { return m_gate; }

  private:
    friend bool ProbeHelperHealth(HelperTransportAdapter&, bool, HelperDecision*);
    friend VersionProbe ProbeHelperVersion(HelperTransportAdapter&);

    using MonoClock = std::chrono::steady_clock;

    void NoteProtocolVersion(const HelperReply& reply);
    // Remembers `text` in `slot` and answers whether it changed; under the state mutex.
    bool Remember(std::optional<std::string>& slot, const std::string& text);

    std::u16string m_serviceName;
    HelperClient m_client;
    std::atomic<int32_t> m_startsInFlight{0};
    CallGate m_gate;

    std::atomic<int32_t> m_probeAttempts{0};
    std::mutex m_probeMutex;
    std::mutex m_stateMutex;
    bool m_cacheValid = false;
    MonoClock::time_point m_cacheTime;
    HelperDecision m_cachedDecision;
    std::optional<std::string> m_lastProbeLine;
    std::optional<std::string> m_lastProtocolKey;
    std::optional<std::string> m_lastFailureKey;
};

}  // namespace runner::bridge
