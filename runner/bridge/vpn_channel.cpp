/*
 * Connects the app's method channel to the routes. RegisterChannels builds a VpnChannelHost, whose
 * handler passes calls to DispatchVpnCall. That finds the row, reads and checks the arguments, and
 * submits a job that runs the pipe or local command; refused arguments are answered at once,
 * without a job. The host owns the LaneContext that the handler and the jobs refer to, so it has
 * to outlive their use of it.
 */
#include "runner/bridge/vpn_channel.h"

#include "engine/method_channel.h"
#include "runner/bridge/helper_messages.h"
#include "runner/bridge/local_routes.h"
#include "runner/bridge/pipe_names.h"
#include "runner/log.h"
#include "runner/text_util.h"
#include "runner/tray/tray_channel.h"

namespace runner::bridge {

// A missing key and a value of another type both give an empty string, so later checks treat them
// alike.
std::string ReadStringArg(const engine::EncodableValue& arguments, const std::string& key) {
    const engine::EncodableValue* value = arguments.Find(key);
    if (!value) return {};
    const std::string* text = value->As<std::string>();
    return text ? *text : std::string();
}

// Accepts a byte vector or a list of integers. Items that are not integers are skipped and others
// keep their low eight bits, so 256 would become 0; DispatchVpnCall therefore calls
// BytesArgInRange first.
std::vector<uint8_t> ReadBytesArg(const engine::EncodableValue& arguments, const std::string& key) {
    const engine::EncodableValue* value = arguments.Find(key);
    if (!value) return {};
    if (auto bytes = value->As<std::vector<uint8_t>>()) return *bytes;
    std::vector<uint8_t> out;
    if (auto list = value->As<engine::EncodableList>()) {
        for (const auto& item : *list) {
            int64_t number = 0;
            if (item.GetInteger(number)) out.push_back(uint8_t(number & 0xFF));
        }
    }
    return out;
}

bool BytesArgInRange(const engine::EncodableValue& arguments, const std::string& key) {
    const engine::EncodableValue* value = arguments.Find(key);
    const engine::EncodableList* list = value ? value->As<engine::EncodableList>() : nullptr;
    // A missing value or a byte vector has no item that could be out of range, so it passes.
    if (!list) return true;
    for (const auto& item : *list) {
        int64_t number = 0;
        if (!item.GetInteger(number) || number < 0 || number > 255) return false;
    }
    return true;
}

// Gives 0 for a fitting size, 1 for empty and 2 for too large. The limit equals kMaxConfigBytes,
// and the two must change together.
int CheckConfigArg(size_t bytes) {
    if (bytes == 0) return 1;
    if (bytes > 3145728) return 2;
    return 0;
}

// Applies the same length, UTF-8 and control character rules as EncodeRequest, so a bad argument
// is answered before a job exists. Empty text passes here.
int CheckTextArg(std::string_view text) {
    if (text.size() > 4096) return 1;
    if (!IsValidUtf8(text)) return 2;
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return 3;
    }
    return 0;
}

// Turns " Global " into "global". Empty or missing text becomes "rule"; an unknown word is passed
// on unchanged apart from trimming and case.
std::string NormaliseMode(std::string_view text) {
    std::string mode(TrimBlanks(text));
    for (char& c : mode) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return mode.empty() ? "rule" : mode;
}

// Reason 0 is an empty config, 1 a config too large and 2 a bad text argument. The answer keeps
// the form the row's callers get from a normal call, so they need no extra case for a refusal.
ShapedReply BadArgumentReply(const RouteSpec& row, int reason) {
    ShapedReply r;
    if (reason == 2) {
        r.kind = ShapedReply::kText;
        r.text = row.shape == ReplyShape::kSwitchNode ? "err:bad_arg" : "";
        r.logText = std::string("★参数不合规,没往小助手发:") + row.name;
        return r;
    }
    const std::string message =
        reason == 0 ? helper_texts::kConfigEmpty : helper_texts::kConfigTooLarge;
    r.logText = std::string(row.name) + ":" + message;
    if (row.badArgAsHelperError) {
        r.kind = ShapedReply::kError;
        // A configuration too large is told apart: it follows from what the panel sent (names of
        // a megabyte, a huge line list), and the user can say so to support.
        r.code = reason == 0 ? "bad_request" : "too_large";
        r.text = message;
    } else if (row.shape == ReplyShape::kUrlTest) {
        r.kind = ShapedReply::kText;
        r.text = "{}";
    } else if (row.shape == ReplyShape::kFastModeEnable) {
        r.kind = ShapedReply::kText;
        r.text = reason == 0 ? R"({"ok":false,"code":"config_empty"})"
                             : R"({"ok":false,"code":"config_too_large"})";
    }
    return r;
}

// Each path either answers the result once and returns, or hands it to SubmitCall together with
// the job.
void DispatchVpnCall(LaneContext& context, const engine::MethodCall& call,
                     std::unique_ptr<engine::MethodResult> result) {
    const RouteSpec* row = FindRoute(call.method_name());
    if (!row) {
        result->NotImplemented();
        return;
    }
    // Arguments count only as a map; the readers give empty values for anything else.
    const engine::EncodableValue& args = call.arguments();
    // Read only if the row asks for it, so a stray config on another method is ignored;
    // EncodeRequest would refuse it.
    std::string config = row->needsConfig ? ReadStringArg(args, "config") : std::string();
    std::string arg = row->argKey[0] != '\0' ? ReadStringArg(args, row->argKey) : std::string();
    std::string name;
    std::vector<uint8_t> bytes;
    if (row->shape == ReplyShape::kWriteRuleSet) {
        // Bytes given as a list must all be bytes: a value that would wrap is refused, not cut.
        if (!BytesArgInRange(args, "bytes")) {
            result->Success(false);
            return;
        }
        name = ReadStringArg(args, "name");
        bytes = ReadBytesArg(args, "bytes");
    }
    bool on = false;
    if (row->shape == ReplyShape::kAutoStartSet) {
        const engine::EncodableValue* value = args.Find("on");
        // A missing "on" or one that is not a boolean counts as false.
        on = value && value->Is<bool>() && *value->As<bool>();
    }
    if (row->needsConfig) {
        if (int check = CheckConfigArg(config.size()); check != 0) {
            // Subtracting one turns the check's 1 and 2 into the reasons 0 and 1.
            Deliver(OutcomeToReply(BadArgumentReply(*row, check - 1)), *result);
            return;
        }
    }
    // Must come before the text check: "rule" followed by a line feed is trimmed to a valid mode
    // here, but would otherwise be refused for its control character.
    if (row->normaliseArg) arg = NormaliseMode(arg);
    if (row->argKey[0] != '\0' && CheckTextArg(arg) != 0) {
        Deliver(OutcomeToReply(BadArgumentReply(*row, 2)), *result);
        return;
    }
    Job job;
    // The job may run after this function has returned, so it owns its strings. The context is
    // held by reference and the row points into the constant table. Placeholder rows take the
    // local branch as well.
    if (row->route == RouteKind::kPipe) {
        job = [&context, row, config = std::move(config), arg = std::move(arg)] {
            return ExecutePipeCommand(context, *row, config, arg);
        };
    } else {
        job = [&context, row, name = std::move(name), bytes = std::move(bytes),
               config = std::move(config),
               on] { return ExecuteLocalCommand(context, *row, name, bytes, config, on); };
    }
    SubmitCall(context, *row, std::move(job), std::move(result));
}

VpnChannelHost::VpnChannelHost(engine::BinaryMessenger* messenger, HelperTransport* transport,
                               std::shared_ptr<PlatformThreadDispatcher> dispatcher)
    : m_messenger(messenger),
      m_context(std::make_unique<LaneContext>(transport, std::move(dispatcher))) {
    engine::MethodChannel vpn(messenger, kVpnChannelName);
    // The handler gets the raw pointer and does not keep the context alive; it may run only while
    // the host exists.
    LaneContext* context = m_context.get();
    vpn.SetMethodCallHandler(
        [context](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
            DispatchVpnCall(*context, call, std::move(result));
        });
    tray::AttachTrayChannel(messenger);
}

// The body of a destructor runs before the members are destroyed, so the handler is gone before
// m_context is. The messenger must still exist at this point.
VpnChannelHost::~VpnChannelHost() {
    m_messenger->SetMessageHandler(kVpnChannelName, nullptr);
    tray::DetachTrayChannel(m_messenger);
}

// A null messenger or task runner prevents registration and gives null. A null transport is only
// logged: local routes do not use it, and pipe routes answer with the not-wired failure. The
// caller must keep the returned host, because destroying it removes the channels.
std::unique_ptr<VpnChannelHost> RegisterChannels(engine::BinaryMessenger* messenger,
                                                 HelperTransport* transport,
                                                 engine::PlatformTaskRunner* platform) {
    if (!messenger) {
        ChannelLogLine(u"★没有 messenger,频道没注册成(界面上所有功能都会点了没反应)");
        return nullptr;
    }
    if (!platform) {
        ChannelLogLine(u"★频道没注册:结果搬不回平台线程");
        return nullptr;
    }
    if (!transport) {
        ChannelLogLine(u"★管道客户端没接线(transport 是空的):所有需要小助手的功能都会答\"连不上\"");
    }
    auto host = std::make_unique<VpnChannelHost>(
        messenger, transport, PlatformThreadDispatcher::OverTaskRunner(platform));
    ChannelLogLine(Utf8ToWide("bridge/vpn 已注册(" + std::to_string(kRouteCount) + " 个方法)"));
    ChannelLogLine(u"bridge/tray 已注册");
    return host;
}

}  // namespace runner::bridge
