#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

// A fresh folder under the system's temporary folder, open to its owner only (as a user's runtime
// folder is), removed with everything in it at the end.
class TempDir {
  public:
    // Under `base` when given (a memory-backed folder for tests that write a lot), else the
    // system's temporary folder.
    explicit TempDir(const std::filesystem::path& base = {}) {
        static std::atomic<int> counter{0};
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        m_path = (base.empty() ? std::filesystem::temp_directory_path() : base) /
                 ("halvenor-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(m_path);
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
