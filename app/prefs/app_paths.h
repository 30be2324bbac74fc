#pragma once

#include <QString>

#include <optional>
#include <string_view>

// Folders of the app's own files. Paths use "/" (Qt converts at the system boundary).
namespace app_paths {

// The value of an environment variable named by the platform layer; nothing when it is unset.
std::optional<QString> envVar(std::u16string_view name);
// The per-user local data folder: its variable when set and not empty, else the shell's folder;
// empty when there is neither.
QString localAppData();
// localAppData() + "/Halvenor"; empty when there is no local data folder.
QString appDataDir();

}  // namespace app_paths
