#include "platform/data_protection.h"
#include "platform/crypto_library.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/posix/data_protection_key.h"
#include "platform/posix/xdg.h"

namespace platform::data_protection {

namespace key_file {

namespace {
std::atomic<std::chrono::milliseconds::rep> g_lockWaitMs{3000};
}  // namespace

std::chrono::milliseconds SetLockWait(std::chrono::milliseconds wait) {
    return std::chrono::milliseconds(g_lockWaitMs.exchange(wait.count()));
}

// Linked, compared, and only then the path given up: a plain rename would move whatever is at
// the path by then. What the old key sealed is lost either way; the copy is for whoever wants to
// look.
std::optional<std::string> SetAside(const std::string& path, const Identity& seen) {
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    const std::string base = path + ".bad-" + stamp;
    for (int n = 1; n <= 1000; ++n) {
        const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
        if (link(path.c_str(), name.c_str()) != 0) {
            if (errno != EEXIST) return std::nullopt;
            continue;
        }
        struct stat info {};
        if (stat(name.c_str(), &info) != 0 || Identity{info.st_dev, info.st_ino} != seen) {
            unlink(name.c_str());
            return std::nullopt;
        }
        if (unlink(path.c_str()) != 0) return std::nullopt;
        return name;
    }
    return std::nullopt;
}

}  // namespace key_file

namespace {

using key_file::Identity;

constexpr char kKeyName[] = "data-protection.key";
constexpr uint8_t kVersion = 1;
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
using Key = std::array<uint8_t, kKeySize>;

std::string KeyFolder() {
    const char* config = posix::XdgFolder("XDG_CONFIG_HOME");
    if (config && *config) return std::string(config) + "/halvenor";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.config/halvenor";
    return {};
}

enum class KeyFile { read, missing, damaged, unreadable };

KeyFile ReadKey(const std::string& path, Key& key, Identity* identity = nullptr) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? KeyFile::missing : KeyFile::unreadable;
    struct stat info {};
    ssize_t got =
        fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? read(fd, key.data(), key.size()) : -1;
    close(fd);
    if (identity) *identity = {info.st_dev, info.st_ino};
    if (got == static_cast<ssize_t>(key.size())) return KeyFile::read;
    // Cut short (a full disk, a crash while it was copied): it will never open anything again.
    return got >= 0 ? KeyFile::damaged : KeyFile::unreadable;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written <= 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Held while a key is made or replaced, so that a second process meeting the same damage waits
// and then reads the new key instead of setting that one aside too; and held by whoever has a
// temporary key file, so that what is found under it belongs to no live process.
class KeyLock {
  public:
    explicit KeyLock(const std::string& path)
        : m_fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (m_fd >= 0 && !Take(m_fd)) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~KeyLock() {
        if (m_fd >= 0) close(m_fd);
    }
    KeyLock(const KeyLock&) = delete;
    KeyLock& operator=(const KeyLock&) = delete;
    bool held() const { return m_fd >= 0; }

  private:
    // Polled up to a bound, never a blocking flock: a holder that is alive but stopped (SIGSTOP,
    // a debugger) would hold a sign-in on the UI thread up for ever.
    static bool Take(int fd) {
        using namespace std::chrono;
        const auto deadline = steady_clock::now() + milliseconds(key_file::g_lockWaitMs.load());
        while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) return false;
            if (steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(milliseconds(10));
        }
        return true;
    }

    int m_fd;
};

// "<key>.XXXXXX" as mkstemp names it: six letters or digits.
bool IsLeftoverName(std::string_view name) {
    const std::string_view prefix = kKeyName;
    if (name.size() != prefix.size() + 7 || !name.starts_with(prefix) || name[prefix.size()] != '.')
        return false;
    return std::all_of(
        name.begin() + static_cast<std::ptrdiff_t>(prefix.size()) + 1, name.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        });
}

std::vector<std::string> Leftovers(const std::string& folder) {
    std::vector<std::string> paths;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return paths;
    while (const dirent* entry = readdir(dir)) {
        if (IsLeftoverName(entry->d_name)) paths.push_back(folder + "/" + entry->d_name);
    }
    closedir(dir);
    return paths;
}

// Temporary keys of a process killed before it unlinked them: a key each, kept for ever. Only
// under the lock: a live maker holds it for as long as its temporary file exists.
void RemoveLeftoversLocked(const std::string& folder) {
    for (const std::string& path : Leftovers(folder)) {
        struct stat info {};
        if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) unlink(path.c_str());
    }
}

// The copy of a key this process replaced, until it is asked for.
std::mutex g_replacedMutex;
std::optional<std::string> g_replaced;

// A new key is written to a private temporary file and linked into place, so a reader never sees
// half a key and two processes agree on one key. Under the key lock.
bool CreateKey(const std::string& path, Key& key) {
    Key fresh{};
    const auto* crypto = crypto_library::Get();
    if (!crypto || crypto->RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1)
        return false;
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());  // created 0600
    if (fd < 0) return false;
    bool written = WriteAll(fd, fresh.data(), fresh.size()) && fsync(fd) == 0;
    close(fd);
    if (written) link(temp.c_str(), path.c_str());  // fails harmlessly when another won the race
    unlink(temp.c_str());
    return ReadKey(path, key) == KeyFile::read;
}

// A missing or damaged key is made anew under the lock (a damaged one set aside first), decided
// on what is at the path then: another process may have made or replaced it since it was read.
bool MakeKey(const std::string& folder, const std::string& path, Key& key) {
    std::string parent = folder.substr(0, folder.rfind('/'));
    mkdir(parent.c_str(), 0700);
    mkdir(folder.c_str(), 0700);
    KeyLock lock(path + ".lock");
    if (!lock.held()) return false;
    RemoveLeftoversLocked(folder);
    Identity seen;
    switch (ReadKey(path, key, &seen)) {
        case KeyFile::read:
            return true;
        case KeyFile::unreadable:
            return false;
        case KeyFile::missing:
            break;
        case KeyFile::damaged: {
            auto copy = key_file::SetAside(path, seen);
            if (!copy) return ReadKey(path, key) == KeyFile::read;
            std::lock_guard noted(g_replacedMutex);
            g_replaced = copy->substr(copy->rfind('/') + 1);
            break;
        }
    }
    return CreateKey(path, key);
}

// The user's key, made on first use, and anew when the file is damaged. A key file that exists
// but cannot be read is left alone.
bool LoadOrCreateKey(Key& key) {
    std::string folder = KeyFolder();
    if (folder.empty()) return false;
    std::string path = folder + "/" + kKeyName;
    switch (ReadKey(path, key)) {
        case KeyFile::read:
            // The key is sound either way: a lock not had in time leaves them for the next run.
            if (!Leftovers(folder).empty()) {
                KeyLock lock(path + ".lock");
                if (lock.held()) RemoveLeftoversLocked(folder);
            }
            return true;
        case KeyFile::unreadable:
            return false;
        case KeyFile::damaged:
        case KeyFile::missing:
            return MakeKey(folder, path, key);
    }
    return false;
}

struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { crypto_library::Get()->EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

std::optional<Key> UserKey() {
    static std::mutex mutex;
    static std::optional<Key> cached;
    static std::string cached_folder;
    std::lock_guard lock(mutex);
    // The key follows the folder, so a test that switches users gets that user's key.
    std::string folder = KeyFolder();
    if (cached && folder == cached_folder) return cached;
    Key key{};
    if (!LoadOrCreateKey(key)) return std::nullopt;
    cached = key;
    cached_folder = folder;
    return cached;
}

}  // namespace

std::optional<std::string> TakeReplacedKey() {
    std::lock_guard lock(g_replacedMutex);
    return std::exchange(g_replaced, std::nullopt);
}

std::optional<std::vector<uint8_t>> Protect(std::span<const uint8_t> plain) {
    const auto* c = crypto_library::Get();
    auto key = c ? UserKey() : std::nullopt;
    if (!key || plain.size() > INT32_MAX) return std::nullopt;
    std::vector<uint8_t> out(1 + kNonceSize + plain.size() + kTagSize);
    out[0] = kVersion;
    uint8_t* nonce = out.data() + 1;
    uint8_t* body = nonce + kNonceSize;
    if (c->RAND_bytes(nonce, kNonceSize) != 1) return std::nullopt;
    Cipher ctx(c->EVP_CIPHER_CTX_new());
    int length = 0;
    if (!ctx ||
        c->EVP_EncryptInit_ex(ctx.get(), c->EVP_aes_256_gcm(), nullptr, key->data(), nonce) != 1 ||
        c->EVP_EncryptUpdate(ctx.get(), body, &length, plain.data(),
                             static_cast<int>(plain.size())) != 1 ||
        c->EVP_EncryptFinal_ex(ctx.get(), body + length, &length) != 1 ||
        c->EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, body + plain.size()) !=
            1) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::vector<uint8_t>> Unprotect(std::span<const uint8_t> sealed) {
    if (sealed.size() < 1 + kNonceSize + kTagSize || sealed[0] != kVersion) return std::nullopt;
    const auto* c = crypto_library::Get();
    auto key = c ? UserKey() : std::nullopt;
    if (!key) return std::nullopt;
    const uint8_t* nonce = sealed.data() + 1;
    const uint8_t* body = nonce + kNonceSize;
    size_t body_size = sealed.size() - 1 - kNonceSize - kTagSize;
    std::vector<uint8_t> plain(body_size);
    std::array<uint8_t, kTagSize> tag{};
    std::copy(body + body_size, body + body_size + kTagSize, tag.begin());
    Cipher ctx(c->EVP_CIPHER_CTX_new());
    int length = 0;
    if (!ctx ||
        c->EVP_DecryptInit_ex(ctx.get(), c->EVP_aes_256_gcm(), nullptr, key->data(), nonce) != 1 ||
        c->EVP_DecryptUpdate(ctx.get(), plain.data(), &length, body, static_cast<int>(body_size)) !=
            1 ||
        c->EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
        c->EVP_DecryptFinal_ex(ctx.get(), plain.data() + length, &length) != 1) {
        return std::nullopt;  // wrong key or altered bytes
    }
    return plain;
}

}  // namespace platform::data_protection
