#include "app/prefs/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/env.h"
#include "platform/folders.h"

namespace app_paths {

std::optional<QString> envVar(std::u16string_view name) {
    QByteArray key = QString::fromStdU16String(std::u16string(name)).toUtf8();
    if (!qEnvironmentVariableIsSet(key.constData())) return std::nullopt;
    return qEnvironmentVariable(key.constData());
}

QString localAppData() {
    auto value = envVar(platform::env::kLocalAppDataVar);
    if (value && !value->isEmpty()) return QDir::fromNativeSeparators(*value);
    return QDir::fromNativeSeparators(
        QString::fromStdU16String(platform::folders::ShellLocalAppData()));
}

QString appDataDir() {
    QString base = localAppData();
    return base.isEmpty() ? QString() : base + QStringLiteral("/Halvenor");
}

bool makePrivateFolder(const QString& folder) {
    if (folder.isEmpty()) return false;
    const QFileInfo info(folder);
    if (!info.exists()) {
        QDir().mkpath(info.absolutePath());
        // Created private from the start: no moment where others could look in.
        QDir().mkdir(folder, kPrivateFolder);
    }
    if (!QFileInfo(folder).isDir()) return false;
    QFile::setPermissions(folder, kPrivateFolder);
    return true;
}

}  // namespace app_paths
