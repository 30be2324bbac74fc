#include "app/net/net_origin.h"

namespace net_client {

QString originOf(const QUrl& url) {
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return {};
    const QString scheme = url.scheme().toLower();
    QString origin = scheme + QStringLiteral("://") + url.host().toLower();
    // A page's URL never shows its scheme's default port, so an address that spells it out must
    // match.
    const int port = url.port();
    const bool defaultPort = (scheme == QLatin1String("http") && port == 80) ||
                             (scheme == QLatin1String("https") && port == 443);
    if (port != -1 && !defaultPort) origin += QLatin1Char(':') + QString::number(port);
    return origin;
}

}  // namespace net_client
