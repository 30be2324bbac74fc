#include "platform/listeners.h"

#include <windows.h>
#include <gmock/gmock.h>

#include "platform/sockets.h"

namespace {

using platform::listeners::LoopbackListenerOwner;
using platform::listeners::Owner;

// Windows names each listener's process; Wine names none (its rows say 0), which must read as
// unknown, never as one process or another.
TEST(ListenersWin, ALoopbackListenersOwnerIsToldOrUnknown) {
    ASSERT_TRUE(platform::sockets::Startup());
    const uint32_t self = GetCurrentProcessId(), another = self + 4;
    for (const char* host : {"127.0.0.1", "0.0.0.0"}) {
        SCOPED_TRACE(host);
        auto listener = platform::sockets::Tcp();
        ASSERT_EQ(listener->Bind(host, 0), 0u);
        ASSERT_EQ(listener->Listen(4), 0u);
        const int port = listener->LocalPort();
        const Owner mine = LoopbackListenerOwner(port, self);
        if (mine == Owner::unknown) {
            EXPECT_EQ(LoopbackListenerOwner(port, another), Owner::unknown);
        } else {
            EXPECT_EQ(mine, Owner::process);
            EXPECT_EQ(LoopbackListenerOwner(port, another), Owner::other);
        }
        listener.reset();
        EXPECT_EQ(LoopbackListenerOwner(port, self), Owner::none);
    }
}

}  // namespace
