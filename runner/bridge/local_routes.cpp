/*
 * Runs one local command and turns its result into the reply. A single switch on the shape in the
 * route row picks the handler, which fills one LocalResult: ok, plus a text or a name and number
 * where the shape has them. ShapeLocalReply then combines that result with the row and
 * OutcomeToReply makes the returned outcome, so a handler does not build the reply itself. Which
 * arguments matter depends on the shape: name and bytes for a rule-set write, config for switching
 * fast mode on, and the on flag for autostart.
 */
#include "runner/bridge/local_routes.h"

#include <atomic>

#include "platform/errors.h"
#include "runner/bridge/local_commands.h"
#include "runner/bridge/work_lanes.h"
#include "runner/diagnostics_report.h"
#include "runner/env_util.h"
#include "runner/fastmode/conflicts.h"
#include "runner/fastmode/fast_mode.h"
#include "runner/log.h"
#include "runner/text_util.h"
#include "runner/tray/autostart.h"

namespace runner::bridge {

CallOutcome ExecuteLocalCommand(LaneContext& context, const RouteSpec& row, const std::string& name,
                                const std::vector<uint8_t>& bytes, const std::string& config,
                                bool on) {
    LocalResult r;
    switch (row.shape) {
        case ReplyShape::kAppVersion: {
            AppVersion version = BuildAppVersion();
            r.ok = true;
            r.name = version.name;
            r.number = version.code;
            break;
        }
        case ReplyShape::kNoop:
            r.ok = true;
            break;
        case ReplyShape::kRuleSetDir: {
            std::u16string folder = RuleSetDir();
            if (folder.empty()) break;  // no folder the core may trust: answer ""
            // The folder is requested on each call, so its path is answered only after MakeDirs
            // reports success; otherwise the result stays as initialised and the error code goes
            // to the log.
            if (MakeDirs(folder)) {
                r.ok = true;
                r.text = WideToUtf8(folder);
            } else {
                ChannelLogLine(u"★建不出规则集目录:" + folder + u"(错误码 " +
                               Utf8ToWide(std::to_string(platform::errors::Last())) + u")");
            }
            break;
        }
        case ReplyShape::kWriteRuleSet:
            r.ok = WriteRuleSet(name, bytes);
            break;
        case ReplyShape::kKernelLog:
            r.ok = true;
            r.text = BuildDiagnosticsReport(context);
            break;
        case ReplyShape::kUrlTest: {
            // The flag is shared by all calls in the process. exchange returns the old value, so
            // even among simultaneous calls just one sees false and writes the line.
            static std::atomic<bool> logged{false};
            if (!logged.exchange(true)) {
                ChannelLogLine(
                    u"连接前测速在 Windows 上还没有内核 DLL,暂时回空表(已知中间态,不是 bug)");
            }
            r.ok = true;
            break;
        }
        case ReplyShape::kFastModeEnable:
            // Here ok means that the command was run. Whether fast mode came up is told by the
            // JSON text, which carries its own ok, code and detail.
            r.ok = true;
            r.text = FastModeReplyJson(fastmode::FastModeEnable(config, 0));
            break;
        case ReplyShape::kFastModeDisable:
            r.ok = true;
            r.text = FastModeReplyJson(fastmode::FastModeDisable());
            break;
        case ReplyShape::kFastModeStatus:
            r.ok = true;
            r.text = FastModeSnapshotJson(fastmode::FastModePoll());
            break;
        case ReplyShape::kAutoStartGet:
            r.ok = tray::AutoStartGet();
            break;
        case ReplyShape::kAutoStartSet: {
            uint32_t error = 0;
            r.ok = tray::AutoStartSet(on, &error);
            // The reply is a bare yes or no: the reason lives in the log.
            if (!r.ok) {
                ChannelLogLine(std::u16string(on ? u"★开机自启开不了" : u"★开机自启关不掉") +
                               u"(错误码 " + Utf8ToWide(std::to_string(error)) + u")");
            }
            break;
        }
        case ReplyShape::kNetConflicts:
            r.ok = true;
            r.text = ConflictListJson(fastmode::DetectNetworkConflicts(fastmode::OwnProxyPorts()));
            break;
        // A shape without a case leaves the result as initialised, and it is still shaped into a
        // reply below.
        default:
            break;
    }
    return OutcomeToReply(ShapeLocalReply(row, r));
}

}  // namespace runner::bridge
