#pragma once

#include <string>
#include <string_view>

#include "runner/bridge/helper_health.h"
#include "runner/bridge/pipe_reply.h"

namespace runner::bridge {

// The catalogue of the helper's error codes and of the runner's user messages for failed calls.

struct HelperErrorInfo {
    bool appBug = false;
    bool versionMismatch = false;
    bool retryLater = false;
    bool quiet = false;
    bool showHelperText = false;
    std::string message;
};

HelperErrorInfo HelperErrorInfoFor(std::string_view code);
// The log text of a refused command; empty for quiet codes.
std::string ErrorTag(std::string_view verb, const HelperReply& reply);

struct CallFailureFacts {
    TransportKind transport = TransportKind::kConnectFailed;
    ConnectFailure connectFailure = ConnectFailure::kNone;
    IdentityVerdict verdict = IdentityVerdict::kTrusted;
    bool decoded = false;
    bool isStart = false;
    bool gateRefused = false;
    bool encodeFailed = false;
    bool probed = false;
    HelperDecision decision;
};

struct CallFailure {
    CallClass cls = CallClass::kUnreachable;
    std::string code;
    std::string message;
};

CallFailure CallFailureMessage(const CallFailureFacts& facts);
// The code of a failed call says the service manager shows the helper not installed or stopped:
// a helper in that state runs no tunnel.
bool HolderOfNoTunnel(std::string_view code);

namespace helper_texts {
inline constexpr const char* kAdministratorHint =
    "请用管理员身份重新运行一次安装程序;如果还是这样,请把诊断信息回传给我们。";
inline constexpr const char* kSecuritySoftware =
    "既连不上后台小助手,也查不到它的服务状态(多半是权限不足,或被安全软件挡了)。★这时候不要去停它、"
    "也不要动它 —— 它可能正在还原系统路由和 "
    "DNS。请先在安全软件里放行本程序,再把诊断信息回传给我们。";
inline constexpr const char* kServiceManagerRemark =
    "(这一步要先经服务管理器正常停服务,归第 5 步的装机流程管,本版还没做)";
inline constexpr const char* kChannelNotWired =
    "App 没能接上与后台小助手通信的通道(这是我们自己的 "
    "bug,不是你的电脑有问题)。请把诊断信息回传给我们。";
inline constexpr const char* kNoAnswer =
    "后台小助手没有答话(可能正在处理上一次的断开)。请等几秒再点一次连接。";
inline constexpr const char* kUntrusted =
    "占着后台服务通信入口的那个程序,身份核对没通过 —— "
    "它可能不是我们的后台小助手。为安全起见这次没有连接。"
    "请把诊断信息回传给我们。";
inline constexpr const char* kUnreachable =
    "连不上后台小助手(它没有安装,或者没有在运行)。请用管理员身份重新运行一次安装程序。";
inline constexpr const char* kConfigEmpty = "配置是空的(这是 App 自己的 bug)";
inline constexpr const char* kConfigTooLarge = "配置太大了,超过 3 MiB(这是 App 自己的 bug)";
}  // namespace helper_texts

}  // namespace runner::bridge
