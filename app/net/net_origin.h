#pragma once

#include <QString>
#include <QUrl>

namespace net_client {

// The origin of an address: scheme://host, with the port unless it is the scheme's default (http
// 80, https 443); empty when it has no scheme or host. Two addresses are the same party exactly
// when their origins are equal.
QString originOf(const QUrl& url);

}  // namespace net_client
