/*
 * Sends method calls between two channels of the same name inside one engine, one on the messenger
 * handed to plugins and one on the app's. The engine is given a manual task runner, so calls and
 * answers wait until the test runs it, and the state before and after a delivery can be checked. A
 * handler answers through its result object, and what reaches the caller ends up in a Received.
 */
#include <gmock/gmock.h>

#include <optional>
#include <thread>

#include "engine/engine.h"
#include "engine/method_channel.h"
#include "engine/standard_codec.h"
#include "support/manual_task_runner.h"

using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodCall;
using engine::MethodChannel;
using engine::MethodResult;

namespace {

// What one call received, in the order it arrived.
struct Received {
    int answers = 0;
    std::string kind;
    EncodableValue value;
    std::string code;
    std::string message;
    std::thread::id thread;
};

// Keeps a reference to the caller's Received, which must outlive any answer still on its way. Each
// callback holds its own copy of note, since the local one is gone once Record returns.
std::unique_ptr<MethodResult> Record(Received& into) {
    auto note = [&into](std::string kind) {
        ++into.answers;
        into.kind = std::move(kind);
        into.thread = std::this_thread::get_id();
    };
    return std::make_unique<engine::MethodResultFunctions>(
        [&into, note](const EncodableValue& v) {
            note("success");
            into.value = v;
        },
        [&into, note](const std::string& code, const std::string& message, const EncodableValue&) {
            note("error");
            into.code = code;
            into.message = message;
        },
        [note] { note("notImplemented"); });
}

class ChannelTest : public testing::Test {
  protected:
    // The order of the members matters: the engine takes the runner, and the channels take the
    // engine's messengers. The fixture keeps its own share of the runner, so the runner can still
    // be run after the engine is gone.
    std::shared_ptr<ManualTaskRunner> runner = std::make_shared<ManualTaskRunner>();
    std::unique_ptr<engine::Engine> host = std::make_unique<engine::Engine>(
        engine::Project{}, runner, std::make_unique<engine::DirectoryAssetBundle>(""));
    MethodChannel runnerSide{host->GetRegistrarForPlugin("test").messenger(), "bridge/vpn"};
    MethodChannel appSide{&host->app_messenger(), "bridge/vpn"};
};

TEST_F(ChannelTest, AnswersArriveLaterOnThePlatformThread) {
    runnerSide.SetMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> r) {
        r->Success(EncodableMap{{"echo", call.method_name()}, {"arg", *call.Argument("tag")}});
    });
    Received got;
    appSide.InvokeMethod("switchNode", EncodableMap{{"tag", "HK"}}, Record(got));
    EXPECT_EQ(got.answers, 0) << "nothing may be delivered inside InvokeMethod";
    runner->RunUntilIdle();
    EXPECT_EQ(got.kind, "success");
    EXPECT_EQ(got.value, (EncodableValue(EncodableMap{{"echo", "switchNode"}, {"arg", "HK"}})));
}

TEST_F(ChannelTest, EveryPathAnswersExactlyOnce) {
    struct Case {
        const char* name;
        std::function<void(std::unique_ptr<MethodResult>)> handler;  // null: no handler at all
        std::string kind;
        std::string code;
    };
    // Rows that don't end in an error expect an empty code, because Record fills in the code in
    // its error callback only.
    const std::vector<Case> cases = {
        {"error with code and message", [](auto r) { r->Error("start_failed", "服务没回应"); },
         "error", "start_failed"},
        {"not implemented", [](auto r) { r->NotImplemented(); }, "notImplemented", ""},
        {"no handler", nullptr, "notImplemented", ""},
        {"result dropped unanswered", [](auto) {}, "error", engine::kNoReplyCode},
        {"answered twice",
         [](auto r) {
             r->Success(int32_t{1});
             r->Error("late", "ignored");
         },
         "success", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.handler) {
            runnerSide.SetMethodCallHandler(
                [h = c.handler](const MethodCall&, std::unique_ptr<MethodResult> r) {
                    h(std::move(r));
                });
        } else {
            // The rows share one channel, so the handler of the row before has to be removed or it
            // would take this call.
            runnerSide.SetMethodCallHandler(nullptr);
        }
        Received got;
        appSide.InvokeMethod("status", {}, Record(got));
        runner->RunUntilIdle();
        EXPECT_EQ(got.answers, 1);
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.code, c.code);
    }
}

TEST_F(ChannelTest, AnAnswerFromAWorkerThreadIsDeliveredOnThePlatformThread) {
    std::thread worker;
    runnerSide.SetMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> r) {
        worker = std::thread([r = std::move(r)] { r->Success("done"); });
    });
    Received got;
    appSide.InvokeMethod("start", {}, Record(got));
    // The first run delivers the call, and its handler starts the worker. Joining then guarantees
    // that Success has been called, so the second run finds the answer waiting. Joining a thread
    // that was never started would throw.
    runner->RunUntilIdle();
    worker.join();
    runner->RunUntilIdle();
    EXPECT_EQ(got.kind, "success");
    // The test's own thread runs the task runner and so plays the platform thread.
    EXPECT_EQ(got.thread, std::this_thread::get_id());
}

TEST_F(ChannelTest, CallsTravelTheOtherWayToo) {
    std::string seen;
    appSide.SetMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> r) {
        seen = call.method_name();
        r->Success();
    });
    Received got;
    runnerSide.InvokeMethod("trayConnect", {}, Record(got));
    runner->RunUntilIdle();
    EXPECT_EQ(seen, "trayConnect");
    EXPECT_EQ(got.kind, "success");
}

TEST_F(ChannelTest, UnreadableBytesBecomeErrorsNotCrashes) {
    // A call the handler side cannot decode never reaches the handler.
    bool called = false;
    runnerSide.SetMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> r) {
        called = true;
        r->Success();
    });
    std::optional<std::vector<uint8_t>> reply;
    // Tag 7 announces a text of 9 bytes but only one follows, so there is no method name to
    // decode.
    host->app_messenger().Send("bridge/vpn", {7, 9, 'x'},
                               [&](std::vector<uint8_t> b) { reply = b; });
    runner->RunUntilIdle();
    EXPECT_FALSE(called);
    ASSERT_TRUE(reply.has_value());
    auto decoded = engine::StandardMethodCodec::DecodeEnvelope(*reply);
    // The envelope itself is well formed; the failure is the MethodError it carries.
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(std::get<engine::MethodError>(decoded.value()).code, engine::kMalformedCallCode);

    // A reply the caller cannot decode arrives as an error.
    host->GetRegistrarForPlugin("raw").messenger()->SetMessageHandler(
        "raw", [](std::vector<uint8_t>, engine::BinaryReply r) {
            // 0 marks a success envelope and 3 an int32, which needs four bytes, but only one is
            // there.
            r({0, 3, 1});
        });
    MethodChannel raw(&host->app_messenger(), "raw");
    Received got;
    raw.InvokeMethod("x", {}, Record(got));
    runner->RunUntilIdle();
    EXPECT_EQ(got.kind, "error");
    EXPECT_EQ(got.code, engine::kMalformedReplyCode);
}

TEST_F(ChannelTest, WorkPendingWhenTheEngineGoesAwayIsDropped) {
    runnerSide.SetMethodCallHandler(
        [](const MethodCall&, std::unique_ptr<MethodResult> r) { r->Success(); });
    Received got;
    appSide.InvokeMethod("status", {}, Record(got));
    // The call is still queued at this point. Whatever remains in the runner must end without an
    // answer, not even the error that a dropped result otherwise gives.
    host.reset();
    runner->RunUntilIdle();
    EXPECT_EQ(got.answers, 0);
}

}  // namespace
