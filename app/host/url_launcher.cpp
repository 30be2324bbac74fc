#include "app/host/url_launcher.h"

#include <QDesktopServices>

#include "app/diag/diag_log.h"

namespace url_launcher {

bool open(const QUrl& address) {
    if (!address.isValid() || address.scheme().isEmpty()) return false;
    const bool opened = QDesktopServices::openUrl(address);
    if (!opened) DiagLog::add(QStringLiteral("打开外部链接失败: ") + address.scheme() + ":…");
    return opened;
}

}  // namespace url_launcher
