/*
 * Builds the names under which a brand's helper service is found, and decides whether the process
 * behind an open pipe is that service. A raw brand id is trimmed and checked in ValidateBrandId;
 * the pipe and service names are built from the cleaned id, and the wide variants widen the
 * finished narrow name. DecideConnectStep turns the facts of one open attempt into proceed, wait
 * or give up, and leaves the waiting to its caller. For the identity, the facts are gathered
 * first, from the service query and from the open pipe, and JudgeServerIdentity then only compares
 * them.
 */
#include "runner/bridge/pipe_names.h"

#include <algorithm>
#include <cctype>

#include "platform/named_pipe.h"
#include "platform/service_query.h"

namespace runner::bridge {

namespace {

bool IsAsciiSpace(unsigned char c) {
    return c == 0x20 || (c >= 0x09 && c <= 0x0D);
}

// The casts to unsigned char are needed because std::tolower is undefined for negative values
// other than EOF, which a plain char can hold for bytes from 0x80 up.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool Fail(std::string* error, const char* text) {
    if (error) *error = text;
    return false;
}

// Copies each byte into one UTF-16 unit without decoding, which is right for ASCII alone. Both
// callers pass names made from a validated brand id and ASCII literals.
std::u16string Widen(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

}  // namespace

std::string_view TrimAsciiSpace(std::string_view text) {
    while (!text.empty() && IsAsciiSpace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && IsAsciiSpace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

bool IsValidUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    for (size_t i = 0; i < size;) {
        unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t extra;
        uint32_t cp, minimum;
        if ((lead & 0xE0) == 0xC0) {
            extra = 1, cp = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, cp = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, cp = lead & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        // i is below size here, so the subtraction cannot wrap. A two-byte lead as the last byte
        // gives 1 > 0 and is refused before anything past the end is read.
        if (extra > size - i - 1) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (bytes[i + k] & 0x3F);
        }
        // minimum is the smallest code point that needs this length: C0 AF decodes to 0x2F, below
        // 0x80, and is refused as overlong. ED A0 80 decodes to 0xD800 and is refused as a
        // surrogate.
        if (cp < minimum || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
        i += extra + 1;
    }
    return true;
}

bool IsReservedDeviceName(std::string_view text) {
    // Without a dot, find gives npos and the whole text is the stem. So "nul.txt" is reserved
    // through its stem "NUL", while "COM10" has five characters and "COM0" lacks a digit from 1 to
    // 9, and both pass.
    std::string stem(text.substr(0, text.find('.')));
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
}

bool ValidateBrandId(std::string_view raw, std::string* brandId, std::string* error) {
    std::string_view id = TrimAsciiSpace(raw);
    if (id.empty()) return Fail(error, "品牌标识是空的(必须由调用方给出,不许在这里写死默认品牌)");
    if (id.size() > 64) return Fail(error, "品牌标识太长(上限 64 字节)");
    // Both values would also fail the dot check below; testing them first gives them the more
    // exact message.
    if (id == "." || id == "..") return Fail(error, "品牌标识是路径穿越的形状");
    if (id.front() == '.' || id.back() == '.') {
        return Fail(error, "品牌标识不许以点开头或结尾(Windows 会悄悄吃掉结尾的点)");
    }
    // Slashes, backslashes and inner blanks fail here, so the id stays a single component when it
    // is put into the pipe path. Inner dots are allowed.
    for (char c : id) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') {
            return Fail(error, "品牌标识里有不允许的字符(只许 ASCII 字母、数字、'-'、'_'、'.')");
        }
    }
    if (IsReservedDeviceName(id)) {
        return Fail(error, "品牌标识撞上了 Windows 的保留设备名(CON/PRN/AUX/NUL/COM1-9/LPT1-9)");
    }
    // Written after the last check, so a refused id leaves the caller's string unchanged.
    if (brandId) *brandId = std::string(id);
    if (error) error->clear();
    return true;
}

bool PipeNameForBrand(std::string_view raw, std::string* name, std::string* error) {
    std::string id;
    if (!ValidateBrandId(raw, &id, error)) return false;
    std::string pipe = "\\\\.\\pipe\\" + id + "-helper";
    // A valid id gives at most 9 + 64 + 7 = 80 bytes, so this limit starts to matter only if the
    // id limit or the fixed parts grow.
    if (pipe.size() > 200) return Fail(error, "管道名太长(上限 200 字节)");
    if (name) *name = std::move(pipe);
    return true;
}

bool ServiceNameForBrand(std::string_view raw, std::string* name, std::string* error) {
    std::string id;
    if (!ValidateBrandId(raw, &id, error)) return false;
    std::string service = id + "Helper";
    if (service.size() > 256) return Fail(error, "服务名超过 256 字节");
    if (name) *name = std::move(service);
    return true;
}

bool PipeNameForBrandW(std::string_view raw, std::u16string* name, std::string* error) {
    std::string narrow;
    if (!PipeNameForBrand(raw, &narrow, error)) return false;
    if (name) *name = Widen(narrow);
    return true;
}

bool ServiceNameForBrandW(std::string_view raw, std::u16string* name, std::string* error) {
    std::string narrow;
    if (!ServiceNameForBrand(raw, &narrow, error)) return false;
    if (name) *name = Widen(narrow);
    return true;
}

ConnectDecision DecideConnectStep(const ConnectAttempt& attempt, int32_t connectBudgetMs) {
    if (attempt.opened) return {ConnectDecision::kProceed, 0, ConnectFailure::kNone};
    switch (attempt.error) {
        case 2:
        case 3:
            return {ConnectDecision::kGiveUp, 0, ConnectFailure::kNotRunning};
        case 5:
            return {ConnectDecision::kGiveUp, 0, ConnectFailure::kDenied};
        case 231: {
            // Computed in 64 bits so that extreme budgets cannot overflow, and a negative elapsed
            // time counts as 0 so that the wait never exceeds the budget. With a budget of 2000
            // and 1500 elapsed the wait is 500 ms; at 2000 elapsed, or on attempt 64, the answer
            // is to give up as busy.
            int64_t remaining = int64_t(connectBudgetMs) - std::max<int32_t>(attempt.elapsedMs, 0);
            if (remaining > 0 && attempt.attempt < kMaxConnectAttempts) {
                return {ConnectDecision::kWait, int32_t(std::max<int64_t>(remaining, 1)),
                        ConnectFailure::kNone};
            }
            return {ConnectDecision::kGiveUp, 0, ConnectFailure::kBusy};
        }
        default:
            return {ConnectDecision::kGiveUp, 0, ConnectFailure::kOther};
    }
}

ServerIdentity QueryServiceIdentity(std::u16string_view serviceName) {
    ServerIdentity identity;
    const auto facts = platform::service_query::Query(serviceName);
    // The process id is taken over only together with its flag, which lets the judge tell a failed
    // status query from a service that has no process.
    if (facts.status.statusQueried) {
        identity.serviceStatusRead = true;
        identity.servicePid = facts.status.processId;
    }
    identity.serviceConfigRead = facts.config.queried;
    identity.serviceAccount = facts.config.account;
    return identity;
}

void ReadPipeServer(platform::named_pipe::Pipe& pipe, ServerIdentity& identity) {
    // Cleared first, so an identity reused for another pipe does not carry the earlier process id
    // into a failed read.
    identity.serverPid = 0;
    identity.serverPidRead = pipe.ServerProcessId(identity.serverPid);
}

ServerIdentity VerifyPipeServer(platform::named_pipe::Pipe& pipe, std::u16string_view serviceName) {
    ServerIdentity identity = QueryServiceIdentity(serviceName);
    ReadPipeServer(pipe, identity);
    return identity;
}

// The first failing check names the verdict, so the order matters when several facts are missing.
// Zero ids are refused before the comparison; otherwise an unread server id and a stopped service
// would match as 0 == 0. With server 812 and service 900 the verdict is kPidMismatch, and the
// account is not looked at.
IdentityVerdict JudgeServerIdentity(const ServerIdentity& identity) {
    if (!identity.serverPidRead || identity.serverPid == 0)
        return IdentityVerdict::kServerPidUnknown;
    if (!identity.serviceStatusRead) return IdentityVerdict::kServiceStatusFailed;
    if (identity.servicePid == 0) return IdentityVerdict::kServiceStopped;
    if (identity.servicePid != identity.serverPid) return IdentityVerdict::kPidMismatch;
    if (!identity.serviceConfigRead) return IdentityVerdict::kServiceConfigFailed;
    if (!IsLocalSystemAccount(identity.serviceAccount)) return IdentityVerdict::kWrongAccount;
    return IdentityVerdict::kTrusted;
}

bool IsLocalSystemAccount(std::string_view account) {
    std::string_view trimmed = TrimAsciiSpace(account);
    if (trimmed.empty()) return false;
    return EqualsIgnoringCase(trimmed, "LocalSystem") ||
           EqualsIgnoringCase(trimmed, "NT AUTHORITY\\SYSTEM") ||
           EqualsIgnoringCase(trimmed, "NT AUTHORITY\\LocalSystem");
}

}  // namespace runner::bridge
