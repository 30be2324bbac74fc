#include "runner/bridge/helper_transport.h"

#include <gmock/gmock.h>

#include <fstream>
#include <future>

#include "platform/service_query.h"
#include "runner/bridge/pipe_names.h"
#include "support/capture_stderr.h"
#include "support/scoped_env.h"
#include "support/stand_in_helper.h"

using namespace runner::bridge;

namespace {

using stand_in::Command;
using stand_in::Script;
using stand_in::StandIn;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Takes either name maker, for the pipe or for the service. Its result is not checked: a failure
// would leave the name empty.
std::u16string Name(bool (*make)(std::string_view, std::u16string*, std::string*)) {
    std::u16string name;
    make("Halvenor", &name, nullptr);
    return name;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int Count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

class TransportTest : public testing::Test {
  protected:
    // Built with the fixture, before any test starts a thread that calls it.
    HelperTransportAdapter& Adapter() { return m_adapter; }
    // A service record without a pipe: the service says it runs, nobody listens.
    void PublishRunningServiceWithoutPipe() {
        // Asks the platform code for the path, so the record lands where the service query will
        // look for it.
        std::string path = platform::service_query::ServiceRecordPath(u"HalvenorHelper");
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // The stream is a temporary that is flushed and closed at the end of this statement, so
        // the record is complete before a call reads it. State 4 is running.
        std::ofstream(path) << "pid=4242\nstate=4\naccount=LocalSystem\n";
    }

    TempDir m_dir;
    // Must stay between the folder and the adapter: members are built in declaration order and
    // destroyed in reverse, so the variable is in place for the adapter's whole life.
    ScopedEnv m_runtime{u"XDG_RUNTIME_DIR", m_dir.u16()};
    HelperTransportAdapter m_adapter{Name(PipeNameForBrandW), Name(ServiceNameForBrandW)};
};

TEST_F(TransportTest, AClosedGateAnswersAtOnceWithoutTouchingThePipe) {
    StandIn helper(m_dir.path(), json::object());
    Adapter().Shutdown();
    HelperCallResult result = Adapter().Call("status", "", "");
    EXPECT_EQ(result.cls, CallClass::kNoAnswer);
    EXPECT_EQ(result.code, "app_quitting");
    EXPECT_EQ(result.message, "App 正在退出,这次指令没有发出去。");
    // Gives a request sent by mistake time to reach the helper's log; without the pause the empty
    // log would prove little.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(helper.Log().empty());
    EXPECT_FALSE(Adapter().StopAsync()) << "the lanes are shut down";
}

TEST_F(TransportTest, AStartInFlightEndsPromptlyWhenTheGateCloses) {
    StandIn helper(m_dir.path(), Script("start", Command("", "never_reply")));
    auto start =
        std::async(std::launch::async, [&] { return Adapter().Call("start", "{\"log\":{}}", ""); });
    // Waits until the helper has logged the request, so the gate closes on a call already in
    // flight and not on one still to be sent.
    helper.WaitForLog(1);
    const auto closing = std::chrono::steady_clock::now();
    Adapter().Shutdown();
    ASSERT_EQ(start.wait_for(2s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 1s);
    HelperCallResult result = start.get();
    EXPECT_EQ(result.cls, CallClass::kNoAnswer);
    // The request did go out, so the result is a timeout and not app_quitting, which would claim
    // that nothing was sent.
    EXPECT_EQ(result.code, "helper_timeout");
}

// Three status calls share one probe; the two starts add one each, which makes 3 attempts in
// total.
TEST_F(TransportTest, FailuresWithinThreeSecondsShareOneProbeExceptForStarts) {
    PublishRunningServiceWithoutPipe();
    std::string log = CaptureStderr([&] {
        for (int i = 0; i < 3; ++i) {
            HelperCallResult result = Adapter().Call("status", "", "");
            EXPECT_EQ(result.code, "helper_busy_wait");
            EXPECT_EQ(result.message, "小助手服务在跑,等它把通道建好");
        }
    });
    EXPECT_EQ(Adapter().probeAttempts(), 1) << "the cached verdict served the later calls";
    EXPECT_EQ(Count(log, "探了一次后台小助手"), 1);
    EXPECT_EQ(Count(log, "往返没成"), 1) << "the same failure is logged once";

    Adapter().Call("start", "{}", "");
    Adapter().Call("start", "{}", "");
    EXPECT_EQ(Adapter().probeAttempts(), 3) << "a start always probes afresh";
}

TEST_F(TransportTest, ADecodedReplyLogsTheProtocolOnceAndFailuresStayQuietAfterwards) {
    // Held by pointer so that the helper can be destroyed halfway through the test while the
    // adapter lives on.
    auto helper = std::make_unique<StandIn>(m_dir.path(), json::object());
    std::string log = CaptureStderr([&] {
        EXPECT_EQ(Adapter().Call("status", "", "").cls, CallClass::kReplied);
        EXPECT_EQ(Adapter().Call("status", "", "").cls, CallClass::kReplied);
        helper.reset();  // the service goes away
        Adapter().Call("status", "", "");
        Adapter().Call("status", "", "");
    });
    EXPECT_EQ(Count(log, "小助手协议版本对得上(proto=2)"), 1);
    // Two calls fail after the helper has gone, but they fail alike and so leave one line.
    EXPECT_EQ(Count(log, "往返没成:动词=status 判定=helper_not_installed"), 1);
}

// "sideways" is no valid mode, so encoding fails before a connection is needed and no helper is
// started. Unlike transport failures, this one is logged on both calls.
TEST_F(TransportTest, ARefusedEncodingIsReportedEveryTime) {
    std::string log = CaptureStderr([&] {
        for (int i = 0; i < 2; ++i) {
            HelperCallResult result = Adapter().Call("setMode", "", "sideways");
            EXPECT_EQ(result.code, "gui_encode_failed");
        }
    });
    EXPECT_EQ(Count(log, "★请求编码失败(这是我们自己的 bug),动词=setMode"), 2);
}

}  // namespace
