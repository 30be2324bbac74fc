/*
 * Checks an address against the schemes its caller allows, hands it to the desktop and reports how
 * much is known of the outcome. launch does the work; open folds its four results into yes or no.
 */
#include "app/host/url_launcher.h"

#include <QDesktopServices>
#include <QGuiApplication>

#include "app/diag/diag_log.h"

namespace url_launcher {

namespace {

std::optional<bool>& confirmsForTest() {
    static std::optional<bool> confirms;
    return confirms;
}

}  // namespace

bool startConfirmsOpening(const QString& platformName) {
    return platformName == QLatin1String("windows");
}

void setConfirmsForTest(std::optional<bool> confirms) {
    confirmsForTest() = confirms;
}

Launch launch(const QUrl& address, const QStringList& appSchemes) {
    if (!address.isValid()) return Launch::refused;
    const QString scheme = address.scheme().toLower();
    // An "http" or "https" address without a host is no web address here and passes only if the
    // caller lists that scheme.
    const bool web = (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
                     !address.host().isEmpty();
    if (!web && (scheme.isEmpty() || !appSchemes.contains(scheme))) {
        // Only the scheme: the rest of a refused address may carry anything.
        DiagLog::add(QStringLiteral("外部链接: 不打开 ") +
                     (scheme.isEmpty() ? QStringLiteral("(无)") : scheme.left(32)) +
                     QStringLiteral(" 类地址"));
        return Launch::refused;
    }
    if (!QDesktopServices::openUrl(address)) {
        DiagLog::add(QStringLiteral("打开外部链接失败: ") + scheme + ":…");
        return Launch::failed;
    }
    // A test's setting wins over the platform's name; without one, only "windows" gives opened.
    const bool confirmed =
        confirmsForTest().value_or(startConfirmsOpening(QGuiApplication::platformName()));
    return confirmed ? Launch::opened : Launch::asked;
}

bool open(const QUrl& address, const QStringList& appSchemes) {
    const Launch how = launch(address, appSchemes);
    return how == Launch::asked || how == Launch::opened;
}

}  // namespace url_launcher
