#pragma once

#include "engine/binary_messenger.h"

// Channel names, shared by both ends by spelling only.
inline constexpr char kVpnChannelName[] = "bridge/vpn";

// Installs the bridge/vpn handler on the runner's end of the messenger. "appVersion" answers the
// build's version as {"name", "code"}; every other method answers "not implemented" until its
// service is wired.
void RegisterChannels(engine::BinaryMessenger* messenger);
