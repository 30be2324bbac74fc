#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::named_pipe {
class Pipe;
}

namespace runner::bridge {

// Finding the helper service: brand id rules, pipe and service names, the connect decision and
// the identity check of the process serving the pipe.

// Without leading and trailing bytes 0x20 and 0x09..0x0D.
std::string_view TrimAsciiSpace(std::string_view text);
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, nothing cut off.
bool IsValidUtf8(std::string_view text);
// The stem (before the first ".") is CON, PRN, AUX, NUL, or COM/LPT and one digit 1-9.
bool IsReservedDeviceName(std::string_view text);

// Each writes its result and its error text when given, and answers whether it succeeded.
bool ValidateBrandId(std::string_view raw, std::string* brandId, std::string* error);
bool PipeNameForBrand(std::string_view raw, std::string* name, std::string* error);
bool ServiceNameForBrand(std::string_view raw, std::string* name, std::string* error);
bool PipeNameForBrandW(std::string_view raw, std::u16string* name, std::string* error);
bool ServiceNameForBrandW(std::string_view raw, std::u16string* name, std::string* error);

enum class ConnectFailure : int32_t {
    kNone = 0,
    kNotRunning = 1,
    kBusy = 2,
    kDenied = 3,
    kOther = 4
};

struct ConnectAttempt {
    bool opened = false;
    uint32_t error = 0;
    int32_t elapsedMs = 0;
    int32_t attempt = 1;
};

struct ConnectDecision {
    enum Action : int32_t { kProceed = 0, kWait = 1, kGiveUp = 2 };
    Action action = kProceed;
    int32_t waitMs = 0;
    ConnectFailure failure = ConnectFailure::kNone;
};

inline constexpr int32_t kMaxConnectAttempts = 64;

ConnectDecision DecideConnectStep(const ConnectAttempt& attempt, int32_t connectBudgetMs);

struct ServerIdentity {
    bool serverPidRead = false;
    uint32_t serverPid = 0;
    bool serviceStatusRead = false;
    uint32_t servicePid = 0;
    bool serviceConfigRead = false;
    std::string serviceAccount;
};

enum class IdentityVerdict : int32_t {
    kTrusted = 0,
    kServerPidUnknown = 1,
    kServiceStatusFailed = 2,
    kServiceStopped = 3,
    kPidMismatch = 4,
    kServiceConfigFailed = 5,
    kWrongAccount = 6,
};

// The facts of the service itself: its status and its configuration, asked together.
ServerIdentity QueryServiceIdentity(std::u16string_view serviceName);
// Adds the process that serves an open pipe.
void ReadPipeServer(platform::named_pipe::Pipe& pipe, ServerIdentity& identity);
// Both, for one open pipe.
ServerIdentity VerifyPipeServer(platform::named_pipe::Pipe& pipe, std::u16string_view serviceName);
IdentityVerdict JudgeServerIdentity(const ServerIdentity& identity);
bool IsLocalSystemAccount(std::string_view account);

}  // namespace runner::bridge
