#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

// A fresh folder under the system's temporary folder, open to its owner only (as a user's runtime
// folder is), removed with everything in it at the end.
class TempDir {
  public:
    // Under `base` when given (a memory-backed folder for tests that write a lot), else the
    // system's temporary folder.
    explicit TempDir(const std::filesystem::path& base = {}) {
        // A short name: a socket's address must fit in 108 bytes, and the test command nests a
        // suite's and an entry's own folders under the system's temporary folder.
        static std::atomic<unsigned> counter{0};
        const std::filesystem::path parent =
            base.empty() ? std::filesystem::temp_directory_path() : base;
        std::filesystem::create_directories(parent);
        for (;;) {
            const auto stamp = static_cast<unsigned long long>(
                std::chrono::steady_clock::now().time_since_epoch().count());
            char name[32];
            std::snprintf(name, sizeof(name), "ht-%llx-%x", stamp & 0xffffffffULL,
                          counter.fetch_add(1));
            m_path = parent / name;
            // Made here, not found: another process may have picked the same name.
            if (std::filesystem::create_directory(m_path)) break;
        }
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::u16string u16() const { return m_path.u16string(); }

  private:
    std::filesystem::path m_path;
};
