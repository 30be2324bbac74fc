#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runner/bridge/pipe_names.h"

namespace runner::bridge {

// The reply side of the helper pipe protocol: the reply record, its strict one-pass decoder and
// the outcome class of every way a round trip can end.

struct HelperReply {
    bool ok = false;
    std::string status;
    std::string data;
    std::string error;
    std::string code;
    int32_t proto = 0;
    std::string helper;
};

enum class DecodeResult : int32_t {
    kOk = 0,
    kEmptyReply = 1,
    kReplyTooLarge = 2,
    kNotJson = 3,
    kNotObject = 4,
    kBadFieldType = 5,
    kTooDeep = 6,
    kTrailingData = 7,
};

inline constexpr size_t kMaxReplyBytes = 8388608;
inline constexpr int32_t kHelperProtocolVersion = 2;

// On success every field of `reply` is overwritten; on failure it is left as it was and `error`
// gets the code's text.
DecodeResult DecodeReply(std::string_view line, HelperReply* reply, std::string* error);
const char* DecodeResultText(DecodeResult code);

enum class TransportKind : int32_t {
    kReplied = 0,
    kRequestTooLarge = 1,
    kConnectFailed = 2,
    kIdentityFailed = 3,
    kWriteFailed = 4,
    kTimedOut = 5,
    kNoReplyLine = 6,
    kReplyTooLarge = 7,
    kFirstWriteTooSlow = 8,
};

enum class OutcomeClass : int32_t {
    kAnswered = 0,
    kNotSent = 1,
    kNoConnection = 2,
    kUntrusted = 3,
    kTimeout = 4,
    kBrokenCall = 5,
    kBadReply = 6,
    kVersionMismatch = 7,
    kHelperError = 8,
};

enum class CallClass : int32_t {
    kReplied = 0,
    kNoAnswer = 1,
    kIdentityRefused = 2,
    kUnreachable = 3
};

struct PipeOutcome {
    OutcomeClass cls = OutcomeClass::kAnswered;
    const char* name = "ok";
};

struct ReplySummary {
    bool decoded = false;
    bool ok = false;
    std::string code;
    int32_t proto = 0;
};

PipeOutcome ClassifyOutcome(TransportKind kind, const ReplySummary& summary, ConnectFailure failure,
                            IdentityVerdict verdict);

}  // namespace runner::bridge
