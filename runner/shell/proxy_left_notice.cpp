/*
 * Builds the warning from the tray's label texts and shows it in a box that blocks until it is
 * closed.
 */
#include "runner/shell/proxy_left_notice.h"

#include <QMessageBox>

#include "runner/tray/tray_labels.h"

namespace runner {

ProxyLeftTexts ProxyLeftNoticeTexts(const std::string& server) {
    using tray::TrayLabel;
    ProxyLeftTexts texts;
    texts.title = QString::fromStdU16String(tray::TrayLabelText(TrayLabel::proxyLeftTitle));
    texts.body = QString::fromStdU16String(tray::TrayLabelText(TrayLabel::proxyLeftBody));
    // Filled in after the label lookup, so the wording decides where the server stands.
    texts.body.replace(QStringLiteral("{server}"), QString::fromStdString(server));
    return texts;
}

void ShowProxyLeftNotice(const std::string& server) {
    const ProxyLeftTexts texts = ProxyLeftNoticeTexts(server);
    // The window is gone by now: the box stands on its own, above everything else.
    QMessageBox box(QMessageBox::Warning, texts.title, texts.body, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("proxyLeftNotice"));
    // Left to itself the box guesses the format and could read markup in the server string.
    box.setTextFormat(Qt::PlainText);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}

}  // namespace runner
