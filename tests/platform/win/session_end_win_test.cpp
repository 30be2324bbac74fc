#include <windows.h>
#include <gmock/gmock.h>

#include "platform/session_end.h"

namespace {

TEST(SessionEndWin, OnlyAnEndThatGoesAheadCounts) {
    struct Case {
        UINT message;
        WPARAM wParam;
        bool ending;
    };
    const Case cases[] = {
        {WM_ENDSESSION, TRUE, true},
        {WM_ENDSESSION, FALSE, false},  // another program refused: the session goes on
        {WM_QUERYENDSESSION, TRUE, false},
        {WM_CLOSE, TRUE, false},
    };
    for (const Case& c : cases) {
        MSG message{};
        message.message = c.message;
        message.wParam = c.wParam;
        EXPECT_EQ(platform::session_end::IsSessionEnding(&message), c.ending) << c.message;
    }
    EXPECT_FALSE(platform::session_end::IsSessionEnding(nullptr));
}

}  // namespace
