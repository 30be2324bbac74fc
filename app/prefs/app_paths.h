#pragma once

#include <QFileDevice>
#include <QString>

#include <optional>
#include <string_view>

// Folders of the app's own files. Paths use "/" (Qt converts at the system boundary).
namespace app_paths {

// Files and folders the app writes hold the user's account and history: readable by the user
// alone. On Windows the per-user folder's inherited rules already say so and these flags only
// keep the file writable.
inline constexpr QFileDevice::Permissions kPrivateFile =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner;
inline constexpr QFileDevice::Permissions kPrivateFolder = kPrivateFile | QFileDevice::ExeOwner;

// The value of an environment variable named by the platform layer; nothing when it is unset.
std::optional<QString> envVar(std::u16string_view name);
// The per-user local data folder: its variable when set and not empty, else the shell's folder;
// empty when there is neither.
QString localAppData();
// localAppData() + "/Halvenor"; empty when there is no local data folder.
QString appDataDir();
// Creates `folder` and its missing parents, and makes `folder` itself private (also when an
// earlier version left it open to others). False when it is not a folder afterwards.
bool makePrivateFolder(const QString& folder);

// The app's files go through the platform's one checked writer (platform/files.h): a cache that
// takes the bytes is no proof that the disk did. Replaces the file whole or not at all, private
// from its first moment; on failure `error` names the step and the system's error code.
bool writeWholeFile(const QString& path, const QByteArray& bytes, QString* error = nullptr);
// Appends, with each step checked the same way.
bool appendToFile(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// Below this many free bytes a volume counts as full: a few pages, which no change of a setting
// needs more than.
inline constexpr qint64 kFullBelowBytes = 16 * 1024;
// The volume of the user's system settings (where the start-with-the-system value lives) is full.
bool userSettingsVolumeFull();

}  // namespace app_paths
