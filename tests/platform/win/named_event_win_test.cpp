#include <windows.h>
#include <gmock/gmock.h>

#include <random>
#include <string>

#include "platform/errors.h"
#include "platform/named_event.h"
#include "platform/win/probe_process.h"

namespace {

using platform::named_event::NamedEvent;

// Wine's token is an administrator's, so the descriptor lets the probe in; the refusal of an
// ordinary token is not something Wine can show.
TEST(NamedEventWin, AnotherProcessEndsOnTheSignal) {
    std::random_device random;
    const std::wstring name = L"Global\\halvenor-test-" + std::to_wstring(random());
    auto event = NamedEvent::Create(std::u16string(name.begin(), name.end()));
    ASSERT_TRUE(event) << platform::errors::Last();

    Probe waiter(L"event " + name);
    ASSERT_TRUE(waiter.started());
    ASSERT_EQ(waiter.ReadLine(), "open");
    ASSERT_TRUE(event->Set());
    EXPECT_EQ(waiter.Wait(), 0u);
}

}  // namespace
