#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/binary_messenger.h"
#include "engine/method_call.h"
#include "engine/method_result.h"
#include "engine/task_runner.h"
#include "runner/bridge/reply_shaping.h"
#include "runner/bridge/route_table.h"
#include "runner/bridge/work_lanes.h"

namespace runner::bridge {

class HelperTransport;

inline constexpr char kVpnChannelName[] = "bridge/vpn";

std::string ReadStringArg(const engine::EncodableValue& arguments, const std::string& key);
std::vector<uint8_t> ReadBytesArg(const engine::EncodableValue& arguments, const std::string& key);
// False when the value is a list holding anything but integers from 0 to 255.
bool BytesArgInRange(const engine::EncodableValue& arguments, const std::string& key);
// 0 accepted, 1 empty, 2 over 3 MiB.
int CheckConfigArg(size_t bytes);
// 0 accepted, 1 over 4096 bytes, 2 not UTF-8, 3 a control byte or 0x7F.
int CheckTextArg(std::string_view text);
std::string NormaliseMode(std::string_view text);
// reason 0 empty configuration, 1 configuration too large, 2 refused text argument.
ShapedReply BadArgumentReply(const RouteSpec& row, int reason);

// The bridge/vpn handler: routes one call to its lane or answers it at once.
void DispatchVpnCall(LaneContext& context, const engine::MethodCall& call,
                     std::unique_ptr<engine::MethodResult> result);

// The channels on one messenger with their lane context. The runner makes one for the whole
// process (RegisterChannels); tests make their own and may destroy them.
class VpnChannelHost {
  public:
    VpnChannelHost(engine::BinaryMessenger* messenger, HelperTransport* transport,
                   std::shared_ptr<PlatformThreadDispatcher> dispatcher);
    ~VpnChannelHost();
    LaneContext& context() { return *m_context; }

  private:
    engine::BinaryMessenger* m_messenger;
    std::unique_ptr<LaneContext> m_context;
};

// Registers bridge/vpn and bridge/tray on the runner's messenger. `platform` is the platform
// thread's task runner that finished calls are handed back through. The runner keeps the host for
// the rest of the process; nothing when the channels cannot be registered (logged).
std::unique_ptr<VpnChannelHost> RegisterChannels(engine::BinaryMessenger* messenger,
                                                 HelperTransport* transport,
                                                 engine::PlatformTaskRunner* platform);

}  // namespace runner::bridge
