/*
 * Carries a command to the helper and back: the request is encoded, its cancel token is registered
 * with the gate, the client makes the round trip, and the outcome becomes a result, a log line and
 * a tray update. A failed connection may add a health probe before the message is chosen.
 * Concurrent calls share the atomic counters, plus the probe cache flag and the last logged keys
 * under m_stateMutex. StopAsync takes the client's queued path instead and reports to the tray
 * alone.
 */
#include "runner/bridge/helper_transport.h"

#include <algorithm>

#include "runner/bridge/helper_messages.h"
#include "runner/bridge/pipe_request.h"
#include "runner/log.h"
#include "runner/text_util.h"
#include "runner/tray/tray_status.h"

namespace runner::bridge {

bool CallGate::Enter(const std::shared_ptr<CancelToken>& token) {
    if (!token) return false;
    // Checking m_closed and adding the token under one lock leaves no gap for Close: a token is
    // either refused here or already listed when Close cancels the list.
    std::lock_guard lock(m_mutex);
    if (m_closed) return false;
    m_tokens.push_back(token);
    return true;
}

void CallGate::Leave(const std::shared_ptr<CancelToken>& token) {
    std::lock_guard lock(m_mutex);
    auto it = std::find(m_tokens.begin(), m_tokens.end(), token);
    // A token that is not listed is ignored.
    if (it != m_tokens.end()) m_tokens.erase(it);
}

void CallGate::Close() {
    std::lock_guard lock(m_mutex);  // gate before token
    m_closed = true;
    // Cancel runs with the gate's mutex held, so it must not call back into the gate on this
    // thread: the mutex is not recursive. Tokens stay listed until their calls leave.
    for (auto& token : m_tokens) token->Cancel(CancelReason::kShutdown);
}

bool CallGate::closed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
}

std::optional<std::string> EncodeForPipe(const std::string& command, const std::string& config,
                                         const std::string& arg, std::string* error) {
    HelperRequest request{command, config, arg, kHelperProtocol};
    std::string line;
    if (EncodeRequest(request, &line, error) != EncodeResult::kOk) return std::nullopt;
    if (!line.empty() && line.back() == '\n') line.pop_back();  // the client adds it again
    return line;
}

// The service name is copied before it is moved into the client. This relies on m_serviceName
// being declared before m_client, since members are initialized in declaration order.
HelperTransportAdapter::HelperTransportAdapter(std::u16string pipeName, std::u16string serviceName,
                                               HelperClient::BudgetsFor budgets)
    : m_serviceName(serviceName),
      m_client(std::move(pipeName), std::move(serviceName), std::move(budgets)) {}

bool HelperTransportAdapter::Remember(std::optional<std::string>& slot, const std::string& text) {
    // An empty slot counts as changed, so the first text is reported. Only the latest text is
    // kept: A, A, B, A gives true, false, true, true.
    if (slot && *slot == text) return false;
    slot = text;
    return true;
}

HelperCallResult HelperTransportAdapter::Call(const std::string& command, const std::string& config,
                                              const std::string& arg) {
    HelperCallResult result;
    const bool isStart = command == "start";
    CallFailureFacts facts;
    facts.isStart = isStart;

    auto line = EncodeForPipe(command, config, arg);
    // This return comes before the start counter and the gate are touched, so there is nothing to
    // undo; the tray is not updated either.
    if (!line) {
        facts.encodeFailed = true;
        CallFailure failure = CallFailureMessage(facts);
        result.cls = failure.cls;
        result.code = failure.code;
        result.message = failure.message;
        LogLine(Utf8ToWide("★请求编码失败(这是我们自己的 bug),动词=" + command + " —— " +
                           result.message));
        return result;
    }

    if (isStart) ++m_startsInFlight;
    auto token = std::make_shared<CancelToken>();
    const bool entered = m_gate.Enter(token);
    Response response;
    if (entered) {
        // The token must leave the gate however the round trip ends.
        try {
            response = m_client.Call({command, *line}, token);
        } catch (...) {
            m_gate.Leave(token);
            if (isStart) --m_startsInFlight;
            throw;
        }
        m_gate.Leave(token);
    }
    // Lowered before the tray post below, so this call no longer counts as a start in flight
    // there, while starts on other threads still do.
    if (isStart) --m_startsInFlight;

    facts.gateRefused = !entered;
    if (entered) {
        facts.transport = response.kind;
        facts.connectFailure = response.connectFailure;
        facts.verdict = response.verdict;
    }
    HelperReply reply;
    if (entered && response.kind == TransportKind::kReplied) {
        facts.decoded = DecodeReply(response.line, &reply, nullptr) == DecodeResult::kOk;
    }
    // A busy pipe is not probed, so it keeps its own code and text. If the probe yields no
    // verdict, probed stays false and the decision is not read.
    if (entered && response.kind == TransportKind::kConnectFailed &&
        response.connectFailure != ConnectFailure::kBusy) {
        facts.probed = ProbeHelperHealth(*this, isStart, &facts.decision);
    }
    CallFailure failure = CallFailureMessage(facts);
    result.cls = failure.cls;
    result.code = failure.code;
    result.message = failure.message;

    std::string trayWord;
    if (facts.decoded) {
        result.reply = reply;
        // Any decoded reply, even a refusal, proves the helper can be reached, so the attempt
        // count and the cached verdict no longer apply.
        m_probeAttempts.exchange(0);
        {
            std::lock_guard lock(m_stateMutex);
            m_cacheValid = false;
        }
        NoteProtocolVersion(reply);
        trayWord = reply.status;
    } else {
        // The key joins code and system error, as in "helper_io/109", and leaves out the command:
        // a start and a stop failing alike in a row are logged once.
        const std::string key = result.code + "/" + std::to_string(response.error);
        bool changed;
        {
            std::lock_guard lock(m_stateMutex);
            changed = Remember(m_lastFailureKey, key);
        }
        if (changed) {
            LogLine(Utf8ToWide(
                "往返没成:动词=" + command + " 判定=" + result.code + " 原因=" + response.outcome +
                " 系统错误码=" + std::to_string(response.error) + " —— " + result.message));
        }
    }
    tray::PostHelperTrayStatus(trayWord, m_startsInFlight.load() > 0);
    return result;
}

void HelperTransportAdapter::NoteProtocolVersion(const HelperReply& reply) {
    // The transport arguments are fixed to a decoded reply from a trusted peer, leaving the
    // reply's ok, code and proto to decide the outcome.
    PipeOutcome outcome =
        ClassifyOutcome(TransportKind::kReplied, {true, reply.ok, reply.code, reply.proto},
                        ConnectFailure::kNone, IdentityVerdict::kTrusted);
    const bool mismatch = outcome.cls == OutcomeClass::kVersionMismatch;
    // A mismatch carries its number, so a change from proto 1 to 3 is logged again, while repeated
    // matches share one key.
    const std::string key = mismatch ? "proto_mismatch:" + std::to_string(reply.proto) : "proto_ok";
    bool changed;
    {
        std::lock_guard lock(m_stateMutex);
        changed = Remember(m_lastProtocolKey, key);
    }
    if (!changed) return;
    if (mismatch) {
        LogLine(
            Utf8ToWide("★小助手与 App 的协议版本对不上:它报 proto=" + std::to_string(reply.proto) +
                       ",我们是 2(该升级谁由探测那一步判,★不是重装)"));
    } else {
        LogLine(Utf8ToWide("小助手协议版本对得上(proto=" + std::to_string(reply.proto) + ")"));
    }
}

bool HelperTransportAdapter::StopAsync() {
    auto line = EncodeForPipe("stop", "", "");
    if (!line) return false;
    // The callback captures this, so the adapter must outlive it. A failed or unreadable reply
    // posts an empty status word.
    return m_client.CallAsync({"stop", *line}, [this](Response response) {
        HelperReply reply;
        bool decoded = response.kind == TransportKind::kReplied &&
                       DecodeReply(response.line, &reply, nullptr) == DecodeResult::kOk;
        tray::PostHelperTrayStatus(decoded ? reply.status : std::string(),
                                   m_startsInFlight.load() > 0);
    });
}

void HelperTransportAdapter::Shutdown() {
    // With the gate closed first, no further Call is admitted while the client shuts down, and
    // those already inside hold cancelled tokens.
    m_gate.Close();
    m_client.Shutdown();
}

}  // namespace runner::bridge
