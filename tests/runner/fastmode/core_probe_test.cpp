/*
 * Follows a core start from the first probe to the decision about another attempt. SocksProbe
 * turns the bytes a port answers into a ProbeResult, ObserveCoreStart combines that with the
 * process, its output tail and the listener's owner, ClassifyCoreStart names the outcome, and
 * DecideCoreRetry says whether to try again and what to change. The first tests feed these steps
 * with tables and scripted objects; the CoreStart tests run a live core process whose faults are
 * set in its configuration. Those share the fixture's state, so a core has to be stopped before
 * the next one starts in it.
 */
#include "runner/fastmode/core_probe.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/sockets.h"
#include "stand_in.h"

namespace {

using runner::fastmode::ClassifyCoreStart;
using runner::fastmode::CoreStartOutcome;
using runner::fastmode::CoreStartOutcomeName;
using runner::fastmode::ProbeResult;
using runner::fastmode::ProbeResultName;
using stand_in::json;

// A loopback server that answers every connection with the same bytes once the greeting has
// arrived, then closes; on a port of its own unless told one.
class ScriptedServer {
  public:
    // With at = 0 the system picks a free port, which is why port is read back only after the
    // bind. A failed bind does not throw but leaves bound false, for the caller to check. The
    // thread starts last, when the listener and the answer it uses are in place.
    explicit ScriptedServer(std::string answer, int at = 0) : m_answer(std::move(answer)) {
        platform::sockets::Startup();
        m_listener = platform::sockets::Tcp();
        bound = m_listener->Bind("127.0.0.1", at) == 0 && m_listener->Listen(8) == 0;
        port = m_listener->LocalPort();
        m_thread = std::thread([this] { Serve(); });
    }
    // The flag has to be set before the join, since Serve leaves its loop only when it sees it.
    // Destroying a std::thread that is still joinable would end the program.
    ~ScriptedServer() {
        m_stop = true;
        m_thread.join();
    }
    int port = 0;
    bool bound = false;

  private:
    void Serve() {
        while (!m_stop) {
            // The short wait bounds how long an idle server takes to notice m_stop; a plain
            // blocking accept could hold the destructor forever.
            if (!m_listener->WaitReadable(20)) continue;
            auto client = m_listener->Accept();
            if (!client) continue;
            // A SOCKS5 greeting that offers one method is three bytes long: version, count,
            // method. TCP may deliver them in pieces, hence the loop. Reading them before closing
            // also matters because closing a socket with unread input can reset the connection and
            // lose the answer.
            char greeting[3];
            size_t got = 0;
            while (got < sizeof(greeting)) {
                const int64_t n = client->Receive(greeting + got, sizeof(greeting) - got);
                // The peer has closed or the read failed; the answer is still tried with whatever
                // has arrived.
                if (n <= 0) break;
                got += size_t(n);
            }
            if (!m_answer.empty()) client->Send(m_answer.data(), m_answer.size());
        }
    }

    std::string m_answer;
    std::unique_ptr<platform::sockets::Socket> m_listener;
    // Written by the destructor's thread and read by the serving thread, so it has to be atomic.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(CoreProbe, GreetingAnswers) {
    // Answers that contain a zero byte are built with an explicit length, because a plain literal
    // would end at that byte and turn a two-byte answer into a one-byte one. The second byte
    // decides once the first is 05; any answer shorter than two bytes counts as short.
    const std::pair<std::string, ProbeResult> cases[] = {
        {std::string("\x05\x00", 2), ProbeResult::kReady},
        {"\x05\x02", ProbeResult::kNeedsAuth},
        {"\x05\xFF", ProbeResult::kRejected},
        {std::string("\x04\x00", 2), ProbeResult::kNotSocks},
        {"", ProbeResult::kShort},  // accepts and closes
        {"\x05", ProbeResult::kShort},
    };
    for (const auto& [answer, expected] : cases) {
        ScriptedServer server(answer);
        EXPECT_EQ(ProbeResultName(runner::fastmode::SocksProbe(server.port)),
                  ProbeResultName(expected))
            << testing::PrintToString(answer);
    }
    // A refused connection gives the same result as one that closes early, so a probe alone cannot
    // tell a core that is still starting from a dead one.
    EXPECT_EQ(runner::fastmode::SocksProbe(stand_in::FreePort()), ProbeResult::kShort)
        << "nobody listening";
    EXPECT_EQ(ProbeResultName(static_cast<ProbeResult>(9)), "probe_short");
}

TEST(CoreProbe, Classification) {
    // Output lines in the core's wording for three failures: the stop channel could not be opened,
    // the port could not be bound, the configuration was refused.
    const std::string denied = "优雅停止通道开不起来: Global\\x", listen = "监听 127.0.0.1:1 失败",
                      rejected = "启动失败: 没有可用的 listen";
    using Owner = runner::fastmode::ListenerOwner;
    struct Case {
        ProbeResult probe;
        bool exited;
        std::string tail;
        CoreStartOutcome outcome;
        // The last two fields default to the harmless values, so a row names them only when they
        // decide its outcome.
        bool configReadable = true;
        Owner listener = Owner::process;
    } cases[] = {
        {ProbeResult::kReady, false, listen, CoreStartOutcome::kOk},
        // The answer came from a listener of another program, or of nobody we can tell.
        {ProbeResult::kReady, false, "", CoreStartOutcome::kListenerNotCore, true, Owner::other},
        {ProbeResult::kReady, false, "", CoreStartOutcome::kListenerNotCore, true, Owner::unknown},
        // Somebody answers on the port of a core that has ended: not the core.
        {ProbeResult::kReady, true, "", CoreStartOutcome::kExitedEarly},
        {ProbeResult::kReady, true, listen, CoreStartOutcome::kPortInUse},
        {ProbeResult::kNotSocks, true, listen, CoreStartOutcome::kPortTakenByOther},
        {ProbeResult::kNeedsAuth, false, "", CoreStartOutcome::kNeedsAuth},
        {ProbeResult::kRejected, false, listen, CoreStartOutcome::kProbeTimeout},
        {ProbeResult::kShort, false, "", CoreStartOutcome::kProbeTimeout},
        {ProbeResult::kShort, true, listen + "\n" + denied, CoreStartOutcome::kStopChannelDenied},
        {ProbeResult::kShort, true, rejected + "\n" + listen, CoreStartOutcome::kPortInUse},
        {ProbeResult::kShort, true, rejected, CoreStartOutcome::kConfigRejected},
        // It could not read the file: not a refusal of what the file says.
        {ProbeResult::kShort, true, rejected, CoreStartOutcome::kConfigUnreadable, false},
        {ProbeResult::kRejected, true, "panic", CoreStartOutcome::kExitedEarly},
    };
    // The rows also fix which sign wins. The tail counts only for a core that has exited: the bind
    // failure is ignored while it lives. Within the tail, a denied stop channel beats a failed
    // bind, and a failed bind beats a refused configuration. An answer that is not SOCKS beats the
    // tail, as it shows that somebody else holds the port.
    for (const Case& c : cases) {
        SCOPED_TRACE(ProbeResultName(c.probe) + (c.exited ? " exited " : " alive ") + c.tail);
        EXPECT_EQ(CoreStartOutcomeName(
                      ClassifyCoreStart({c.probe, c.exited, c.tail, c.configReadable, c.listener})),
                  CoreStartOutcomeName(c.outcome));
    }
    // A value outside the enumeration still gets a name, the one for an early exit.
    EXPECT_EQ(CoreStartOutcomeName(static_cast<CoreStartOutcome>(-1)), "core_exited_early");
}

TEST(CoreProbe, RetryDecisions) {
    // The attempt counts from 0, so 4 is the fifth and last. A probe timeout is retried only after
    // attempt 0. A denied stop channel is retried on the same port without the event, which makes
    // sense only if an event was used. Refused or unreadable configurations and a password demand
    // would fail the same way again, so they end at once.
    struct Case {
        CoreStartOutcome outcome;
        int32_t attempt;
        bool usedEvent;
        bool retry, nextPort, drop;
    } cases[] = {
        {CoreStartOutcome::kPortInUse, 0, true, true, true, false},
        {CoreStartOutcome::kPortTakenByOther, 3, false, true, true, false},
        {CoreStartOutcome::kListenerNotCore, 0, true, true, true, false},
        {CoreStartOutcome::kExitedEarly, 4, false, false, false, false},  // the fifth ends it
        {CoreStartOutcome::kProbeTimeout, 0, false, true, true, false},
        {CoreStartOutcome::kProbeTimeout, 1, false, false, false, false},
        {CoreStartOutcome::kStopChannelDenied, 0, true, true, false, true},
        {CoreStartOutcome::kStopChannelDenied, 1, false, false, false, false},
        {CoreStartOutcome::kStopChannelDenied, 4, true, false, false, false},
        {CoreStartOutcome::kConfigRejected, 0, true, false, false, false},
        {CoreStartOutcome::kConfigUnreadable, 0, true, false, false, false},
        {CoreStartOutcome::kNeedsAuth, 0, true, false, false, false},
        {CoreStartOutcome::kOk, 0, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CoreStartOutcomeName(c.outcome) + " attempt " + std::to_string(c.attempt));
        const auto decision = runner::fastmode::DecideCoreRetry(
            c.outcome, c.attempt, runner::fastmode::kMaxCoreAttempts, c.usedEvent);
        EXPECT_EQ(decision.retry, c.retry);
        EXPECT_EQ(decision.nextPort, c.nextPort);
        EXPECT_EQ(decision.dropStopEvent, c.drop);
        // The code is filled only when the decision is final; a retry leaves it empty.
        EXPECT_EQ(decision.code, c.retry ? "" : CoreStartOutcomeName(c.outcome));
    }
}

// The far side of the output: a core that has ended while its last words are still on their
// way (a busy machine, a full pipe).
class EndedProcess final : public platform::child_process::Process {
  public:
    uint32_t Resume() override { return 0; }
    bool Wait(int32_t) override { return true; }
    uint32_t Terminate(uint32_t) override { return 0; }
    uint32_t Id() const override { return 1; }
};

// Delivers one late line and then the end of output. The first Read sleeps 400 ms before it
// returns the bind failure, the next returns 0 for the end, and after Cancel it returns -1.
class LateOutput final : public platform::child_process::OutputReader {
  public:
    int64_t Read(uint8_t* buffer, size_t size) override {
        if (m_done || m_cancelled) return m_cancelled ? -1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        m_done = true;
        const std::string words = "监听 127.0.0.1:1 失败";
        std::copy_n(words.begin(), std::min(size, words.size()), buffer);
        return int64_t(words.size());
    }
    void Cancel() override { m_cancelled = true; }

  private:
    // Atomic because Cancel may be called from another thread than the one that sits in Read.
    std::atomic<bool> m_done{false}, m_cancelled{false};
};

// The exit is visible at once, but the line that explains it comes 400 ms later. A tail copied as
// soon as the exit is seen would be empty and give kExitedEarly instead of kPortInUse.
TEST(CoreProbe, AnEndedCoresTailIsTakenWhenItsOutputHasEnded) {
    runner::fastmode::CoreProcessState state;
    state.timings.probeIntervalMs = 10;
    state.process = std::make_unique<EndedProcess>();
    state.output = std::make_unique<LateOutput>();
    // The process and its output have to be in the state before the reader starts on them.
    ASSERT_EQ(runner::fastmode::StartCoreReader(state), 0u);
    const auto observation = runner::fastmode::ObserveCoreStart(state, stand_in::FreePort());
    EXPECT_TRUE(observation.exited);
    EXPECT_EQ(ClassifyCoreStart(observation), CoreStartOutcome::kPortInUse);
    runner::fastmode::StopCoreProcess(state, nullptr);
}

// A suite name of its own is needed because GoogleTest does not allow TEST and TEST_F in one
// suite, and CoreProbe uses TEST.
class CoreStart : public stand_in::Fixture {};

// The waiting loop against a live core on another port: a refusal keeps it probing until the
// budget is spent, and a ready answer counts only while the core lives.
TEST_F(CoreStart, ReadyCountsOnlyWhileTheCoreLives) {
    // This core runs but never opens its port, so any answer seen below comes from the scripted
    // server.
    const json silent = {{"listen", "127.0.0.1:" + std::to_string(stand_in::FreePort())},
                         {"stand_in", {{"noListen", true}}}};
    {
        SCOPED_TRACE("05 FF while the core lives");
        // A refusal does not end the loop, so this case always spends its whole budget; a small
        // one keeps the test short.
        state.timings.probeBudgetMs = 500;
        ScriptedServer refusing("\x05\xFF");
        ASSERT_TRUE(Start(CoreLaunch(silent)));
        const auto observation = runner::fastmode::ObserveCoreStart(state, refusing.port);
        EXPECT_EQ(observation.probeResult, ProbeResult::kRejected);
        EXPECT_FALSE(observation.exited);
        EXPECT_EQ(ClassifyCoreStart(observation), CoreStartOutcome::kProbeTimeout);
        runner::fastmode::StopCoreProcess(state, nullptr);
    }
    {
        SCOPED_TRACE("another program answers 05 00 after the core died");
        ScriptedServer foreign(std::string("\x05\x00", 2));
        json dying = silent;
        dying["stand_in"]["exit"] = {{"code", 1}};
        ASSERT_TRUE(Start(CoreLaunch(dying)));
        // Waiting for the death first makes the order certain: the ready answer can only be seen
        // after the core has ended.
        ASSERT_TRUE(state.process->Wait(10000));
        const auto observation = runner::fastmode::ObserveCoreStart(state, foreign.port);
        EXPECT_EQ(observation.probeResult, ProbeResult::kReady);
        EXPECT_TRUE(observation.exited);
        EXPECT_EQ(ClassifyCoreStart(observation), CoreStartOutcome::kExitedEarly);
    }
}

// Another program binds the core's port after the free-port test and before the core's own bind,
// and answers as SOCKS5 while the core still runs: not the core, whatever it answers.
TEST_F(CoreStart, ASquatterInTheStartWindowIsNotTheCore) {
    const int port = stand_in::FreePort();
    // The delay before the core's bind leaves 1.5 seconds in which the squatter can take the port.
    const json late = stand_in::WithControl(
        {{"listen", "127.0.0.1:" + std::to_string(port)}, {"stand_in", {{"listenDelayMs", 1500}}}});
    ASSERT_TRUE(Start(CoreLaunch(late)));
    ScriptedServer squatter(std::string("\x05\x00", 2), port);
    ASSERT_TRUE(squatter.bound) << "the core was first";
    const auto observation = runner::fastmode::ObserveCoreStart(state, port);
    const CoreStartOutcome outcome = ClassifyCoreStart(observation);
    // Where the system names the listener's owner it is another program's at once; where it
    // names none (Wine), the core never proves itself and ends on its failed bind.
    EXPECT_THAT(CoreStartOutcomeName(outcome),
                testing::AnyOf("port_listener_not_core", "core_port_in_use"));
    if (outcome == CoreStartOutcome::kListenerNotCore) {
        EXPECT_EQ(runner::fastmode::ProbeFactName(observation), "listener_other");
    }
    // Whichever of the two outcomes was seen, the retry must move to another port, since this one
    // stays taken.
    EXPECT_TRUE(
        runner::fastmode::DecideCoreRetry(outcome, 0, runner::fastmode::kMaxCoreAttempts, false)
            .nextPort);
}

// Where the system names no listener's owner, the core proves itself through its control
// endpoint: only an answer that tells the configuration's secret from another counts.
TEST_F(CoreStart, OnlyTheCoreItselfPassesTheControlCheck) {
    const json serving =
        stand_in::WithControl({{"listen", "127.0.0.1:" + std::to_string(stand_in::FreePort())}});
    ASSERT_TRUE(Start(CoreLaunch(serving)));
    // The core has to have reported its start before its control endpoint is asked, or the check
    // could fail merely for being early.
    ASSERT_TRUE(TailHas("started"));
    EXPECT_TRUE(runner::fastmode::CoreControlAnswers(state));
    // Copies of the pair that works: the loop overwrites the state's fields, and each case departs
    // from this pair in one respect.
    const std::string secret = state.controlSecret, address = state.controlAddress;
    // Gives the same 200 to a right and a wrong secret, so it cannot show that it knows the
    // configuration's secret and must not pass.
    ScriptedServer sayingYes("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    struct Case {
        const char* what;
        std::string address, secret;
    } cases[] = {
        {"another secret", address, "another"},
        {"no secret", address, ""},
        {"a server that says yes to anything", "127.0.0.1:" + std::to_string(sayingYes.port),
         secret},
        {"not a loopback address", "localhost" + address.substr(address.find(':')), secret},
        {"no endpoint", "", secret},
    };
    for (const Case& c : cases) {
        state.controlAddress = c.address;
        state.controlSecret = c.secret;
        EXPECT_FALSE(runner::fastmode::CoreControlAnswers(state)) << c.what;
    }
}

// Each of the core's failures, as it reports it, gives its outcome and the retry that follows.
TEST_F(CoreStart, EachFailureGivesItsOutcomeAndRetry) {
    // Holds its port for the whole test and closes without an answer. The probe therefore stays
    // short, and the outcome has to come from the core's own report of the failed bind.
    ScriptedServer busy("");  // a port in use
    struct Case {
        const char* what;
        json faults;
        bool portInUse;
        bool event;
        CoreStartOutcome outcome;
        bool retry, nextPort, drop;
    } cases[] = {
        {"serves", json::object(), false, false, CoreStartOutcome::kOk, false, false, false},
        // A long output before its last words: the tail is read once the output has ended.
        {"port in use",
         {{"outputBytes", 1 << 20}},
         true,
         false,
         CoreStartOutcome::kPortInUse,
         true,
         true,
         false},
        {"configuration refused",
         {{"noListen", true}, {"exit", {{"code", 1}, {"text", "启动失败: 配置不对"}}}},
         false,
         false,
         CoreStartOutcome::kConfigRejected,
         false,
         false,
         false},
        {"stop event refused",
         {{"event", "refuse"}},
         false,
         true,
         CoreStartOutcome::kStopChannelDenied,
         true,
         false,
         true},
        {"ends without a word",
         {{"noListen", true}, {"exit", {{"code", 1}}}},
         false,
         false,
         CoreStartOutcome::kExitedEarly,
         true,
         true,
         false},
        {"asks for a password",
         {{"greeting", "0502"}},
         false,
         false,
         CoreStartOutcome::kNeedsAuth,
         false,
         false,
         false},
        {"not SOCKS",
         {{"greeting", "0400"}},
         false,
         false,
         CoreStartOutcome::kPortTakenByOther,
         true,
         true,
         false},
        {"never listens",
         {{"noListen", true}},
         false,
         false,
         CoreStartOutcome::kProbeTimeout,
         true,
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int port = c.portInUse ? busy.port : stand_in::FreePort();
        std::string event;
        if (c.event) {
            event = stand_in::UniqueEventName();
            // The event is created before the start, and the same name goes into the launch so
            // that both sides mean one event.
            state.stopEvent = runner::fastmode::CreateStopEvent(event);
        }
        // Only the core that never listens spends its budget, so it gets 500 ms. The others get
        // 8000 ms, so that a slow machine does not turn their real outcome into a timeout.
        state.timings.probeBudgetMs = c.outcome == CoreStartOutcome::kProbeTimeout ? 500 : 8000;
        const json config = stand_in::WithControl(
            {{"listen", "127.0.0.1:" + std::to_string(port)}, {"stand_in", c.faults}});
        ASSERT_TRUE(Start(CoreLaunch(config, event)));
        const auto observation = runner::fastmode::ObserveCoreStart(state, port);
        const CoreStartOutcome outcome = ClassifyCoreStart(observation);
        // On a mismatch the last 200 bytes of output are printed; the size test keeps the
        // subtraction from wrapping below zero on a short tail.
        EXPECT_EQ(CoreStartOutcomeName(outcome), CoreStartOutcomeName(c.outcome))
            << observation.outputTail.substr(
                   observation.outputTail.size() > 200 ? observation.outputTail.size() - 200 : 0);
        const auto decision = runner::fastmode::DecideCoreRetry(
            outcome, 0, runner::fastmode::kMaxCoreAttempts, c.event);
        EXPECT_EQ(decision.retry, c.retry);
        EXPECT_EQ(decision.nextPort, c.nextPort);
        EXPECT_EQ(decision.dropStopEvent, c.drop);
        // Clears the process, output and stop event from the shared state before the next case
        // fills it again.
        runner::fastmode::StopCoreProcess(state, nullptr);
    }
}

}  // namespace
