#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

// The key file's handling, open to its tests.
namespace platform::data_protection::key_file {

// Which file a read met: a path can name another file a moment later.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
};

// Moves the key at `path`, read as damaged when it was `seen`, to "<path>.bad-<UTC time>" ("-2",
// "-3"... when taken), never over another file; the copy's name, or nothing when it was not
// moved. A file that is no longer the one read (another process already put a new key there) is
// left where it is.
std::optional<std::string> SetAside(const std::string& path, const Identity& seen);

// How long a seal or an open waits for the key lock that another process holds (a stopped one
// holds it for ever) before it fails; answers the bound it replaces.
std::chrono::milliseconds SetLockWait(std::chrono::milliseconds wait);

}  // namespace platform::data_protection::key_file
