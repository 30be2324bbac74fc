#include "runner/bridge/helper_client.h"

#include <gmock/gmock.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "platform/named_pipe.h"
#include "platform/service_query.h"
#include "runner/bridge/pipe_request.h"
#include "support/scoped_env.h"
#include "support/stand_in_helper.h"
#include "support/temp_dir.h"

using namespace runner::bridge;

extern char** environ;

// Failure messages name the numbers rather than dumping bytes (found by lookup in the types'
// own namespace).
namespace runner::bridge {
static void PrintTo(TransportKind kind, std::ostream* out) {
    *out << "TransportKind " << int(kind);
}
static void PrintTo(ConnectFailure failure, std::ostream* out) {
    *out << "ConnectFailure " << int(failure);
}
static void PrintTo(IdentityVerdict verdict, std::ostream* out) {
    *out << "IdentityVerdict " << int(verdict);
}
}  // namespace runner::bridge

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ElementsAre;

// The error these tests expect with every kTimedOut result, whether a deadline ran out or a token
// was cancelled.
constexpr uint32_t kAborted = 995;

// The fixture's client and the tests that open the pipe or look for its socket file share this
// name, so both sides mean the same pipe.
std::u16string PipeName() {
    std::u16string name;
    PipeNameForBrandW("Halvenor", &name, nullptr);
    return name;
}

std::u16string ServiceName() {
    std::u16string name;
    ServiceNameForBrandW("Halvenor", &name, nullptr);
    return name;
}

using stand_in::Command;
using stand_in::StandIn;

// Pastes the command into the JSON without escaping, so it must not contain quotes or backslashes.
// "status" gives {"cmd":"status","proto":2}, with no line feed at the end.
PipeRequest Request(const std::string& command) {
    return {command, R"({"cmd":")" + command + R"(","proto":2})"};
}

// Parameterised cases are named by their `name` field.
struct ByName {
    // A template, so one functor serves the reply, failure and identity cases. gtest needs the
    // returned names to be unique within a suite and made of letters, digits or underscores.
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case>& c) const {
        return c.param.name;
    }
};

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Each test has its own runtime folder, so its pipe and service record are private.
class HelperRoundTrip : public testing::Test {
  protected:
    void Start(const json& script = json::object()) {
        m_helper = std::make_unique<StandIn>(m_dir.path(), script);
        ASSERT_GT(m_helper->pid(), 0);
    }
    static json Script(const std::string& command, json entry) {
        return stand_in::Script(command, std::move(entry));
    }
    // The three budgets are milliseconds for connecting, for getting to the first write, and for
    // the call itself. The lambda ignores the command it is asked about, so "start" and "status"
    // get the same limits here; a test that wants the real ones passes CallBudgets::For.
    static HelperClient Client(CallBudgets budgets = {}) {
        return HelperClient(PipeName(), ServiceName(),
                            [budgets](std::string_view) { return budgets; });
    }
    // Dereferences a pointer that is null until Start has run.
    StandIn& helper() { return *m_helper; }

    TempDir m_dir;
    ScopedEnv m_runtime{u"XDG_RUNTIME_DIR", m_dir.u16()};
    std::unique_ptr<StandIn> m_helper;
};

// --- Replies ---------------------------------------------------------------------------------

struct ReplyCase {
    const char* name;
    const char* reply;
    const char* fault;
    // The exact text the client must hand back.
    const char* line;
};

void PrintTo(const ReplyCase& c, std::ostream* out) {
    *out << c.name;
}

// Inherits the fixture as well as the parameter interface, so one test body can use both Start and
// GetParam.
class HelperReplies : public HelperRoundTrip, public testing::WithParamInterface<ReplyCase> {};

// A reply counts as a success of the transport whatever it says: kind, error and outcome are the
// same for each case, and only the line differs.
TEST_P(HelperReplies, GivesTheFirstLineWithoutItsEnding) {
    Start(Script("status", Command(GetParam().reply, GetParam().fault)));
    Response response = Client().Call(Request("status"));
    EXPECT_EQ(response.kind, TransportKind::kReplied);
    EXPECT_EQ(response.line, GetParam().line);
    EXPECT_EQ(response.error, 0u);
    EXPECT_EQ(response.outcome, "ok");
}

// The edge cases are the last three. An empty line is still a reply, not a missing one; of two
// lines only {"first":1} is returned; and in "a\rb" the carriage return stays, because only one
// directly before the line feed belongs to the ending.
INSTANTIATE_TEST_SUITE_P(
    Lines, HelperReplies,
    testing::Values(
        ReplyCase{"Plain", R"({"ok":true,"proto":2})", "none", R"({"ok":true,"proto":2})"},
        ReplyCase{"Crlf", R"({"ok":true,"proto":2})", "crlf", R"({"ok":true,"proto":2})"},
        ReplyCase{"OneByteAtATime", R"({"ok":true,"status":"running"})", "chunked",
                  R"({"ok":true,"status":"running"})"},
        ReplyCase{"OnlyANewline", "", "none", ""},
        ReplyCase{"TwoLines", "{\"first\":1}\n{\"second\":2}", "none", R"({"first":1})"},
        ReplyCase{"InnerCarriageReturn", "a\rb", "none", "a\rb"}),
    ByName());

TEST_F(HelperRoundTrip, TheServiceReceivesTheEncodedLineAndAnswersIt) {
    Start();
    // Multi-byte characters, quotes and a backslash all need care in encoding. Comparing the log
    // with the encoded line shows that the transport passes the bytes on unchanged.
    HelperRequest request{"switchNode", "", "香港 \"01\" \\ x", 2};
    std::string line;
    ASSERT_EQ(EncodeRequest(request, &line, nullptr), EncodeResult::kOk);
    line.pop_back();  // the client adds the line feed itself

    HelperClient client = Client();
    Response response = client.Call({"switchNode", line});
    ASSERT_EQ(response.kind, TransportKind::kReplied);
    EXPECT_THAT(helper().Log(), ElementsAre(line));
    HelperReply reply;
    ASSERT_EQ(DecodeReply(response.line, &reply, nullptr), DecodeResult::kOk);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.proto, 2);
}

TEST_F(HelperRoundTrip, SendsARequestJustUnderFourMebibytes) {
    Start(Script("start", Command(R"({"ok":true,"proto":2})")));
    const std::string head = R"({"cmd":"start","config":")", tail = R"(","proto":2})";
    std::string line =
        head + std::string(kMaxRequestBytes - 1 - head.size() - tail.size(), 'c') + tail;
    ASSERT_EQ(line.size(), 4194303u);

    Response response = Client().Call({"start", line});
    EXPECT_EQ(response.kind, TransportKind::kReplied);
    std::vector<std::string> log = helper().Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].size(), line.size());
}

// One byte longer than the largest line accepted above: 4194304 bytes plus the line feed would
// exceed the limit. kNone as connect failure shows that no connection was tried.
TEST_F(HelperRoundTrip, RefusesFourMebibytesBeforeTouchingThePipe) {
    // No service at all: a too large request is refused before the connect step could fail.
    std::string line(kMaxRequestBytes, 'c');
    Response response = Client().Call({"start", line});
    EXPECT_EQ(response.kind, TransportKind::kRequestTooLarge);
    EXPECT_EQ(response.connectFailure, ConnectFailure::kNone);
    EXPECT_EQ(response.outcome, "request_too_large");
}

// --- Broken replies and deadlines ------------------------------------------------------------

struct FailureCase {
    const char* name;
    json entry;
    int32_t callMs;
    TransportKind kind;
    // Expected error number; it is 0 where the client itself rejects the reply and no system call
    // has failed.
    uint32_t error;
    const char* outcome;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class HelperFailures : public HelperRoundTrip, public testing::WithParamInterface<FailureCase> {};

// The line must be empty after every failure, so a caller cannot mistake part of a reply for a
// whole one.
TEST_P(HelperFailures, EndWithTheirKindErrorAndOutcome) {
    Start(Script("status", GetParam().entry));
    Response response = Client({3000, 5000, GetParam().callMs}).Call(Request("status"));
    EXPECT_EQ(response.kind, GetParam().kind);
    EXPECT_EQ(response.error, GetParam().error);
    EXPECT_EQ(response.outcome, GetParam().outcome);
    EXPECT_EQ(response.line, "");
}

// The third argument of Command is a delay in milliseconds. An answer due after 5000 ms against a
// 200 ms budget must end exactly like no answer at all, while a pipe closed early is reported as a
// missing line with its own error.
INSTANTIATE_TEST_SUITE_P(
    Replies, HelperFailures,
    testing::Values(FailureCase{"OverEightMebibytesWithoutNewline", Command("", "oversize"), 8000,
                                TransportKind::kReplyTooLarge, 0, "reply_too_large"},
                    FailureCase{"ClosedWithoutReply", Command("", "close"), 8000,
                                TransportKind::kNoReplyLine, 109, "helper_io"},
                    FailureCase{"AnswerAfterTheDeadline", Command(R"({"ok":true})", "none", 5000),
                                200, TransportKind::kTimedOut, kAborted, "helper_timeout"},
                    FailureCase{"NeverAnswers", Command("", "never_reply"), 200,
                                TransportKind::kTimedOut, kAborted, "helper_timeout"}),
    ByName());

// --- Connecting --------------------------------------------------------------------------------

TEST_F(HelperRoundTrip, NotRunningFailsAtOnce) {
    HelperClient client = Client({30000, 30000, 30000});
    // Runs once before any service has existed and once after one has stopped. Both use the same
    // client, so a failed connect must not leave anything behind that spoils a later call.
    auto check = [&] {
        const auto start = Clock::now();
        Response response = client.Call(Request("status"));
        EXPECT_EQ(response.kind, TransportKind::kConnectFailed);
        EXPECT_EQ(response.connectFailure, ConnectFailure::kNotRunning);
        EXPECT_EQ(response.error, 2u);
        EXPECT_EQ(response.outcome, "helper_not_running");
        EXPECT_LT(MsSince(start), 2000);  // no waiting within the 30 s connect budget
    };
    check();

    // A service that stopped takes its socket and record along.
    Start();
    // Proves that the service could be reached, so the second check really tests the effect of
    // stopping it.
    ASSERT_EQ(client.Call(Request("status")).kind, TransportKind::kReplied);
    helper().Stop();
    EXPECT_FALSE(std::filesystem::exists(platform::named_pipe::SocketPathForPipe(PipeName())));
    EXPECT_FALSE(
        std::filesystem::exists(platform::service_query::ServiceRecordPath(ServiceName())));
    check();
}

// With a backlog of 0 the one pending connection of `plug` takes the only free slot, until the
// stand-in starts accepting.
class HelperBusy : public HelperRoundTrip {
  protected:
    // Call this before the client under test connects. The plug's connection stays pending until
    // acceptDelayMs has passed, and a client that tries in the meantime finds the pipe busy.
    void Plug(int acceptDelayMs) {
        Start({{"backlog", 0}, {"acceptDelayMs", acceptDelayMs}});
        m_plug = platform::named_pipe::Open(PipeName()).pipe;
        ASSERT_NE(m_plug, nullptr);
    }
    std::unique_ptr<platform::named_pipe::Pipe> m_plug;
};

// The slot stays taken for 60 s, far beyond the 300 ms connect budget, so the client cannot get
// through. The clock starts after Plug, which keeps the helper's start-up time out of the
// measurement.
TEST_F(HelperBusy, GivesUpWhenTheConnectBudgetRunsOut) {
    Plug(60000);
    const auto start = Clock::now();
    Response response = Client({300, 5000, 8000}).Call(Request("status"));
    EXPECT_EQ(response.kind, TransportKind::kConnectFailed);
    EXPECT_EQ(response.connectFailure, ConnectFailure::kBusy);
    EXPECT_EQ(response.error, 231u);
    EXPECT_EQ(response.outcome, "helper_busy");
    EXPECT_GE(MsSince(start), 300);  // retried for the whole budget
}

// The slot is freed after about 300 ms, well inside the 5000 ms connect budget, so a busy pipe
// must be retried and not reported on the first attempt.
TEST_F(HelperBusy, ConnectsOnceAnInstanceIsFree) {
    Plug(300);
    Response response = Client({5000, 5000, 8000}).Call(Request("status"));
    EXPECT_EQ(response.kind, TransportKind::kReplied);
}

// The service's facts are gathered before the pipe is opened; after a wait they are gathered
// again, so the process that serves the pipe in the end is judged by the record of that moment.
TEST_F(HelperBusy, AServiceThatCameUpDuringTheWaitIsJudgedByItsNewRecord) {
    // Does by hand what Plug does, because the script needs a further key. The record first names
    // process 1; judged by that, the call would end as a pid mismatch, as in the AnotherProcess
    // case below.
    Start({{"backlog", 0}, {"acceptDelayMs", 300}, {"staleRecordPid", 1}});
    m_plug = platform::named_pipe::Open(PipeName()).pipe;
    ASSERT_NE(m_plug, nullptr);
    Response response = Client({5000, 5000, 8000}).Call(Request("status"));
    EXPECT_EQ(response.kind, TransportKind::kReplied) << response.outcome;
}

// The time spent waiting for a free slot counts against the first write budget: about 300 ms of
// waiting exceeds 100 ms, although the connect budget of 5000 ms still has room. The connection is
// then closed without a request.
TEST_F(HelperBusy, WaitingBeyondTheFirstWriteBudgetWritesNothing) {
    Plug(300);
    Response response = Client({5000, 100, 8000}).Call(Request("status"));
    EXPECT_EQ(response.kind, TransportKind::kFirstWriteTooSlow);
    EXPECT_EQ(response.outcome, "first_write_too_slow");
    EXPECT_THAT(helper().WaitForLog(1), ElementsAre("#eof 0"));
}

// --- Identity --------------------------------------------------------------------------------

struct IdentityCase {
    const char* name;
    json script;
    IdentityVerdict verdict;
    const char* outcome;
};

void PrintTo(const IdentityCase& c, std::ostream* out) {
    *out << c.name;
}

class HelperIdentity : public HelperRoundTrip, public testing::WithParamInterface<IdentityCase> {};

// The logged end of a connection with 0 bytes shows both halves of the rule: the client did
// connect, and it gave up on the identity before sending the request.
TEST_P(HelperIdentity, RefusedBeforeAnyByteIsWritten) {
    Start(GetParam().script);
    Response response = Client().Call(Request("status"));
    EXPECT_EQ(response.kind, TransportKind::kIdentityFailed);
    EXPECT_EQ(response.verdict, GetParam().verdict);
    EXPECT_EQ(response.outcome, GetParam().outcome);
    EXPECT_THAT(helper().WaitForLog(1), ElementsAre("#eof 0"));
}

// A pid of 0 also differs from the process behind the pipe, yet it must be reported as a stopped
// service and not as a mismatch. A missing record is a failure too, so an identity that cannot be
// established is refused.
INSTANTIATE_TEST_SUITE_P(Services, HelperIdentity,
                         testing::Values(IdentityCase{"AnotherProcess",
                                                      {{"pid", 1}},
                                                      IdentityVerdict::kPidMismatch,
                                                      "identity_pid_mismatch"},
                                         IdentityCase{"StoppedService",
                                                      {{"pid", 0}},
                                                      IdentityVerdict::kServiceStopped,
                                                      "identity_service_stopped"},
                                         IdentityCase{"LocalServiceAccount",
                                                      {{"account", "NT AUTHORITY\\LocalService"}},
                                                      IdentityVerdict::kWrongAccount,
                                                      "identity_account"},
                                         IdentityCase{"NoService",
                                                      {{"record", false}},
                                                      IdentityVerdict::kServiceStatusFailed,
                                                      "identity_query_failed"}),
                         ByName());

// --- Cancellation ----------------------------------------------------------------------------

TEST_F(HelperRoundTrip, TokenCancelledEarlyStillConnectsButWritesNothing) {
    Start();
    auto token = std::make_shared<CancelToken>();
    // Cancelled before Call sees the token. The call still reports kTimedOut, the same kind as for
    // a deadline, so the result alone does not tell a shutdown from a timeout.
    token->Cancel(CancelReason::kShutdown);
    Response response = Client().Call(Request("status"), token);
    EXPECT_EQ(response.kind, TransportKind::kTimedOut);
    EXPECT_EQ(response.error, kAborted);
    EXPECT_EQ(response.outcome, "helper_timeout");
    // An entry for a closed connection with 0 bytes can only appear if the client got as far as
    // connecting.
    EXPECT_THAT(helper().WaitForLog(1), ElementsAre("#eof 0"));
    // The action registered on the cancelled token ran at once and is gone afterwards.
    EXPECT_EQ(token->ActionRuns(), 1);
    token->Renotify();
    EXPECT_EQ(token->ActionRuns(), 1);
}

// A large "start" that the service never reads blocks in the write; the real 160 s budget.
TEST_F(HelperRoundTrip, BlockedWriteEndsOnShutdownOrDeadline) {
    Start(Script("start", Command("", "never_read")));
    // 3 << 20 is 3145728 bytes of filler: under the 4 MiB limit, so the request is not refused,
    // but too much for the pipe to take in while the other side does not read.
    const std::string line =
        R"({"cmd":"start","config":")" + std::string(3 << 20, 'c') + R"(","proto":2})";

    auto token = std::make_shared<CancelToken>();
    std::thread canceller([&] {
        helper().WaitForLog(1);
        token->Cancel(CancelReason::kShutdown);
    });
    const auto start = Clock::now();
    Response response = Client(CallBudgets::For("start")).Call({"start", line}, token);
    canceller.join();
    EXPECT_EQ(response.kind, TransportKind::kTimedOut);
    EXPECT_EQ(response.error, kAborted);
    // With a budget of 160 s, an end within 10 s can only come from the token.
    EXPECT_LT(MsSince(start), 10000);
    EXPECT_THAT(helper().Log(), ElementsAre("#unread start"));

    // The same blocked write without a token: now the 200 ms call budget has to end it, with the
    // same kind and error.
    response = Client({3000, 5000, 200}).Call({"start", line});
    EXPECT_EQ(response.kind, TransportKind::kTimedOut);
    EXPECT_EQ(response.error, kAborted);
}

// The reply is due after 30 s and the budget is 60 s, so a return within 10 s can be neither of
// them and must come from the cancellation.
TEST_F(HelperRoundTrip, CancelWhileWaitingForTheReply) {
    Start(Script("status", Command(R"({"ok":true})", "none", 30000)));
    auto token = std::make_shared<CancelToken>();
    std::thread canceller([&] {
        helper().WaitForLog(1);  // the request has arrived
        token->Cancel(CancelReason::kShutdown);
    });
    const auto start = Clock::now();
    Response response = Client({3000, 5000, 60000}).Call(Request("status"), token);
    canceller.join();
    EXPECT_EQ(response.kind, TransportKind::kTimedOut);
    EXPECT_EQ(response.error, kAborted);
    EXPECT_LT(MsSince(start), 10000);
}

// Cancellation racing the end of the round trip: every end is a reply or a timeout, and the
// action is unregistered when Call returns. An action run on a closed handle would show under
// TSan, or as a stray shutdown of a reused descriptor in the bystander's uncancelled calls.
TEST_F(HelperRoundTrip, CancellationRacingCompletion) {
    Start();
    HelperClient client = Client({3000, 5000, 8000});
    // Tells the bystander thread when to stop; it must be cleared before the join, or that thread
    // would loop forever.
    std::atomic<bool> racing{true};
    std::atomic<int> bystanderFailures{0};
    std::thread bystander([&] {
        while (racing) {
            // Shares the client but passes no token, so nothing here should ever cancel it. Any
            // result other than a reply means that another call's cancellation reached the wrong
            // connection.
            if (client.Call(Request("status")).kind != TransportKind::kReplied) ++bystanderFailures;
        }
    });
    // A fixed seed repeats the same sequence of delays in each run, although thread timing still
    // varies.
    std::mt19937 random(7);
    for (int i = 0; i < 200; ++i) {
        // Each round needs a new token, since the one before has been cancelled by the end of its
        // round.
        auto token = std::make_shared<CancelToken>();
        const int delayUs = int(random() % 1500);
        std::thread canceller([token, delayUs] {
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            // Delays range from 0 to 1499 microseconds and also choose the reason: 701 cancels for
            // shutdown, 700 for a deadline. Both must lead to the same results.
            token->Cancel(delayUs % 2 ? CancelReason::kShutdown : CancelReason::kDeadline);
        });
        Response response = client.Call(Request("status"), token);
        // Joining before the run count is read makes sure Cancel has finished and the count can no
        // longer change by itself.
        canceller.join();
        EXPECT_THAT(response.kind,
                    testing::AnyOf(TransportKind::kReplied, TransportKind::kTimedOut))
            << i;
        if (response.kind == TransportKind::kTimedOut) {
            EXPECT_EQ(response.error, kAborted) << i;
        }
        // If the action were still registered after Call, Renotify would run it again and raise
        // the count.
        const int32_t runs = token->ActionRuns();
        token->Renotify();
        EXPECT_EQ(token->ActionRuns(), runs) << i;
    }
    racing = false;
    bystander.join();
    EXPECT_EQ(bystanderFailures.load(), 0);
}

TEST_F(HelperRoundTrip, RoundTripsRunSideBySide) {
    Start(Script("status", Command(R"({"ok":true})", "none", 1000)));
    HelperClient client = Client();
    const auto start = Clock::now();
    std::vector<std::future<Response>> calls;
    for (int i = 0; i < 4; ++i) {
        // launch::async gives each call its own thread; with the default policy the calls could be
        // deferred until get() and run one by one. Each reply takes 1000 ms, so four overlapping
        // calls fit well under the 3000 ms limit.
        calls.push_back(
            std::async(std::launch::async, [&] { return client.Call(Request("status")); }));
    }
    for (auto& call : calls) EXPECT_EQ(call.get().kind, TransportKind::kReplied);
    EXPECT_LT(MsSince(start), 3000);  // one after another would take 4 s
}

// --- Lanes -----------------------------------------------------------------------------------

TEST_F(HelperRoundTrip, CallAsyncDeliversAndShutdownDropsWhatIsLeft) {
    // The 30 s answer keeps "start" running on the control lane, so "stop" stays queued behind it
    // while "status" travels on the query lane.
    Start(Script("start", Command(R"({"ok":true})", "none", 30000)));
    HelperClient client = Client();
    std::atomic<int> startCompletions{0}, stopCompletions{0};
    std::promise<Response> status;
    ASSERT_TRUE(client.CallAsync(Request("start"), [&](Response) { ++startCompletions; }));
    ASSERT_TRUE(client.CallAsync(Request("stop"), [&](Response) { ++stopCompletions; }));
    // The query lane does not wait behind the control lane's long "start".
    ASSERT_TRUE(
        client.CallAsync(Request("status"), [&](Response r) { status.set_value(std::move(r)); }));
    auto delivered = status.get_future();
    ASSERT_EQ(delivered.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(delivered.get().kind, TransportKind::kReplied);
    helper().WaitForLog(2);

    const auto start = Clock::now();
    client.Shutdown();
    EXPECT_LT(MsSince(start), 10000);
    EXPECT_EQ(startCompletions.load(), 0);  // running, cancelled for shutdown
    EXPECT_EQ(stopCompletions.load(), 0);   // queued, dropped

    bool called = false;
    // After Shutdown both lanes refuse work by returning false, and a refused request does not get
    // its completion called.
    EXPECT_FALSE(client.CallAsync(Request("status"), [&](Response) { called = true; }));
    EXPECT_FALSE(client.CallAsync(Request("stop"), [&](Response) { called = true; }));
    EXPECT_FALSE(called);
    // Synchronous calls keep working after the lanes are gone.
    EXPECT_EQ(client.Call(Request("status")).kind, TransportKind::kReplied);
}

// --- CancelToken, DeadlineGuard, HelperLane, ReplyLineReader ---------------------------------

TEST(CancelToken, RunsTheActionOnceAndAgainOnlyWhenRenotified) {
    // Renotify before a cancellation and a Cancel with kNone both leave the token as it was. After
    // a real Cancel the action has run once; repeating Cancel adds nothing, Renotify makes it 2,
    // and after Unregister neither has any effect.
    CancelToken token;
    int runs = 0;
    token.Register([&] { ++runs; });
    token.Renotify();
    token.Cancel(CancelReason::kNone);
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(token.IsCancelled());

    token.Cancel(CancelReason::kDeadline);
    token.Cancel(CancelReason::kDeadline);
    EXPECT_EQ(runs, 1);
    token.Renotify();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(token.ActionRuns(), 2);

    token.Unregister();
    token.Cancel(CancelReason::kShutdown);
    token.Renotify();
    EXPECT_EQ(runs, 2);
}

// A later shutdown must still be recorded on a token that a deadline has cancelled, and a later
// deadline must not erase a shutdown. The order of the two reasons therefore does not matter to
// code that asks ShutdownRequested.
TEST(CancelToken, ShutdownIsNotedEvenAfterAnotherReason) {
    CancelToken deadlineFirst;
    deadlineFirst.Cancel(CancelReason::kDeadline);
    EXPECT_FALSE(deadlineFirst.ShutdownRequested());
    deadlineFirst.Cancel(CancelReason::kShutdown);
    EXPECT_TRUE(deadlineFirst.ShutdownRequested());

    CancelToken shutdownFirst;
    shutdownFirst.Cancel(CancelReason::kShutdown);
    shutdownFirst.Cancel(CancelReason::kDeadline);
    EXPECT_TRUE(shutdownFirst.IsCancelled());
    EXPECT_TRUE(shutdownFirst.ShutdownRequested());
}

// Registering late must not miss the cancellation, so the action runs inside Register. A null
// action does not use up that one run: the count stays 0 and the first real action still gets it,
// while the next one has to wait for Renotify.
TEST(CancelToken, RegisterOnACancelledTokenRunsAtOnceButOnlyTheFirstTime) {
    CancelToken token;
    token.Cancel(CancelReason::kShutdown);
    token.Register(nullptr);
    EXPECT_EQ(token.ActionRuns(), 0);
    int first = 0, second = 0;
    token.Register([&] { ++first; });
    EXPECT_EQ(first, 1);
    token.Register([&] { ++second; });
    EXPECT_EQ(second, 0);  // an action already ran for this cancellation
    token.Renotify();
    EXPECT_EQ(second, 1);
}

// This guarantee lets a caller release what its action uses as soon as Unregister returns. The
// action is held on a promise; Unregister must still be blocked after 50 ms and may return only
// once the action has set finished.
TEST(CancelToken, UnregisterWaitsForARunningAction) {
    auto token = std::make_shared<CancelToken>();
    std::promise<void> started, release;
    std::atomic<bool> finished{false};
    token->Register([&] {
        started.set_value();
        release.get_future().wait();
        finished = true;
    });
    std::thread canceller([&] { token->Cancel(CancelReason::kShutdown); });
    // Without this wait Unregister could win the race and remove the action before it had begun.
    started.get_future().wait();
    auto unregistered = std::async(std::launch::async, [&] {
        token->Unregister();
        return finished.load();
    });
    EXPECT_EQ(unregistered.wait_for(50ms), std::future_status::timeout);
    release.set_value();
    EXPECT_TRUE(unregistered.get());
    canceller.join();
}

// After 50 ms the guard cancels the token, which is the first run, and then goes on renotifying,
// which gives the second. The loop polls for up to 5 s so that a slow machine does not fail the
// test.
TEST(DeadlineGuard, FiresAtTheBudgetAndRepeatsTheAction) {
    auto token = std::make_shared<CancelToken>();
    std::atomic<int> runs{0};
    token->Register([&] { ++runs; });
    {
        DeadlineGuard guard(token, 50);
        const auto deadline = Clock::now() + 5s;
        while (runs < 2 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(guard.Fired());
    }
    EXPECT_GE(runs.load(), 2);
    EXPECT_TRUE(token->IsCancelled());
    EXPECT_FALSE(token->ShutdownRequested());
    // Read after the guard's scope has closed; the count must hold still for 300 ms, so the
    // destructor has to end the repetition.
    const int after = runs;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(runs.load(), after);  // the guard's thread is gone
    token->Unregister();
}

// Cancel itself accounts for the first run, so the second must come from the guard. Fired stays
// false because the 60 s budget has not run out: it reports the guard's own deadline, not the
// token's state.
TEST(DeadlineGuard, RenotifiesATokenCancelledElsewhereWithoutFiring) {
    auto token = std::make_shared<CancelToken>();
    std::atomic<int> runs{0};
    token->Register([&] { ++runs; });
    DeadlineGuard guard(token, 60000);
    token->Cancel(CancelReason::kShutdown);
    const auto deadline = Clock::now() + 5s;
    while (runs < 2 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_GE(runs.load(), 2);
    EXPECT_FALSE(guard.Fired());
    guard.Stop();
    token->Unregister();
}

// An unused guard must leave the token uncancelled, since ending in time is the normal case.
TEST(DeadlineGuard, StoppedInTimeNeverCancels) {
    auto token = std::make_shared<CancelToken>();
    const auto start = Clock::now();
    { DeadlineGuard guard(token, 60000); }
    EXPECT_LT(MsSince(start), 5000);  // destruction does not wait for the budget
    EXPECT_FALSE(token->IsCancelled());
}

// The jobs share the vectors without a lock, which works because the lane runs them one after
// another and the test reads them only after Shutdown. Keeping the tokens in a vector keeps them
// alive, so different jobs cannot show the same address through reuse.
TEST(HelperLane, RunsJobsInOrderEachWithItsOwnToken) {
    HelperLane lane;
    std::vector<int> order;
    std::vector<std::shared_ptr<CancelToken>> tokens;
    std::promise<void> done;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(lane.Submit([&, i](std::shared_ptr<CancelToken> token) {
            order.push_back(i);
            tokens.push_back(token);
            if (i == 2) done.set_value();
        }));
    }
    EXPECT_FALSE(lane.Submit(nullptr));
    done.get_future().wait();
    lane.Shutdown();
    EXPECT_THAT(order, ElementsAre(0, 1, 2));
    EXPECT_NE(tokens[0], tokens[1]);
    EXPECT_NE(tokens[1], tokens[2]);
    // Shutdown cancels the job that is running, and this token's job had ended before.
    EXPECT_FALSE(tokens[0]->IsCancelled());
}

TEST(HelperLane, ShutdownCancelsTheRunningJobAndDropsTheQueue) {
    HelperLane lane;
    std::promise<void> running;
    std::atomic<bool> sawShutdown{false}, queuedRan{false};
    ASSERT_TRUE(lane.Submit([&](std::shared_ptr<CancelToken> token) {
        std::promise<void> cancelled;
        // Registered before the test thread is told that the job runs, so the shutdown finds an
        // action to call. The action refers to a local promise, hence the Unregister before the
        // job returns.
        token->Register([&] { cancelled.set_value(); });
        running.set_value();
        cancelled.get_future().wait();
        token->Unregister();
        sawShutdown = token->ShutdownRequested();
    }));
    ASSERT_TRUE(lane.Submit([&](std::shared_ptr<CancelToken>) { queuedRan = true; }));
    running.get_future().wait();
    lane.Shutdown();
    EXPECT_TRUE(sawShutdown);
    EXPECT_FALSE(queuedRan);
    EXPECT_FALSE(lane.Submit([](std::shared_ptr<CancelToken>) {}));
    lane.Shutdown();  // a second call finds nothing to join
}

// A lane cannot join its own thread. The attempt must raise the deadlock error instead of hanging,
// and must leave the lane in a state where the later Shutdown from the test thread still works.
TEST(HelperLane, ShutdownFromItsOwnThreadThrows) {
    HelperLane lane;
    std::promise<std::error_code> error;
    ASSERT_TRUE(lane.Submit([&](std::shared_ptr<CancelToken>) {
        try {
            lane.Shutdown();
            // Reached only if Shutdown returns normally; the empty code then fails the comparison
            // below instead of leaving the test waiting on the promise.
            error.set_value({});
        } catch (const std::system_error& e) {
            error.set_value(e.code());
        }
    }));
    EXPECT_EQ(error.get_future().get(), std::errc::resource_deadlock_would_occur);
    lane.Shutdown();
}

// Feeds each string as a separate read, so the tests control where the data is split. Pieces after
// the end of the line are fed too, and the result is the reader's final state.
std::pair<ReplyLineReader::State, std::string> ReadPieces(const std::vector<std::string>& pieces) {
    ReplyLineReader reader;
    for (const auto& piece : pieces)
        reader.Feed(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
    return {reader.state(), reader.line()};
}

// A carriage return is dropped even when the line feed comes in the next piece, but only one:
// "a\r\r\n" gives "a\r". Input after the first line feed changes nothing, and an unfinished line
// is reported as empty, not as partial text.
TEST(ReplyLineReader, JoinsPiecesUpToTheFirstNewline) {
    using R = ReplyLineReader;
    EXPECT_EQ(ReadPieces({"ab", "c", "\n"}), std::make_pair(R::kComplete, std::string("abc")));
    EXPECT_EQ(ReadPieces({"abc\r", "\n"}), std::make_pair(R::kComplete, std::string("abc")));
    EXPECT_EQ(ReadPieces({"a\r\r\n"}), std::make_pair(R::kComplete, std::string("a\r")));
    EXPECT_EQ(ReadPieces({"\r\n"}), std::make_pair(R::kComplete, std::string()));
    EXPECT_EQ(ReadPieces({"one\ntwo", "\n"}), std::make_pair(R::kComplete, std::string("one")));
    EXPECT_EQ(ReadPieces({"one", "\ntwo\n", "three\n"}),
              std::make_pair(R::kComplete, std::string("one")));
    EXPECT_EQ(ReadPieces({"no end\r"}), std::make_pair(R::kReading, std::string()));
    EXPECT_EQ(ReadPieces({}), std::make_pair(R::kReading, std::string()));
}

// Exactly 8388608 bytes without a line feed are still allowed, and a line feed then completes a
// line of that length. One further byte makes 8388609 and tips the reader into kTooLarge, which is
// final: the line feed that follows cannot complete the line.
TEST(ReplyLineReader, CapsOnlyTheBytesBufferedWithoutANewline) {
    const std::string eight(8388608, 'x');
    auto [state, line] = ReadPieces({eight, "\n"});
    EXPECT_EQ(state, ReplyLineReader::kComplete);
    EXPECT_EQ(line.size(), eight.size());

    ReplyLineReader reader;
    EXPECT_EQ(reader.Feed(reinterpret_cast<const uint8_t*>(eight.data()), eight.size()),
              ReplyLineReader::kReading);
    const uint8_t more[] = {'x', '\n'};
    EXPECT_EQ(reader.Feed(more, 1), ReplyLineReader::kTooLarge);
    EXPECT_EQ(reader.Feed(more + 1, 1), ReplyLineReader::kTooLarge);
    EXPECT_EQ(reader.line(), "");
}

}  // namespace
