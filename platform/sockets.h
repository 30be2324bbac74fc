#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

// TCP sockets on numeric IPv4 and IPv6 addresses, with Win32 (Winsock) error codes; POSIX maps
// errno onto them.
//   Windows: Winsock 2.2, started once per process (a one-time initialisation) and never cleaned
//            up. Binds are exclusive (SO_EXCLUSIVEADDRUSE): a port somebody holds, even on the
//            wildcard address, is refused, and nobody can take ours over. Sockets are not
//            inheritable.
//   POSIX:   nothing to start. Binds set SO_REUSEADDR, which lets a port whose old connections
//            are still closing be bound again and, on Linux, never one that somebody holds.
//            Sends never raise SIGPIPE. Sockets are close-on-exec.
// Failures give the error with platform::errors::Last() set to it as well.
namespace platform::sockets {

inline constexpr uint32_t kAddressInUse = 10048;       // WSAEADDRINUSE
inline constexpr uint32_t kTimedOut = 10060;           // WSAETIMEDOUT
inline constexpr uint32_t kConnectionRefused = 10061;  // WSAECONNREFUSED

// Starts the sockets library the first time; every later call, from any thread, answers what the
// first one did.
bool Startup();

class Socket {
  public:
    virtual ~Socket() = default;  // closes

    // `host` is a numeric address of the socket's family; port 0 takes any free port.
    virtual uint32_t Bind(std::string_view host, int port) = 0;
    virtual uint32_t Listen(int backlog) = 0;
    // Null on failure.
    virtual std::unique_ptr<Socket> Accept() = 0;
    // Connects within `timeoutMs`: 0, kTimedOut, kConnectionRefused or another error. The socket
    // stays blocking afterwards.
    virtual uint32_t Connect(std::string_view host, int port, int32_t timeoutMs) = 0;
    // Time limits of every later receive and send (0: none); a receive that runs out fails with
    // kTimedOut.
    virtual uint32_t SetTimeouts(int32_t receiveMs, int32_t sendMs) = 0;
    // True when a receive (or, listening, an accept) would not block within `ms`.
    virtual bool WaitReadable(int32_t ms) = 0;
    // Bytes sent or received; 0 from Receive at the peer's end; -1 on failure (last error set).
    virtual int64_t Send(const void* data, size_t size) = 0;
    virtual int64_t Receive(void* buffer, size_t size) = 0;
    // Half close: the peer reads the end; receiving goes on.
    virtual void ShutdownSend() = 0;
    // The bound port; 0 when not bound.
    virtual int LocalPort() = 0;
};

// A TCP socket of the given family; null with the error in platform::errors::Last().
std::unique_ptr<Socket> Tcp(bool ipv6 = false);

}  // namespace platform::sockets
