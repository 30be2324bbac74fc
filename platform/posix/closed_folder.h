#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace platform::posix {

// The user we run as, asked once: the program never changes it, and the question is a system call
// that every round trip to the helper would otherwise ask twice.
inline uid_t OwnUser() {
    static const uid_t user = geteuid();
    return user;
}

// A folder nobody but its owner may change, owned by us or by root: what such a folder holds was
// put there by one of the two. The folder itself is looked at, never a link's target.
inline bool IsClosedFolder(const struct stat& info) {
    return S_ISDIR(info.st_mode) && (info.st_uid == OwnUser() || info.st_uid == 0) &&
           (info.st_mode & 022) == 0;
}

// The same for what lstat finds at a path.
inline bool IsClosedFolder(const std::string& folder) {
    struct stat info {};
    return lstat(folder.c_str(), &info) == 0 && IsClosedFolder(info);
}

}  // namespace platform::posix
