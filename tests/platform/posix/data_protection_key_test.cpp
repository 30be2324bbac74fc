#include <gmock/gmock.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/data_protection.h"
#include "platform/posix/data_protection_key.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

std::vector<uint8_t> KeyBytes(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(DataProtectionKey, IsPrivateToTheUserAndSeparatesUsers) {
    TempDir alice, bob;
    std::vector<uint8_t> sealed;
    {
        ScopedEnv config(u"XDG_CONFIG_HOME", alice.u16());
        sealed = platform::data_protection::Protect(KeyBytes("alice's token")).value();
        struct stat info {};
        ASSERT_EQ(stat((alice.path() / "halvenor" / "data-protection.key").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(info.st_size, 32);
    }
    {
        ScopedEnv config(u"XDG_CONFIG_HOME", bob.u16());
        EXPECT_FALSE(platform::data_protection::Unprotect(sealed).has_value())
            << "another user's key cannot open it";
    }
    ScopedEnv config(u"XDG_CONFIG_HOME", alice.u16());
    EXPECT_EQ(platform::data_protection::Unprotect(sealed), KeyBytes("alice's token"));
}

std::vector<std::string> SetAside(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("data-protection.key.bad-", 0) == 0) names.push_back(name);
    }
    return names;
}

// A key cut short would neither seal nor open anything ever again, so every stored secret was
// dropped at every save. It is set aside and a new key made: what the old one sealed is lost
// once, and what is sealed from then on opens, in this run and the next.
TEST(DataProtectionKey, AKeyCutShortIsSetAsideAndMadeAnew) {
    TempDir alice, elsewhere;
    const auto folder = alice.path() / "halvenor";
    const auto key = folder / "data-protection.key";
    // The key is kept per folder: a look at another user's makes the next use read the file.
    auto rereadKey = [&] {
        ScopedEnv config(u"XDG_CONFIG_HOME", elsewhere.u16());
        ASSERT_TRUE(platform::data_protection::Protect(KeyBytes("x")).has_value());
    };
    std::vector<uint8_t> before;
    {
        ScopedEnv config(u"XDG_CONFIG_HOME", alice.u16());
        before = platform::data_protection::Protect(KeyBytes("old token")).value();
    }
    std::filesystem::resize_file(key, 10);
    rereadKey();
    platform::data_protection::TakeReplacedKey();  // what earlier tests left

    ScopedEnv config(u"XDG_CONFIG_HOME", alice.u16());
    auto after = platform::data_protection::Protect(KeyBytes("new token"));
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(std::filesystem::file_size(key), 32u);
    const auto kept = SetAside(folder);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(platform::data_protection::TakeReplacedKey(), kept[0]) << "told once, by its copy";
    EXPECT_EQ(platform::data_protection::TakeReplacedKey(), std::nullopt);
    EXPECT_EQ(std::filesystem::file_size(folder / kept[0]), 10u) << "set aside as it was";
    EXPECT_FALSE(platform::data_protection::Unprotect(before).has_value());
    EXPECT_EQ(platform::data_protection::Unprotect(*after), KeyBytes("new token"));
    rereadKey();
    EXPECT_EQ(platform::data_protection::Unprotect(*after), KeyBytes("new token"));
}

// Two processes met the same damaged key; the other one set it aside first and made a new key.
// This one must not move that new key away (what the other sealed would no longer open): only
// the very file it read as damaged is set aside.
TEST(DataProtectionKey, OnlyTheFileReadAsDamagedIsSetAside) {
    using platform::data_protection::key_file::Identity;
    TempDir dir;
    const auto key = dir.path() / "data-protection.key";
    auto identity = [](const std::filesystem::path& path) {
        struct stat info {};
        EXPECT_EQ(stat(path.c_str(), &info), 0);
        return Identity{info.st_dev, info.st_ino};
    };
    auto write = [](const std::filesystem::path& path, size_t size) {
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(std::string(size, 'k').data(), 1, size, file);
        std::fclose(file);
    };
    write(key, 10);
    const Identity damaged = identity(key);
    std::filesystem::rename(key, dir.path() / "data-protection.key.bad-earlier");
    write(key, 32);

    EXPECT_EQ(platform::data_protection::key_file::SetAside(key.string(), damaged), std::nullopt);
    EXPECT_EQ(std::filesystem::file_size(key), 32u) << "the other process's key stays";
    EXPECT_EQ(SetAside(dir.path()), std::vector<std::string>{"data-protection.key.bad-earlier"});

    const auto moved = platform::data_protection::key_file::SetAside(key.string(), identity(key));
    ASSERT_TRUE(moved.has_value());
    EXPECT_FALSE(std::filesystem::exists(key));
    EXPECT_EQ(std::filesystem::file_size(*moved), 32u);
}

// A key write killed between mkstemp and the unlink leaves "data-protection.key.XXXXXX". The
// first use of the key removes exactly those, and the key itself stays the same.
TEST(DataProtectionKey, LeftoversOfAKilledKeyWriteAreRemoved) {
    TempDir alice, elsewhere;
    const auto folder = alice.path() / "halvenor";
    std::vector<uint8_t> sealed;
    {
        ScopedEnv config(u"XDG_CONFIG_HOME", alice.u16());
        sealed = platform::data_protection::Protect(KeyBytes("token")).value();
    }
    const std::set<std::string> leftovers{"data-protection.key.Ab3xYz",
                                          "data-protection.key.09azAZ"};
    const std::set<std::string> others{"data-protection.key.bad-20260301T080000Z",
                                       "data-protection.key.lock",
                                       "data-protection.key.Ab3xY",
                                       "data-protection.key.Ab3xYz7",
                                       "data-protection.key.Ab-xYz",
                                       "data-protection.keyAb3xYz",
                                       "other.key.Ab3xYz"};
    auto write = [](const std::filesystem::path& path) {
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("0123456789abcdef0123456789abcdef", file);
        std::fclose(file);
    };
    for (const auto& name : leftovers) write(folder / name);
    for (const auto& name : others) write(folder / name);
    std::filesystem::create_directory(folder / "data-protection.key.Folder");
    std::filesystem::create_symlink(folder / "other.key.Ab3xYz",
                                    folder / "data-protection.key.Linked");
    {
        // The key is kept per folder: a look at another makes the next use read the file.
        ScopedEnv config(u"XDG_CONFIG_HOME", elsewhere.u16());
        ASSERT_TRUE(platform::data_protection::Protect(KeyBytes("x")).has_value());
    }

    ScopedEnv config(u"XDG_CONFIG_HOME", alice.u16());
    EXPECT_EQ(platform::data_protection::Unprotect(sealed), KeyBytes("token")) << "the same key";
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        left.insert(entry.path().filename().string());
    std::set<std::string> expected = others;
    expected.insert(
        {"data-protection.key", "data-protection.key.Folder", "data-protection.key.Linked"});
    EXPECT_EQ(left, expected);
}

// Kills the child that holds the key lock unless the test is done first: a seal that waited for
// the lock for ever then goes on and the test fails instead of hanging.
class LockHolder {
  public:
    explicit LockHolder(const std::filesystem::path& lockPath) {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        m_pid = fork();
        if (m_pid == 0) {
            int fd = open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
            if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
            (void)!write(ready[1], "x", 1);
            raise(SIGSTOP);
            for (;;) pause();
        }
        close(ready[1]);
        char byte = 0;
        EXPECT_EQ(read(ready[0], &byte, 1), 1) << "the child holds the lock";
        close(ready[0]);
        int status = 0;
        EXPECT_EQ(waitpid(m_pid, &status, WUNTRACED), m_pid);
        EXPECT_TRUE(WIFSTOPPED(status));
        m_guard = std::thread([this] {
            std::unique_lock lock(m_mutex);
            if (!m_done.wait_for(lock, std::chrono::seconds(30), [this] { return m_finished; }))
                kill(m_pid, SIGKILL);
        });
    }
    ~LockHolder() { release(); }

    void release() {
        if (m_pid <= 0) return;
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_guard.join();
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

  private:
    pid_t m_pid = -1;
    std::thread m_guard;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
};

// Another process that holds the key lock and is stopped (SIGSTOP, a debugger) must not hold a
// sign-in up for ever: past the bound the seal and the open fail as any failed seal does, and
// once the holder is gone the key is replaced as usual.
TEST(DataProtectionKey, AStoppedHolderOfTheKeyLockFailsTheSealAfterTheBound) {
    using platform::data_protection::key_file::SetLockWait;
    TempDir alice, elsewhere;
    const auto folder = alice.path() / "halvenor";
    const auto key = folder / "data-protection.key";
    std::vector<uint8_t> sealed;
    {
        ScopedEnv config(u"XDG_CONFIG_HOME", alice.u16());
        sealed = platform::data_protection::Protect(KeyBytes("token")).value();
    }
    std::filesystem::resize_file(key, 10);
    {
        ScopedEnv config(u"XDG_CONFIG_HOME", elsewhere.u16());
        ASSERT_TRUE(platform::data_protection::Protect(KeyBytes("x")).has_value());
    }
    const auto wait = SetLockWait(std::chrono::milliseconds(50));
    LockHolder holder(folder / "data-protection.key.lock");
    platform::data_protection::TakeReplacedKey();  // what earlier tests left

    ScopedEnv config(u"XDG_CONFIG_HOME", alice.u16());
    EXPECT_FALSE(platform::data_protection::Protect(KeyBytes("token")).has_value());
    EXPECT_FALSE(platform::data_protection::Unprotect(sealed).has_value());
    EXPECT_EQ(std::filesystem::file_size(key), 10u) << "nothing replaced without the lock";
    holder.release();
    SetLockWait(wait);

    EXPECT_TRUE(platform::data_protection::Protect(KeyBytes("token")).has_value());
    EXPECT_EQ(std::filesystem::file_size(key), 32u);
    EXPECT_TRUE(platform::data_protection::TakeReplacedKey().has_value());
}

// A key that is there but cannot be read may be sound: it is left alone and nothing is sealed.
TEST(DataProtectionKey, AKeyThatCannotBeReadIsLeftAlone) {
    TempDir alice;
    const auto folder = alice.path() / "halvenor";
    std::filesystem::create_directories(folder / "data-protection.key");
    ScopedEnv config(u"XDG_CONFIG_HOME", alice.u16());
    EXPECT_FALSE(platform::data_protection::Protect(KeyBytes("token")).has_value());
    EXPECT_TRUE(std::filesystem::is_directory(folder / "data-protection.key"));
    EXPECT_TRUE(SetAside(folder).empty());
}

// The authenticated cipher covers every byte: version, nonce, ciphertext and tag.
TEST(DataProtectionKey, AnyAlteredByteFailsToOpen) {
    auto sealed = platform::data_protection::Protect(KeyBytes("secret value")).value();
    for (size_t i = 0; i < sealed.size(); ++i) {
        auto altered = sealed;
        altered[i] ^= 0x80;
        EXPECT_FALSE(platform::data_protection::Unprotect(altered).has_value()) << "byte " << i;
    }
}

}  // namespace
