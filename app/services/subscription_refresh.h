#pragma once

#include <QCoro/QCoroTask>

#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "app/nodes/subscription.h"
#include "app/panel/airport_session.h"

// Fetches the account's session from the panel and stores it. Callers that arrive while a refresh
// runs share it; listeners hear of every session stored. Process-wide state, UI thread only.
class SubscriptionRefresh {
  public:
    using Listener = std::function<void(const AirportSession&)>;
    // What addListener hands out and removeListener takes back; never 0.
    using ListenerId = uint64_t;

    static constexpr const char* kPath = "/api/v1/user/getSubscribe";
    static constexpr int64_t kCapMs = 45000;
    static constexpr int64_t kReplyWaitMs = 20000;

    // The session stored by this refresh, or none. Never fails.
    static QCoro::Task<std::optional<AirportSession>> now(bool background = false);

    static ListenerId addListener(Listener listener);
    // Unknown ids are ignored.
    static void removeListener(ListenerId id);

    // Forgets everything; work still running from before can no longer store anything (tests).
    static void resetForTest();
};

// The connect way on Windows, "tun" or "fast".
class WinPrefs {
  public:
    // "tun" only when stored exactly so; "fast" otherwise.
    static QString getConnectWay();
    // Anything but "fast" is stored as "tun".
    static void setConnectWay(const QString& way);
};

namespace auto_node_selection {

// The line to pick after a latency test: the lowest positive delay among lines of the preferred
// regions, else among all lines. Delays are by outbound tag. Gives (delay ms, line index).
std::optional<std::pair<int, int>> preferredFastestNode(const QList<ProxyNode>& nodes,
                                                        const QHash<QString, int>& delays);

}  // namespace auto_node_selection
