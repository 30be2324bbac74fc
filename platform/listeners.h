#pragma once

#include <cstdint>

// Who takes the TCP connections made to 127.0.0.1 on a port: the listening sockets bound to
// 127.0.0.1 or to a wildcard address there, IPv4 and IPv6 (an IPv6 one may take IPv4 too).
//   Windows: GetExtendedTcpTable with TCP_TABLE_OWNER_PID_LISTENER, IPv4 and IPv6; each row names
//            its owning process (Wine names none: its rows say 0, which reads as unknown).
//   POSIX:   the listening sockets' inodes from /proc/net/tcp and /proc/net/tcp6, looked for among
//            the process's descriptors in /proc/<id>/fd (readable for our own processes).
namespace platform::listeners {

enum class Owner {
    none,     // nothing listens there
    process,  // every such listener belongs to the process asked about
    other,    // at least one belongs to another process
    unknown,  // the system's tables could not be read, or do not name the owner
};

Owner LoopbackListenerOwner(int port, uint32_t processId);

}  // namespace platform::listeners
