/*
 * Runs the socket wrapper over real loopback connections and checks the results callers tell
 * outcomes apart by. One test goes through a refused connect, a taken port, a receive that times
 * out and a half close, and the later steps reuse the wildcard listener and the client connected
 * to it.
 */
#include "platform/sockets.h"

#include <gmock/gmock.h>

#include <chrono>

#include "platform/errors.h"

namespace {

using namespace platform::sockets;

// Port 0 lets the system pick a free port, read back with LocalPort. Null means that creating,
// binding or listening failed.
std::unique_ptr<Socket> Listening(const char* host, int port) {
    auto socket = Tcp();
    if (!socket || socket->Bind(host, port) != 0 || socket->Listen(4) != 0) return nullptr;
    return socket;
}

// The codes the probe and the stand-in core tell outcomes by.
TEST(Sockets, RefusedTakenAndTimedOutHaveTheirCodes) {
    ASSERT_TRUE(Startup());
    ASSERT_TRUE(Startup()) << "a second start-up answers the same";
    int port = 0;
    {
        auto probe = Listening("127.0.0.1", 0);
        ASSERT_TRUE(probe);
        // Kept past the block: the listener closes at its end, so the connect below finds nobody
        // on that port.
        port = probe->LocalPort();
    }
    EXPECT_EQ(Tcp()->Connect("127.0.0.1", port, 1000), kConnectionRefused);

    auto wildcard = Listening("0.0.0.0", 0);
    ASSERT_TRUE(wildcard);
    // Windows answers access denied (WSAEACCES) where the port is held exclusively.
    EXPECT_NE(Tcp()->Bind("127.0.0.1", wildcard->LocalPort()), 0u)
        << "a port held on every address is held on loopback too";
    EXPECT_THAT(Tcp()->Bind("0.0.0.0", wildcard->LocalPort()),
                testing::AnyOf(kAddressInUse, 10013u));

    auto client = Tcp();
    ASSERT_EQ(client->Connect("127.0.0.1", wildcard->LocalPort(), 1000), 0u);
    auto served = wildcard->Accept();
    ASSERT_TRUE(served);
    ASSERT_EQ(client->SetTimeouts(150, 150), 0u);
    char byte = 0;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(client->Receive(&byte, 1), -1);
    EXPECT_EQ(platform::errors::Last(), kTimedOut);
    // The bound sits below the 150 set above to allow for coarse timers, yet still rules out an
    // immediate return.
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(100));

    ASSERT_EQ(served->Send("x", 1), 1);
    served->ShutdownSend();
    EXPECT_TRUE(client->WaitReadable(1000));
    EXPECT_EQ(client->Receive(&byte, 1), 1);
    EXPECT_EQ(client->Receive(&byte, 1), 0) << "the end after a half close";
}

}  // namespace
