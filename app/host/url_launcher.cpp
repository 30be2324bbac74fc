#include "app/host/url_launcher.h"

#include <QDesktopServices>

#include "app/diag/diag_log.h"

namespace url_launcher {

bool open(const QUrl& address, const QStringList& appSchemes) {
    if (!address.isValid()) return false;
    const QString scheme = address.scheme().toLower();
    const bool web = (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
                     !address.host().isEmpty();
    if (!web && (scheme.isEmpty() || !appSchemes.contains(scheme))) {
        // Only the scheme: the rest of a refused address may carry anything.
        DiagLog::add(QStringLiteral("外部链接: 不打开 ") +
                     (scheme.isEmpty() ? QStringLiteral("(无)") : scheme.left(32)) +
                     QStringLiteral(" 类地址"));
        return false;
    }
    const bool opened = QDesktopServices::openUrl(address);
    if (!opened) DiagLog::add(QStringLiteral("打开外部链接失败: ") + scheme + ":…");
    return opened;
}

}  // namespace url_launcher
