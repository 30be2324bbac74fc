#include "platform/listeners.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include "platform/sockets.h"

namespace {

using platform::listeners::LoopbackListenerOwner;
using platform::listeners::Owner;

std::unique_ptr<platform::sockets::Socket> Listening(const char* host, bool ipv6 = false) {
    auto socket = platform::sockets::Tcp(ipv6);
    if (!socket || socket->Bind(host, 0) != 0 || socket->Listen(4) != 0) return nullptr;
    return socket;
}

// Whose listener takes loopback connections on a port: what fast mode asks before it points the
// user's proxy at the port. Another process of ours, the one that started this program, holds
// none of these sockets.
TEST(Listeners, ALoopbackListenersOwnerIsTold) {
    const uint32_t self = uint32_t(getpid()), parent = uint32_t(getppid());
    struct Case {
        const char* host;
        bool ipv6;
    };
    for (const Case c : {Case{"127.0.0.1", false}, Case{"0.0.0.0", false}, Case{"::", true}}) {
        SCOPED_TRACE(c.host);
        auto listener = Listening(c.host, c.ipv6);
        if (!listener && c.ipv6) continue;  // a machine without IPv6
        ASSERT_TRUE(listener);
        const int port = listener->LocalPort();
        EXPECT_EQ(LoopbackListenerOwner(port, self), Owner::process);
        EXPECT_EQ(LoopbackListenerOwner(port, parent), Owner::other);
        listener.reset();
        EXPECT_EQ(LoopbackListenerOwner(port, self), Owner::none);
    }
    // Not listening, or on another loopback address, it takes nothing from 127.0.0.1.
    auto bound = platform::sockets::Tcp();
    ASSERT_EQ(bound->Bind("127.0.0.1", 0), 0u);
    EXPECT_EQ(LoopbackListenerOwner(bound->LocalPort(), self), Owner::none);
    auto elsewhere = Listening("127.0.0.2");
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(LoopbackListenerOwner(elsewhere->LocalPort(), self), Owner::none);
}

}  // namespace
