#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace platform::posix {

// A folder nobody but its owner may change, owned by us or by root: what such a folder holds was
// put there by one of the two. The folder itself is looked at, never a link's target.
inline bool IsClosedFolder(const std::string& folder) {
    struct stat info {};
    return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           (info.st_uid == geteuid() || info.st_uid == 0) && (info.st_mode & 022) == 0;
}

}  // namespace platform::posix
