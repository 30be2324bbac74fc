/*
 * Wraps TCP sockets in an object that owns the descriptor and turns errno into the program's own
 * error codes. Tcp and Accept make the object; its address family is fixed then and decides how
 * host text is parsed. A server calls Bind, Listen and Accept, a client Connect, and both go on to
 * Send and Receive. A failure in these calls also goes into the last-error slot through
 * SetLastFromSocketErrno, so callers of methods that return a pointer or a byte count can read the
 * reason there.
 */
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/errors.h"
#include "platform/posix/errno_map.h"

namespace platform::sockets {
namespace {

// Winsock's codes for what errno says about sockets; the rest goes through the common map.
uint32_t SetLastFromSocketErrno() {
    uint32_t code = 0;
    switch (errno) {
        case EADDRINUSE:
            code = kAddressInUse;
            break;
        // A send or receive that runs into the limit from SetTimeouts fails with EAGAIN, so it
        // counts as a timeout too.
        case ETIMEDOUT:
        case EAGAIN:
            code = kTimedOut;
            break;
        case ECONNREFUSED:
            code = kConnectionRefused;
            break;
        default:
            return posix::SetLastFromErrno();
    }
    errors::SetLast(code);
    return code;
}

// For errors that are not in errno at this point, such as a rejected address or a saved connect
// result; they take the same mapping.
uint32_t Fail(int error) {
    errno = error;
    return SetLastFromSocketErrno();
}

// Overwrites the code of an earlier failure, so the last error agrees with the returned value.
uint32_t Succeeded() {
    errors::SetLast(errors::kSuccess);
    return errors::kSuccess;
}

// The address for a numeric host of the family; false when the text is not one.
bool MakeAddress(bool ipv6, std::string_view host, int port, sockaddr_storage& address,
                 socklen_t& length) {
    address = {};
    // inet_pton needs a terminating null, which a string_view does not promise.
    const std::string text(host);
    if (ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof(*a);
        return inet_pton(AF_INET6, text.c_str(), &a->sin6_addr) == 1;
    }
    auto* a = reinterpret_cast<sockaddr_in*>(&address);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof(*a);
    return inet_pton(AF_INET, text.c_str(), &a->sin_addr) == 1;
}

// Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. Zero means no
// time limit to the socket options that take this value.
timeval Timeval(int32_t ms) {
    timeval value{};
    value.tv_sec = ms / 1000;
    value.tv_usec = (ms % 1000) * 1000;
    return value;
}

class PosixSocket final : public Socket {
  public:
    PosixSocket(int fd, bool ipv6) : m_fd(fd), m_ipv6(ipv6) {}
    ~PosixSocket() override { close(m_fd); }
    // A copy would close the same descriptor a second time.
    PosixSocket(const PosixSocket&) = delete;
    PosixSocket& operator=(const PosixSocket&) = delete;

    uint32_t Bind(std::string_view host, int port) override {
        sockaddr_storage address;
        socklen_t length = 0;
        if (!MakeAddress(m_ipv6, host, port, address, length)) return Fail(EINVAL);
        int one = 1;
        // Must come before bind, so that a restarted listener can take a port whose old
        // connections still linger in TIME_WAIT.
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0)
            return SetLastFromSocketErrno();
        return Succeeded();
    }

    uint32_t Listen(int backlog) override {
        return listen(m_fd, backlog) == 0 ? Succeeded() : SetLastFromSocketErrno();
    }

    std::unique_ptr<Socket> Accept() override {
        int fd;
        do {
            fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            SetLastFromSocketErrno();
            return nullptr;
        }
        return std::make_unique<PosixSocket>(fd, m_ipv6);
    }

    uint32_t Connect(std::string_view host, int port, int32_t timeoutMs) override {
        sockaddr_storage address;
        socklen_t length = 0;
        if (!MakeAddress(m_ipv6, host, port, address, length)) return Fail(EINVAL);
        // The descriptor is non-blocking only during the connect, so that poll can bound the wait;
        // the saved flags are put back below, on success and failure alike.
        const int flags = fcntl(m_fd, F_GETFL);
        fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
        int error = 0;
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                pollfd p{m_fd, POLLOUT, 0};
                int ready;
                do {
                    ready = poll(&p, 1, timeoutMs);
                } while (ready < 0 && errno == EINTR);
                if (ready == 0) {
                    error = ETIMEDOUT;
                } else {
                    // The socket also turns writable when the connect fails. SO_ERROR holds the
                    // real outcome and replaces EINPROGRESS, with 0 for success.
                    socklen_t size = sizeof(error);
                    getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size);
                }
            }
        }
        // The result is kept in a local, since this call may change errno before Fail sets it.
        fcntl(m_fd, F_SETFL, flags);
        return error == 0 ? Succeeded() : Fail(error);
    }

    uint32_t SetTimeouts(int32_t receiveMs, int32_t sendMs) override {
        const timeval receive = Timeval(receiveMs), send = Timeval(sendMs);
        if (setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof(receive)) != 0 ||
            setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof(send)) != 0)
            return SetLastFromSocketErrno();
        return Succeeded();
    }

    bool WaitReadable(int32_t ms) override {
        pollfd p{m_fd, POLLIN, 0};
        // Also true when the peer has closed or the socket has an error, so Receive may then
        // return 0 or fail instead of giving data.
        return poll(&p, 1, ms) > 0;
    }

    int64_t Send(const void* data, size_t size) override {
        ssize_t n;
        do {
            // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE and by default
            // end the process. The count returned can be less than size; the caller sends the
            // rest.
            n = send(m_fd, data, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        if (n < 0) SetLastFromSocketErrno();
        return n;
    }

    int64_t Receive(void* buffer, size_t size) override {
        ssize_t n;
        do {
            n = recv(m_fd, buffer, size, 0);
        } while (n < 0 && errno == EINTR);
        // A result of 0 means the peer has finished sending; it is no error and leaves the last
        // error alone.
        if (n < 0) SetLastFromSocketErrno();
        return n;
    }

    // Closes one direction only: the peer reads end of stream while Receive here goes on working.
    void ShutdownSend() override { shutdown(m_fd, SHUT_WR); }

    // After a Bind to port 0 this tells which port the system chose; 0 means the query failed.
    int LocalPort() override {
        sockaddr_storage address{};
        socklen_t length = sizeof(address);
        if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
        if (address.ss_family == AF_INET6)
            return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
        return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    }

  private:
    int m_fd;
    bool m_ipv6;
};

}  // namespace

bool Startup() {
    return true;
}

std::unique_ptr<Socket> Tcp(bool ipv6) {
    const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        SetLastFromSocketErrno();
        return nullptr;
    }
    return std::make_unique<PosixSocket>(fd, ipv6);
}

}  // namespace platform::sockets
