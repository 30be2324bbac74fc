// Every route's reply, shaped from what the helper answered (its reply line, decoded as the pipe
// client does) or from a local result. Each shape keeps its promise to the app whatever came in:
// traffic is "digits,digits", latencies and fast-mode answers are one JSON object's text, a status
// is one of the four words, a failure carries a code and a message, and the channel reply is an
// error exactly when the shape is one.

#include <string>

#include "fuzz_support.h"
#include "runner/bridge/reply_shaping.h"
#include "runner/bridge/route_table.h"

using namespace runner::bridge;

namespace {

bool digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool objectText(std::string_view text) {
    return text.size() >= 2 && text.front() == '{' && text.back() == '}';
}

void checkPipeShape(const RouteSpec& row, const ShapedReply& shaped) {
    switch (row.shape) {
        case ReplyShape::kStart:
            fuzz::require(
                shaped.kind == ShapedReply::kBool || (shaped.kind == ShapedReply::kError &&
                                                      !shaped.code.empty() && !shaped.text.empty()),
                "a start succeeds or fails with a code and a message");
            break;
        case ReplyShape::kStop:
            fuzz::require(shaped.kind == ShapedReply::kBool, "a stop answers yes or no");
            break;
        case ReplyShape::kStatus:
            fuzz::require(shaped.kind == ShapedReply::kNull ||
                              (shaped.kind == ShapedReply::kText &&
                               (shaped.text == "connected" || shaped.text == "connecting" ||
                                shaped.text == "disconnecting" || shaped.text == "disconnected")),
                          "a status is one of four words, or none");
            break;
        case ReplyShape::kStats: {
            const size_t comma = shaped.text.find(',');
            fuzz::require(comma != std::string::npos &&
                              digits(std::string_view(shaped.text).substr(0, comma)) &&
                              digits(std::string_view(shaped.text).substr(comma + 1)),
                          "traffic is two numbers");
            break;
        }
        case ReplyShape::kDelays:
            fuzz::require(objectText(shaped.text), "latencies are an object's text");
            break;
        case ReplyShape::kSwitchNode:
            fuzz::require(shaped.kind == ShapedReply::kText && !shaped.text.empty(),
                          "a switch always says how it went");
            break;
        default:
            break;
    }
}

void checkLocalShape(const RouteSpec& row, const ShapedReply& shaped) {
    switch (row.shape) {
        case ReplyShape::kUrlTest:
        case ReplyShape::kFastModeEnable:
        case ReplyShape::kFastModeDisable:
        case ReplyShape::kFastModeStatus:
            fuzz::require(objectText(shaped.text), "a fast-mode answer is an object's text");
            break;
        case ReplyShape::kNetConflicts:
            fuzz::require(!shaped.text.empty(), "a conflict list is never empty text");
            break;
        default:
            break;
    }
}

void checkOutcome(ShapedReply shaped) {
    shaped.logText.clear();  // the channel log would only fill the fuzzer's output
    const CallOutcome outcome = OutcomeToReply(shaped);
    fuzz::require(outcome.isError == (shaped.kind == ShapedReply::kError),
                  "an error reply exactly for an error shape");
    if (outcome.isError) {
        fuzz::require(outcome.code == shaped.code && outcome.message == shaped.text,
                      "an error keeps its code and message");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const uint8_t flags = input.byte();
    const auto cls = static_cast<CallClass>(flags % 4);
    Failure failure{std::string(input.part()), std::string(input.part())};
    LocalResult local;
    local.ok = flags & 4;
    local.number = input.value<int32_t>();
    local.text = std::string(input.part());
    local.name = local.text;

    HelperReply reply;
    std::string error;
    if (DecodeReply(input.rest(), &reply, &error) != DecodeResult::kOk) {
        // A reply the decoder refused never reaches the shaping; its text stands in for one.
        reply.ok = flags & 8;
        reply.data = reply.error = reply.code = reply.status = std::string(input.rest());
    }

    const RouteSpec* rows = RouteTable();
    for (int i = 0; i < kRouteCount; ++i) {
        const RouteSpec& row = rows[i];
        const ShapedReply shaped = row.route == RouteKind::kPipe
                                       ? ShapePipeReply(row, cls, reply, failure)
                                       : ShapeLocalReply(row, local);
        if (row.route == RouteKind::kPipe) {
            checkPipeShape(row, shaped);
        } else {
            checkLocalShape(row, shaped);
        }
        checkOutcome(shaped);
    }
    return 0;
}
