#include "runner/bridge/local_commands.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

#include "halvenor_version.h"
#include "platform/env.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "runner/bridge/pipe_names.h"
#include "runner/bridge/reply_shaping.h"
#include "runner/env_util.h"
#include "runner/fastmode/fast_mode.h"
#include "runner/log.h"
#include "runner/text_util.h"

namespace runner::bridge {

namespace {

constexpr size_t kMaxRuleSetNameBytes = 128;

// Names Windows opens as a device wherever they stand, beyond the pipe names' list: COM0, LPT0,
// the ports with a superscript one, two or three, and the console's CONIN$ and CONOUT$. Windows
// drops the blanks that end the part before the extension: "NUL .txt" is NUL too.
bool IsDeviceFileName(std::string_view name) {
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    if (IsReservedDeviceName(base)) return true;
    std::string stem(base);
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (stem == "CONIN$" || stem == "CONOUT$") return true;
    if (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0) return false;
    const std::string_view number = std::string_view(stem).substr(3);
    return number == "0" || number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

int CharacterRule(unsigned char byte) {
    if (byte < 0x20 || byte == 0x7F) return 5;
    switch (byte) {
        case '/':
        case ':':
        case '\\':
            return 3;
        case '"':
        case '*':
        case '<':
        case '>':
        case '?':
        case '|':
            return 5;
        default:
            return 0;
    }
}

std::u16string WithErrorCode(std::u16string line, uint32_t error) {
    return line + u"(错误码 " + Utf8ToWide(std::to_string(error)) + u")";
}

const char* Bool(bool value) {
    return value ? "true" : "false";
}

}  // namespace

AppVersion ParseAppVersion(std::string_view text, int32_t code) {
    std::string_view name = TrimBlanks(text);
    name = name.substr(0, name.find('+'));
    name = name.substr(0, name.find('-'));
    return {std::string(name), code < 0 ? 0 : code};
}

AppVersion BuildAppVersion() {
    return ParseAppVersion(HALVENOR_VERSION_TEXT, HALVENOR_BUILD_NUMBER);
}

// No last resort such as the system's temporary folder: anyone can write there, and the rule
// sets are read by the privileged helper service.
std::u16string UserDataDir() {
    std::u16string base = platform::env::GetFolder(platform::env::kLocalAppDataVar);
    // POSIX: the XDG default inside the home, as the app's own data folder has it; on Windows
    // the mapping is empty and the temporary folder follows at once.
    if (base.empty() && !platform::env::kLocalAppDataInProfile.empty()) {
        const std::u16string home = GetEnvVar(platform::env::kUserProfileVar);
        if (!home.empty()) base = home + std::u16string(platform::env::kLocalAppDataInProfile);
    }
    if (base.empty()) base = GetEnvVar(platform::env::kTempVar);
    if (base.empty()) return {};
    return base + platform::folders::kSeparator + u"Halvenor";
}

std::u16string RuleSetDir() {
    std::u16string base = UserDataDir();
    if (base.empty()) return {};
    return base + platform::folders::kSeparator + u"rulesets";
}

int CheckRuleSetName(std::string_view name) {
    if (name.empty()) return 1;
    if (name.size() > kMaxRuleSetNameBytes) return 2;
    if (name.find("..") != std::string_view::npos) return 4;
    for (char c : name) {
        if (int rule = CharacterRule(static_cast<unsigned char>(c)); rule != 0) return rule;
    }
    if (name.back() == ' ' || name.back() == '.') return 7;
    // Windows opens the device, not a file, for these names whatever extension follows.
    if (IsDeviceFileName(name)) return 6;
    return 0;
}

bool WriteRuleSet(std::string_view name, const std::vector<uint8_t>& bytes) {
    if (CheckRuleSetName(name) != 0) {
        ChannelLogLine(u"★规则集文件名不合规,拒绝写入:" + Utf8ToWide(name));
        return false;
    }
    std::u16string folder = RuleSetDir();
    if (folder.empty() || !MakeDirs(folder)) return false;
    std::u16string path = folder + platform::folders::kSeparator + Utf8ToWide(name);
    const platform::files::WriteWholeResult result = platform::files::WriteWhole(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    switch (result.failed) {
        case platform::files::WriteStep::none:
            return true;
        case platform::files::WriteStep::create:
        case platform::files::WriteStep::write:
        case platform::files::WriteStep::flush:
            ChannelLogLine(WithErrorCode(u"★规则集写不进去:" + path + u".tmp", result.error));
            return false;
        case platform::files::WriteStep::move:
            ChannelLogLine(WithErrorCode(u"★规则集改名失败:" + path, result.error));
            return false;
    }
    return false;
}

std::string JsonEscape(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20) {
            out.append("\\u00");
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

std::string FastModeReplyJson(const fastmode::FastModeReply& reply) {
    std::string out = std::string("{\"ok\":") + Bool(reply.ok) +
                      ",\"code\":" + JsonEscape(reply.code) +
                      ",\"detail\":" + JsonEscape(reply.detail);
    if (reply.port > 0) out += ",\"port\":" + std::to_string(reply.port);
    return out + "}";
}

std::string FastModeSnapshotJson(const fastmode::FastModeSnapshot& snapshot) {
    std::string out = std::string("{\"running\":") + Bool(snapshot.running) +
                      ",\"port\":" + std::to_string(std::max(snapshot.port, 0)) +
                      ",\"proxyIsOurs\":" + Bool(snapshot.proxyIsOurs);
    // Only while the guard fails to point the proxy back.
    if (!snapshot.reassertFailed.empty()) {
        out += ",\"reassertFailed\":" + JsonEscape(snapshot.reassertFailed) +
               ",\"reassertDetail\":" + JsonEscape(snapshot.reassertDetail);
    }
    if (snapshot.proxyLeftBehind) out += ",\"proxyLeftBehind\":true";
    return out + "}";
}

std::string ConflictListJson(const std::vector<std::string>& lines) {
    std::string out = "[";
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out.push_back(',');
        out += JsonEscape(lines[i]);
    }
    return out + "]";
}

}  // namespace runner::bridge
