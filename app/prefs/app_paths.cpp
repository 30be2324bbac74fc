/*
 * Finds the app's data folder and does its file work, translating between Qt's types and the
 * platform layer's UTF-16 paths and error codes. Both writers turn a failed step into a readable
 * message through one helper.
 */
#include "app/prefs/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include "platform/env.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace app_paths {
namespace {

namespace files = platform::files;

QString stepName(files::WriteStep step) {
    switch (step) {
        case files::WriteStep::create:
            return QStringLiteral("建临时文件");
        case files::WriteStep::flush:
            return QStringLiteral("落盘");
        case files::WriteStep::move:
            return QStringLiteral("改名");
        case files::WriteStep::none:
        case files::WriteStep::write:
            break;
    }
    return QStringLiteral("写入");
}

// Always returns false, so a writer can end with "ok || failed(...)" and fill in the error only on
// failure.
bool failed(files::WriteStep step, uint32_t code, QString* error) {
    if (error) *error = QStringLiteral("%1失败,错误码 %2").arg(stepName(step)).arg(code);
    return false;
}

// Borrows the bytes without copying, so the array must outlive the call that uses the view.
std::string_view view(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<size_t>(bytes.size())};
}

}  // namespace

std::optional<QString> envVar(std::u16string_view name) {
    QByteArray key = QString::fromStdU16String(std::u16string(name)).toUtf8();
    // Asked separately because reading an unset variable and one set to nothing both give an empty
    // string.
    if (!qEnvironmentVariableIsSet(key.constData())) return std::nullopt;
    return qEnvironmentVariable(key.constData());
}

QString localAppData() {
    // A relative value counts as unset: it would be read against whatever folder we started in.
    const std::u16string value = platform::env::GetFolder(platform::env::kLocalAppDataVar);
    if (!value.empty()) return QDir::fromNativeSeparators(QString::fromStdU16String(value));
    return QDir::fromNativeSeparators(
        QString::fromStdU16String(platform::folders::ShellLocalAppData()));
}

QString appDataDir() {
    QString base = localAppData();
    // An empty base must stay empty, or the result would be "/Halvenor" at the root.
    return base.isEmpty() ? QString() : base + QStringLiteral("/Halvenor");
}

bool makePrivateFolder(const QString& folder) {
    if (folder.isEmpty()) return false;
    const QFileInfo info(folder);
    if (!info.exists()) {
        // Missing parents get default permissions; only the last folder is made private.
        QDir().mkpath(info.absolutePath());
        // Created private from the start: no moment where others could look in.
        QDir().mkdir(folder, kPrivateFolder);
    }
    // A fresh QFileInfo is needed, as the earlier one may have cached that the folder did not
    // exist.
    if (!QFileInfo(folder).isDir()) return false;
    QFile::setPermissions(folder, kPrivateFolder);
    return true;
}

bool writeWholeFile(const QString& path, const QByteArray& bytes, QString* error) {
    const files::WriteWholeResult result =
        files::WriteWhole(QDir::toNativeSeparators(path).toStdU16String(), view(bytes));
    return result.ok() || failed(result.failed, result.error, error);
}

bool appendToFile(const QString& path, const QByteArray& bytes, QString* error) {
    const uint32_t code =
        files::AppendWhole(QDir::toNativeSeparators(path).toStdU16String(), view(bytes));
    return code == platform::errors::kSuccess || failed(files::WriteStep::write, code, error);
}

bool userSettingsVolumeFull() {
    const QString folder = QString::fromStdU16String(platform::folders::UserSettingsFolder());
    // When the folder or its volume cannot be determined, the answer is "not full". Otherwise
    // 16383 free bytes count as full and 16384 do not.
    if (folder.isEmpty()) return false;
    const QStorageInfo volume(folder);
    return volume.isValid() && volume.isReady() && volume.bytesAvailable() < kFullBelowBytes;
}

}  // namespace app_paths
