/*
 * Connects to a local server through a Unix stream socket that plays the part of a named pipe.
 * Open turns the pipe name into a socket path, checks the folder that holds it, connects without
 * blocking and hands back a SocketPipe that does blocking I/O. CancelIo ends a call blocked on
 * another thread, and the shared m_cancelled flag makes that call report kOperationAborted. After
 * kPipeBusy a caller can pause in WaitAvailable and call Open again.
 */
#include "platform/named_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/errors.h"
#include "platform/posix/closed_folder.h"
#include "platform/posix/errno_map.h"
#include "platform/single_instance.h"
#include "platform/text.h"

namespace platform::named_pipe {
namespace {

class SocketPipe final : public Pipe {
  public:
    explicit SocketPipe(int fd) : m_fd(fd) {}
    ~SocketPipe() override { close(m_fd); }

    // The kernel recorded these credentials when the peer began listening, so the id names the
    // process that did so, even if another one now serves the socket. An id of 0 can mean a peer
    // outside this pid namespace, and counts as failure.
    bool ServerProcessId(uint32_t& pid) override {
        ucred credentials{};
        socklen_t size = sizeof(credentials);
        if (getsockopt(m_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
            credentials.pid <= 0) {
            return false;
        }
        pid = static_cast<uint32_t>(credentials.pid);
        return true;
    }

    uint32_t Write(const uint8_t* data, uint32_t size, uint32_t& done) override {
        done = 0;
        while (true) {
            // MSG_NOSIGNAL turns a closed peer into EPIPE, which Failure maps to kBrokenPipe,
            // instead of a SIGPIPE that would end the process by default.
            ssize_t n = send(m_fd, data, size, MSG_NOSIGNAL);
            if (n >= 0) {
                done = static_cast<uint32_t>(n);
                return m_cancelled ? errors::kOperationAborted : errors::kSuccess;
            }
            if (errno == EINTR) continue;
            return Failure();
        }
    }

    uint32_t Read(uint8_t* buffer, uint32_t size, uint32_t& done) override {
        done = 0;
        while (true) {
            ssize_t n = recv(m_fd, buffer, size, 0);
            if (n > 0) {
                done = static_cast<uint32_t>(n);
                return errors::kSuccess;
            }
            // Zero bytes is the peer's orderly end of stream: success with `done` at 0, unless our
            // own shutdown caused it.
            if (n == 0) return m_cancelled ? errors::kOperationAborted : errors::kSuccess;
            if (errno == EINTR) continue;
            return Failure();
        }
    }

    void CancelIo() override {
        // The flag goes first, so the call that shutdown wakes already sees it. The descriptor
        // stays open until the destructor; closing it here could let its number be reused under a
        // thread still inside Read or Write.
        m_cancelled = true;
        shutdown(m_fd, SHUT_RDWR);
    }

  private:
    // Reads errno, so it must run straight after the failed call, with nothing in between that
    // could change it.
    uint32_t Failure() {
        if (m_cancelled) return errors::kOperationAborted;
        if (errno == EPIPE || errno == ECONNRESET) return errors::kBrokenPipe;
        return posix::Win32ErrorFromErrno(errno);
    }

    int m_fd;
    std::atomic<bool> m_cancelled{false};
};

std::string LastPart(std::u16string_view pipeName) {
    std::string name = text::Utf16ToUtf8(pipeName);
    // "\\.\pipe\abc" gives "abc". A slash in what remains becomes an underscore, "a/b" to "a_b",
    // so the name cannot add a path element.
    size_t slash = name.rfind('\\');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return name;
}

}  // namespace

std::string SocketPathForPipe(std::u16string_view pipeName) {
    const std::string runtime = single_instance::RuntimeFolder();
    if (runtime.empty()) return {};
    return runtime + "/halvenor-pipes/" + LastPart(pipeName);
}

OpenResult Open(std::u16string_view pipeName) {
    std::string path = SocketPathForPipe(pipeName);
    // Whoever could put a socket under that name would get every command, the configuration with
    // its passwords included.
    if (path.empty()) return {nullptr, errors::kAccessDenied};
    const std::string folder = path.substr(0, path.rfind('/'));
    if (!posix::IsClosedFolder(folder)) {
        // A folder that does not exist is reported like a pipe that does not exist; one that
        // exists but fails the check is access denied.
        struct stat info {};
        const bool missing = lstat(folder.c_str(), &info) != 0 && errno == ENOENT;
        return {nullptr, missing ? errors::kFileNotFound : errors::kAccessDenied};
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy below includes the terminator, so the path must be at least one byte shorter than
    // sun_path.
    if (path.size() >= sizeof(address.sun_path)) return {nullptr, errors::kFilenameExcedRange};
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return {nullptr, posix::Win32ErrorFromErrno(errno)};
    // Non-blocking, so a full backlog reports itself (as a busy pipe) instead of blocking.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        // Saved because close may overwrite errno.
        int error = errno;
        close(fd);
        switch (error) {
            case ENOENT:
            // A socket file whose server is gone refuses the connection; to the caller that is the
            // same as no pipe.
            case ECONNREFUSED:
                return {nullptr, errors::kFileNotFound};
            case EAGAIN:
                return {nullptr, errors::kPipeBusy};
            case EACCES:
            case EPERM:
                return {nullptr, errors::kAccessDenied};
            default:
                return {nullptr, posix::Win32ErrorFromErrno(error)};
        }
    }
    // The round trip uses blocking I/O. O_NONBLOCK is the only status flag the socket was given.
    fcntl(fd, F_SETFL, 0);
    return {std::make_unique<SocketPipe>(fd), errors::kSuccess};
}

// Sleeps for the timeout but at most 50 ms: 20 stays 20, 5000 becomes 50. Returning says nothing
// about a free slot, so the caller has to keep its own total time.
void WaitAvailable(std::u16string_view, uint32_t timeoutMs) {
    // Sockets cannot be watched for a free backlog slot; a short pause lets the caller try again.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(timeoutMs, 50)));
}

}  // namespace platform::named_pipe
