#pragma once

// Drives the real window from outside the app library, as a user would: widgets are found by
// object name or class name and read through what Qt shows (label and field texts, accessible
// names), since the app's own classes live in the library the runner loads.

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTest>
#include <QWidget>

#include <memory>
#include <optional>

#include "runner/fastmode/sysproxy_snapshot.h"

namespace window_road {

// The first visible widget of that name (any, when `visibleOnly` is false).
template <class T = QWidget>
T* find(QWidget* root, const QString& name, bool visibleOnly = true) {
    if (!root) return nullptr;
    for (T* widget : root->findChildren<T*>(name)) {
        if (!visibleOnly || widget->isVisible()) return widget;
    }
    return nullptr;
}

template <class T = QWidget>
T* waitFor(QWidget* root, const QString& name, int ms = 15000, bool visibleOnly = true) {
    T* found = nullptr;
    if (!QTest::qWaitFor([&] { return (found = find<T>(root, name, visibleOnly)) != nullptr; }, ms))
        return nullptr;
    return found;
}

// What the widget shows: a label's or field's text, a button's text, else its accessible name
// (the app's painted texts carry their text there).
inline QString textOf(const QWidget* widget) {
    if (!widget) return {};
    if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
    if (auto* field = qobject_cast<const QLineEdit*>(widget)) return field->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        if (!button->text().isEmpty()) return button->text();
    }
    return widget->accessibleName();
}

inline QString textOf(QWidget* root, const QString& name) {
    return textOf(find(root, name, false));
}

inline bool click(QWidget* widget) {
    if (!widget) return false;
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    return true;
}

inline bool typeInto(QWidget* root, const QString& name, const QString& text) {
    auto* field = find<QLineEdit>(root, name);
    if (!field) return false;
    field->setFocus();
    field->selectAll();
    field->del();
    QTest::keyClicks(field, text);
    return field->text() == text;
}

// The delays the shown widgets of a class (the app's "DelayBadge") read, in milliseconds.
inline QList<int> delaysShown(QWidget* root, const char* className = "DelayBadge") {
    static const QRegularExpression pattern(QStringLiteral("^(\\d+)\\s*ms$"));
    QList<int> delays;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisible() || !widget->inherits(className)) continue;
        const QRegularExpressionMatch match = pattern.match(widget->accessibleName().trimmed());
        if (match.hasMatch()) delays << match.captured(1).toInt();
    }
    return delays;
}

// "host:port" the user's proxy settings name now (the registry store on Linux), when they are on.
inline std::optional<QString> userProxy() {
    runner::fastmode::ProxySnapshot live;
    if (!runner::fastmode::ReadProxySnapshot(live)) return std::nullopt;
    if (!live.hasEnable || live.enable != 1 || live.server.empty()) return std::nullopt;
    return QString::fromStdString(live.server);
}

struct Fetched {
    bool ok = false;
    int status = 0;
    QByteArray body;
    QString detail;  // why not, or through which proxy
};

// GET `url` through the HTTP proxy the user's settings name.
inline Fetched fetchThroughUserProxy(const QString& url, int ms = 10000) {
    Fetched out;
    const std::optional<QString> server = userProxy();
    if (!server) {
        out.detail = QStringLiteral("the user's settings name no proxy");
        return out;
    }
    const qsizetype colon = server->lastIndexOf(QLatin1Char(':'));
    QNetworkAccessManager client;
    client.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, server->left(colon),
                                  quint16(server->mid(colon + 1).toUInt())));
    std::unique_ptr<QNetworkReply> reply(client.get(QNetworkRequest(QUrl(url))));
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, ms)) {
        out.detail = QStringLiteral("no answer through ") + *server;
        return out;
    }
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = reply->readAll();
    out.ok = reply->error() == QNetworkReply::NoError && out.status == 200;
    out.detail = out.ok ? QStringLiteral("through ") + *server : reply->errorString();
    return out;
}

// Stores the app's language before it starts, as its settings page would ("en", "zh", ...), in
// the preferences file of the data folder the environment names.
inline bool seedLanguage(const QString& tag) {
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share");
    const QString folder = base + QStringLiteral("/Halvenor");
    if (!QDir().mkpath(folder)) return false;
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile file(folder + QStringLiteral("/preferences.json"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return file.write(QStringLiteral("{\"pref_locale\":\"%1\"}").arg(tag).toUtf8()) > 0;
}

}  // namespace window_road
