#include <gmock/gmock.h>

#include <random>
#include <string>

#include "platform/errors.h"
#include "platform/named_event.h"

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

}  // namespace
