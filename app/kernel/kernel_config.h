#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>
#include <optional>

#include "app/kernel/custom_rules.h"
#include "app/prefs/proxy_node.h"

// A value, or the text of what went wrong. Failures travel as values; the texts never hold a
// link's credentials, since they end up in the diagnostic log.
template <typename T>
struct KernelResult {
    std::optional<T> value;
    QString error;

    bool ok() const { return value.has_value(); }
};

// The named arguments of `KernelConfig::buildMulti`.
struct KernelBuildOptions {
    int ctlPort = 0;                  // the fast way's loopback control port; 0 for none
    QString ctlSecret;                // written only together with a control port
    QList<CustomRule> customRules;    // used in Rule mode only
    std::optional<bool> winDnsGuard;  // "tun": {"dns_guard": ...} when given
};

// The one JSON document the proxy core is started with, and the outbound tag of every line.
// Stateless.
class KernelConfig {
  public:
    // Keys keep the order they are written in.
    using Json = nlohmann::ordered_json;

    // The whole document, two-space indentation, non-ASCII written as it is. One unreadable line
    // fails the whole build.
    static KernelResult<QString> buildMulti(const QList<ProxyNode>& nodes, int selectedIndex,
                                            qint64 clockOffsetMs, const QString& geoDir,
                                            const QString& mode,
                                            const KernelBuildOptions& options = {});
    // The outbound object of one share link.
    static KernelResult<Json> outboundFor(const QString& link, const QString& tag);
    // One tag per line: the trimmed name ("节点" when blank), repeats numbered "name (n)".
    static QStringList tagsFor(const QList<ProxyNode>& nodes);
};
