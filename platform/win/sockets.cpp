/*
 * Implements TCP sockets over Winsock. Tcp starts the library once per process and hands out a
 * WinSocket, which then either binds, listens and accepts or connects, and after that sends and
 * receives. Calls block, apart from the connect attempt, which switches to non-blocking mode for
 * its time limit. Results returned as uint32_t are also placed in the thread's last error, with
 * success clearing it.
 */
#include "platform/sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <string>

#include "platform/errors.h"

namespace platform::sockets {
namespace {

INIT_ONCE g_startOnce = INIT_ONCE_STATIC_INIT;
bool g_started = false;

// Returns TRUE even when WSAStartup fails: FALSE would leave the once-object unset and make each
// later Startup try again. The outcome is kept in g_started instead.
BOOL CALLBACK StartOnce(PINIT_ONCE, PVOID, PVOID*) {
    WSADATA data{};
    g_started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    return TRUE;
}

// Sets the last error explicitly, so a code chosen here, such as WSAETIMEDOUT, reads the same as
// one from Winsock.
uint32_t Fail(int error) {
    SetLastError(static_cast<DWORD>(error));
    return static_cast<uint32_t>(error);
}

uint32_t LastSocketError() {
    return Fail(WSAGetLastError());
}

uint32_t Succeeded() {
    SetLastError(ERROR_SUCCESS);
    return errors::kSuccess;
}

bool MakeAddress(bool ipv6, std::string_view host, int port, sockaddr_storage& address,
                 int& length) {
    address = {};
    const std::string text(host);
    if (ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<u_short>(port));
        length = sizeof(*a);
        return inet_pton(AF_INET6, text.c_str(), &a->sin6_addr) == 1;
    }
    auto* a = reinterpret_cast<sockaddr_in*>(&address);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<u_short>(port));
    length = sizeof(*a);
    return inet_pton(AF_INET, text.c_str(), &a->sin_addr) == 1;
}

// Owns its SOCKET and closes it on destruction; copying is barred because two owners would close
// the same handle. m_ipv6 picks the address structure for Bind and Connect.
class WinSocket final : public Socket {
  public:
    WinSocket(SOCKET handle, bool ipv6) : m_socket(handle), m_ipv6(ipv6) {}
    ~WinSocket() override { closesocket(m_socket); }
    WinSocket(const WinSocket&) = delete;
    WinSocket& operator=(const WinSocket&) = delete;

    uint32_t Bind(std::string_view host, int port) override {
        sockaddr_storage address;
        int length = 0;
        if (!MakeAddress(m_ipv6, host, port, address, length)) return Fail(WSAEINVAL);
        BOOL one = TRUE;
        // Must come before bind to have effect. It keeps another socket from binding the same
        // address and port, even with SO_REUSEADDR.
        setsockopt(m_socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
                   sizeof(one));
        if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) != 0)
            return LastSocketError();
        return Succeeded();
    }

    uint32_t Listen(int backlog) override {
        return listen(m_socket, backlog) == 0 ? Succeeded() : LastSocketError();
    }

    std::unique_ptr<Socket> Accept() override {
        SOCKET client = accept(m_socket, nullptr, nullptr);
        if (client == INVALID_SOCKET) {
            LastSocketError();
            return nullptr;
        }
        // The accepted connection has the listener's address family, so it takes over the flag.
        return std::make_unique<WinSocket>(client, m_ipv6);
    }

    // Starts the connect in non-blocking mode, then waits in select until it succeeds, fails or
    // runs out of time. Blocking mode is restored on each path past the address check.
    uint32_t Connect(std::string_view host, int port, int32_t timeoutMs) override {
        sockaddr_storage address;
        int length = 0;
        if (!MakeAddress(m_ipv6, host, port, address, length)) return Fail(WSAEINVAL);
        u_long nonBlocking = 1;
        ioctlsocket(m_socket, FIONBIO, &nonBlocking);
        int error = 0;
        if (connect(m_socket, reinterpret_cast<sockaddr*>(&address), length) != 0) {
            error = WSAGetLastError();
            // The usual answer for a connect still under way; another error is final and skips the
            // wait.
            if (error == WSAEWOULDBLOCK) {
                fd_set writable, failed;
                FD_ZERO(&writable);
                FD_ZERO(&failed);
                FD_SET(m_socket, &writable);
                FD_SET(m_socket, &failed);
                // Splits milliseconds into seconds and microseconds: 2500 becomes 2 and 500000.
                timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
                const int ready = select(0, nullptr, &writable, &failed, &limit);
                if (ready == 0) {
                    error = WSAETIMEDOUT;
                } else if (ready < 0) {
                    error = WSAGetLastError();
                } else if (FD_ISSET(m_socket, &writable)) {
                    error = 0;
                } else {
                    // Winsock reports a failed connect in the exception set, and SO_ERROR holds
                    // the reason.
                    int size = sizeof(error);
                    getsockopt(m_socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                               &size);
                    // Without this, a failure whose reason reads as zero would be returned as
                    // success.
                    if (error == 0) error = WSAECONNREFUSED;
                }
            }
        }
        nonBlocking = 0;
        ioctlsocket(m_socket, FIONBIO, &nonBlocking);
        // Reported after the mode switch, since ioctlsocket could change the last error.
        return error == 0 ? Succeeded() : Fail(error);
    }

    uint32_t SetTimeouts(int32_t receiveMs, int32_t sendMs) override {
        // Winsock takes these timeouts as a DWORD of milliseconds, not a timeval; zero means wait
        // without limit.
        const DWORD receive = static_cast<DWORD>(receiveMs), send = static_cast<DWORD>(sendMs);
        if (setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&receive),
                       sizeof(receive)) != 0 ||
            setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&send),
                       sizeof(send)) != 0)
            return LastSocketError();
        return Succeeded();
    }

    bool WaitReadable(int32_t ms) override {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(m_socket, &readable);
        timeval limit{ms / 1000, (ms % 1000) * 1000};
        // Also true once the peer has closed, because a receive then returns at once with 0. A
        // timeout and a failed select both give false.
        return select(0, &readable, nullptr, nullptr, &limit) > 0;
    }

    int64_t Send(const void* data, size_t size) override {
        const int n = send(m_socket, static_cast<const char*>(data), static_cast<int>(size), 0);
        if (n < 0) LastSocketError();
        return n;
    }

    // Gives the bytes read, which may be fewer than asked for, 0 when the peer has finished
    // sending, or a negative value with the last error set.
    int64_t Receive(void* buffer, size_t size) override {
        const int n = recv(m_socket, static_cast<char*>(buffer), static_cast<int>(size), 0);
        if (n < 0) LastSocketError();
        return n;
    }

    // Tells the peer no more data will come, while this side can still receive.
    void ShutdownSend() override { shutdown(m_socket, SD_SEND); }

    // After a bind to port 0 this tells which port the system picked; 0 means the query failed.
    int LocalPort() override {
        sockaddr_storage address{};
        int length = sizeof(address);
        if (getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
        if (address.ss_family == AF_INET6)
            return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
        return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    }

  private:
    SOCKET m_socket;
    bool m_ipv6;
};

}  // namespace

// Can be called repeatedly and from several threads: the first call runs StartOnce, while others
// wait for it and read the same result.
bool Startup() {
    InitOnceExecuteOnce(&g_startOnce, StartOnce, nullptr, nullptr);
    return g_started;
}

std::unique_ptr<Socket> Tcp(bool ipv6) {
    if (!Startup()) {
        SetLastError(WSANOTINITIALISED);
        return nullptr;
    }
    // Not inheritable: a child started meanwhile must not keep our sockets open.
    SOCKET handle = WSASocketW(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                               WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (handle == INVALID_SOCKET) {
        LastSocketError();
        return nullptr;
    }
    return std::make_unique<WinSocket>(handle, ipv6);
}

}  // namespace platform::sockets
