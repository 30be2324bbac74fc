#pragma once

#include <QString>

#include "app/net/net_client.h"

// What the controller's line loading and its heartbeat both ask the panel with.
namespace vpn_controller_panel {

const char* const kSubscribeApiPath = "/api/v1/user/getSubscribe";

inline net_client::Headers authHeaders(const QString& token) {
    net_client::Headers headers;
    headers.append({QStringLiteral("Authorization"), token});
    return headers;
}

}  // namespace vpn_controller_panel
