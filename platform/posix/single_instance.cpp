#include "platform/single_instance.h"
#include "platform/posix/xdg.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace platform::single_instance {
namespace {

constexpr char kLockName[] = "/halvenor.singleton.lock";
constexpr char kSocketName[] = "/halvenor.singleton.sock";
// A client that connects and then says nothing must not hold the listener up for long.
constexpr int kClientQuietMs = 1000;
constexpr size_t kMaxLine = 64;

bool FillAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // An empty path would be an abstract address, which any local user may bind.
    if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::string SocketPath() {
    std::string folder = RuntimeFolder();
    return folder.empty() ? std::string() : folder + kSocketName;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

namespace {

// Ours and closed to everybody else, or another user could take the lock or the socket name
// first. `follow`: a symbolic link to such a folder is fine (the environment's own choice).
bool IsPrivateFolder(const std::string& folder, uid_t uid, bool follow) {
    struct stat info {};
    const int found = follow ? stat(folder.c_str(), &info) : lstat(folder.c_str(), &info);
    return found == 0 && S_ISDIR(info.st_mode) && info.st_uid == uid && (info.st_mode & 077) == 0;
}

}  // namespace

std::string RuntimeFolder() {
    // Asked once: the program never changes its user, and each round trip to the helper looks
    // for this folder twice.
    static const uid_t uid = getuid();
    const char* runtime = posix::XdgFolder("XDG_RUNTIME_DIR");
    // Inherited across su or shared by a container, it may not be ours.
    if (runtime && *runtime && IsPrivateFolder(runtime, uid, true)) return runtime;
    std::string folder = "/tmp/halvenor-" + std::to_string(uid);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    return IsPrivateFolder(folder, uid, false) ? folder : std::string();
}

InstanceClaim ClaimSingleInstance() {
    const std::string folder = RuntimeFolder();
    if (folder.empty()) return InstanceClaim::unknown;
    // Close-on-exec: a child that outlives us (the proxy core) must not keep the claim.
    int fd = open((folder + kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return InstanceClaim::unknown;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceClaim::first;  // fd stays open
    const int error = errno;
    close(fd);
    return error == EWOULDBLOCK ? InstanceClaim::second : InstanceClaim::unknown;
}

bool ShowFirstInstance(const std::u16string&, const std::u16string&) {
    sockaddr_un address{};
    if (!FillAddress(SocketPath(), address)) return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    // Non-blocking: a first instance that hangs with a full backlog must not hang us too.
    bool delivered = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                     WriteAll(fd, "show\n", 5);
    close(fd);
    return delivered;
}

bool IsShowRequest(const void*) {
    return false;
}

struct ShowRequestListener::State {
    std::function<void()> onShow;
    std::string path;
    ino_t inode = 0;  // of the socket file we bound, so stop removes only our own
    int listenFd = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::thread thread;

    void Run() {
        while (true) {
            pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0) return;
            if (fds[0].revents == 0) continue;
            int client = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                // Out of descriptors or memory: the connection stays queued and poll would
                // report it at once again; pause instead of spinning (stop still wakes us).
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    pollfd wake = {wakeRead, POLLIN, 0};
                    if (poll(&wake, 1, 200) > 0) return;
                }
                continue;
            }
            Serve(client);
            close(client);
        }
    }

    // Reads lines until the client leaves, goes quiet or stop is asked for.
    void Serve(int client) {
        std::string line;
        while (true) {
            pollfd fds[2] = {{client, POLLIN, 0}, {wakeRead, POLLIN, 0}};
            int ready = poll(fds, 2, kClientQuietMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0 || fds[1].revents != 0) return;
            char buffer[128];
            ssize_t n = recv(client, buffer, sizeof(buffer), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] != '\n') {
                    if (line.size() < kMaxLine) line += buffer[i];
                    continue;
                }
                if (line == "show") onShow();
                line.clear();
            }
        }
    }

    void CloseAll() {
        for (int* fd : {&listenFd, &wakeRead, &wakeWrite}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
    }
};

ShowRequestListener::ShowRequestListener() = default;

ShowRequestListener::~ShowRequestListener() {
    stop();
}

bool ShowRequestListener::start(std::function<void()> onShow) {
    if (m_state) return false;
    auto state = std::make_unique<State>();
    state->onShow = std::move(onShow);
    state->path = SocketPath();
    sockaddr_un address{};
    if (!FillAddress(state->path, address)) return false;

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    state->wakeRead = pipeFds[0];
    state->wakeWrite = pipeFds[1];
    state->listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (state->listenFd < 0) {
        state->CloseAll();
        return false;
    }
    // A file left by a crashed run would make bind fail; we hold the claim, so it is stale.
    unlink(state->path.c_str());
    struct stat info {};
    if (bind(state->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(state->listenFd, 8) != 0 || stat(state->path.c_str(), &info) != 0) {
        state->CloseAll();
        return false;
    }
    state->inode = info.st_ino;
    State* running = state.get();
    state->thread = std::thread([running] { running->Run(); });
    m_state = std::move(state);
    return true;
}

void ShowRequestListener::stop() {
    if (!m_state) return;
    const char wake = 1;
    while (write(m_state->wakeWrite, &wake, 1) < 0 && errno == EINTR) {
    }
    m_state->thread.join();
    struct stat info {};
    if (stat(m_state->path.c_str(), &info) == 0 && info.st_ino == m_state->inode) {
        unlink(m_state->path.c_str());
    }
    m_state->CloseAll();
    m_state.reset();
}

}  // namespace platform::single_instance
