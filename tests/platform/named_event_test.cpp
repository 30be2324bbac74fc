#include <gmock/gmock.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "platform/errors.h"
#include "platform/named_event.h"
#include "platform/wake.h"

namespace {

using platform::named_event::NamedEvent;

std::u16string UniqueName() {
    std::random_device random;
    const std::string digits = std::to_string(random()) + std::to_string(random());
    return u"Global\\halvenor-test-" + std::u16string(digits.begin(), digits.end());
}

TEST(NamedEvent, CreatedOnceStaysSetAndGoesWithItsCreator) {
    const std::u16string name = UniqueName();
    auto event = NamedEvent::Create(name);
    ASSERT_TRUE(event) << platform::errors::Last();

    EXPECT_FALSE(NamedEvent::Create(name)) << "created exclusively";
    EXPECT_EQ(platform::errors::Last(), platform::errors::kAlreadyExists);

    auto opened = NamedEvent::Open(name);
    ASSERT_TRUE(opened) << platform::errors::Last();
    EXPECT_FALSE(opened->Wait(30)) << "not set at first";
    ASSERT_TRUE(event->Set());
    ASSERT_TRUE(event->Set()) << "setting twice is harmless";
    // Manual reset: every wait after the set sees it.
    EXPECT_TRUE(opened->Wait(0));
    EXPECT_TRUE(opened->Wait(0));
    EXPECT_TRUE(event->Wait(0));

    opened.reset();
    event.reset();
    EXPECT_FALSE(NamedEvent::Open(name));
    EXPECT_EQ(platform::errors::Last(), platform::errors::kFileNotFound);
}

// A wake lets one wait through per gift; a wait with none times out, and a thread asleep
// without end is woken by a gift from another.
TEST(Wake, AGiftLetsOneWaitThrough) {
    auto wake = platform::wake::Wake::Create();
    ASSERT_TRUE(wake);
    EXPECT_FALSE(wake->Wait(0));
    EXPECT_FALSE(wake->Wait(30));
    wake->Give();
    EXPECT_TRUE(wake->Wait(0)) << "given before the wait";
    EXPECT_FALSE(wake->Wait(20)) << "taken by the wait before";

    bool woken = false;
    std::thread sleeper([&] { woken = wake->Wait(-1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    wake->Give();
    sleeper.join();
    EXPECT_TRUE(woken);
    EXPECT_FALSE(wake->Wait(0));
}

}  // namespace
