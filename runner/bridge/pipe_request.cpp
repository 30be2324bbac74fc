/*
 * Turns a helper request into the one JSON line sent over the pipe, or refuses it with a code and
 * a readable text. EncodeRequest checks the command first, then the protocol number, the config
 * and the argument, and returns at the first broken rule, so one code comes back even when several
 * rules fail. Serialising starts only after those checks have passed. The total length is checked
 * last, because escaping can make the line much longer than its input.
 */
#include "runner/bridge/pipe_request.h"

#include <array>

#include "runner/bridge/pipe_names.h"

namespace runner::bridge {

namespace {

// Compared byte for byte, so case counts: "switchnode" is unknown. A new command has to be added
// here before EncodeRequest lets it through.
constexpr std::array<std::string_view, 10> kCommands = {
    "version", "start", "stop",   "status",  "switchNode",
    "setMode", "stats", "delays", "urltest", "exitIP",
};

// The code's number is the index into the texts, so they must stay in the order of EncodeResult
// and grow with it: kBadMode, 14, picks the fifteenth entry.
EncodeResult Refuse(EncodeResult code, std::string* error) {
    static constexpr std::array<const char*, 16> texts = {
        "",
        "没填指令名",
        "指令名太长",
        "不是小助手认识的指令",
        "协议版本号填错了",
        "start 必须带配置",
        "配置太大(上限 3 MiB)",
        "配置不是合法的 UTF-8",
        "这条指令不该带配置",
        "这条指令必须带参数",
        "参数太长(上限 4096 字节)",
        "参数不是合法的 UTF-8",
        "参数里有控制字符",
        "这条指令不该带参数",
        "模式只能是 rule / global / direct",
        "整条报文超过 4 MiB",
    };
    if (error) *error = texts[size_t(code)];
    return code;
}

// Folds case on a copy, so "Global" is accepted here but goes into the line as the caller spelled
// it.
bool IsMode(std::string_view arg) {
    std::string folded(arg);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return folded == "rule" || folded == "global" || folded == "direct";
}

}  // namespace

// Bytes from 0x80 up are copied unchanged, so UTF-8 stays UTF-8; whether the text is valid must be
// checked beforehand.
void AppendJsonString(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case 0x22:
                out += "\\\"";
                break;
            case 0x5C:
                out += "\\\\";
                break;
            case 0x08:
                out += "\\b";
                break;
            case 0x09:
                out += "\\t";
                break;
            // A raw line feed would end the message early. Escaped, a config of many lines still
            // travels as one line.
            case 0x0A:
                out += "\\n";
                break;
            case 0x0C:
                out += "\\f";
                break;
            case 0x0D:
                out += "\\r";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0x0F]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

void AppendInt32(std::string& out, int32_t value) {
    out += std::to_string(value);
}

EncodeResult EncodeRequest(const HelperRequest& request, std::string* line, std::string* error) {
    const std::string& cmd = request.cmd;
    if (cmd.empty()) return Refuse(EncodeResult::kCmdEmpty, error);
    if (cmd.size() > 32) return Refuse(EncodeResult::kCmdTooLong, error);
    bool known = false;
    for (std::string_view c : kCommands) known = known || c == cmd;
    if (!known) return Refuse(EncodeResult::kCmdUnknown, error);
    if (request.proto != kHelperProtocol) return Refuse(EncodeResult::kBadProto, error);

    const bool start = cmd == "start";
    const bool takesArg = cmd == "switchNode" || cmd == "setMode";
    if (start) {
        // Trimming serves only this test for emptiness. The config is sent with its blanks, and
        // they count towards the size limit.
        if (TrimAsciiSpace(request.config).empty())
            return Refuse(EncodeResult::kConfigMissing, error);
        if (request.config.size() > kMaxConfigBytes)
            return Refuse(EncodeResult::kConfigTooLarge, error);
        if (!IsValidUtf8(request.config)) return Refuse(EncodeResult::kConfigNotUtf8, error);
    } else if (!request.config.empty()) {
        return Refuse(EncodeResult::kConfigNotAllowed, error);
    }
    const std::string& arg = request.arg;
    if (takesArg && arg.empty()) return Refuse(EncodeResult::kArgMissing, error);
    if (!takesArg && !arg.empty()) return Refuse(EncodeResult::kArgNotAllowed, error);
    if (arg.size() > kMaxArgBytes) return Refuse(EncodeResult::kArgTooLong, error);
    if (!IsValidUtf8(arg)) return Refuse(EncodeResult::kArgNotUtf8, error);
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there and
    // pass for control characters.
    for (char c : arg) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return Refuse(EncodeResult::kArgControlChar, error);
    }
    if (cmd == "setMode" && !IsMode(arg)) return Refuse(EncodeResult::kBadMode, error);
    // A null line asks for validation only. The length limit is not tested then, and error keeps
    // its old content.
    if (!line) return EncodeResult::kOk;

    std::string out;
    out.reserve(2 * (request.config.size() + arg.size()) + 128);
    out += "{\"cmd\":";
    AppendJsonString(out, cmd);
    if (start) {
        out += ",\"config\":";
        AppendJsonString(out, request.config);
    }
    if (takesArg) {
        out += ",\"arg\":";
        AppendJsonString(out, arg);
    }
    out += ",\"proto\":";
    AppendInt32(out, request.proto);
    out += "}\n";
    // A config of 3,000,000 quotation marks is within its own limit but escapes to 6,000,000 bytes
    // and is refused here. The closing line feed counts too.
    if (out.size() > kMaxLineBytes) {
        line->clear();
        return Refuse(EncodeResult::kLineTooLarge, error);
    }
    *line = std::move(out);
    if (error) error->clear();
    return EncodeResult::kOk;
}

}  // namespace runner::bridge
