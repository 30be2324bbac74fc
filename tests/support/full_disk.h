#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

// A file system of its own, 64 KiB of memory, on a fresh folder: after fill() every write there
// fails as on a full disk, with the system's own error. Mounting needs the right to (the tests run
// as root); without it mounted() is false and the test skips.
class FullDisk {
  public:
    FullDisk() {
        m_mounted = mount("tmpfs", m_dir.path().c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0;
    }
    ~FullDisk() {
        if (m_mounted) umount2(m_dir.path().c_str(), MNT_DETACH);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool mounted() const { return m_mounted; }
    const std::filesystem::path& path() const { return m_dir.path(); }

    // Takes every free byte: whole pages first, then byte by byte up to the last one.
    void fill() {
        const std::string filler = (m_dir.path() / ".filler").string();
        int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return;
        static const char kPage[4096] = {};
        for (size_t size : {sizeof kPage, size_t{1}}) {
            while (write(fd, kPage, size) > 0) {
            }
        }
        close(fd);
    }
    // Gives the room back.
    void empty() { std::filesystem::remove(m_dir.path() / ".filler"); }

  private:
    TempDir m_dir;
    bool m_mounted = false;
};
