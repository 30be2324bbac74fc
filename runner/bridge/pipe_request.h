#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace runner::bridge {

// The request side of the helper pipe protocol (number 2): one line of JSON with the members
// "cmd", "config" (start only), "arg" (switchNode and setMode only) and "proto", in that order.

struct HelperRequest {
    std::string cmd;
    std::string config;
    std::string arg;
    int32_t proto = 2;
};

enum class EncodeResult : int32_t {
    kOk = 0,
    kCmdEmpty = 1,
    kCmdTooLong = 2,
    kCmdUnknown = 3,
    kBadProto = 4,
    kConfigMissing = 5,
    kConfigTooLarge = 6,
    kConfigNotUtf8 = 7,
    kConfigNotAllowed = 8,
    kArgMissing = 9,
    kArgTooLong = 10,
    kArgNotUtf8 = 11,
    kArgControlChar = 12,
    kArgNotAllowed = 13,
    kBadMode = 14,
    kLineTooLarge = 15,
};

inline constexpr int32_t kHelperProtocol = 2;
inline constexpr size_t kMaxConfigBytes = 3145728;
inline constexpr size_t kMaxArgBytes = 4096;
inline constexpr size_t kMaxLineBytes = 4194304;

// Validates, and serialises into `line` (ending in a line feed) when given. A refusal writes its
// text into `error` when given and leaves `line` as it was (emptied for kLineTooLarge).
EncodeResult EncodeRequest(const HelperRequest& request, std::string* line, std::string* error);
void AppendJsonString(std::string& out, std::string_view text);
void AppendInt32(std::string& out, int32_t value);

}  // namespace runner::bridge
