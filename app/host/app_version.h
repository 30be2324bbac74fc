#pragma once

#include <QCoro/QCoroTask>

#include <QString>

#include <cstdint>

#include "engine/method_channel.h"

// The installed app's version as the runner reports it over `bridge/vpn`. It sits below the logic
// that sends it (the user agent, the update check), apart from the rest of the bridge.
struct AppVersion {
    int64_t code = 0;
    QString name;
};

namespace app_version {

// VpnBridge::attach hands its channel on; null detaches. The channel must outlive the calls.
void attach(engine::MethodChannel* channel);
// Code 0 and no name when the call fails or its answer is unreadable.
QCoro::Task<AppVersion> query();

}  // namespace app_version
