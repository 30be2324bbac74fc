/*
 * Feeds hand-built messages to the session-end reader and checks that only a WM_ENDSESSION with a
 * true wParam counts, the close-app bit of lParam then deciding whether the session ends or just
 * this program is to close.
 */
#include <windows.h>
#include <gmock/gmock.h>

#include "platform/session_end.h"

namespace {

using platform::session_end::ReadSessionEnd;
using platform::session_end::SessionEnd;

TEST(SessionEndWin, OnlyAnEndThatGoesAheadCountsAndAnInstallersCloseIsToldApart) {
    struct Case {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        SessionEnd seen;
    };
    // lParam holds flags that can be combined, so the close-app bit has to be tested by mask: with
    // the critical bit set beside it, the answer is still appClose.
    const Case cases[] = {
        {WM_ENDSESSION, TRUE, 0, SessionEnd::session},  // shut-down
        {WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SessionEnd::session},
        {WM_ENDSESSION, TRUE, ENDSESSION_CRITICAL, SessionEnd::session},
        {WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP, SessionEnd::appClose},
        {WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP | ENDSESSION_CRITICAL, SessionEnd::appClose},
        // Another program refused: the session goes on.
        {WM_ENDSESSION, FALSE, 0, SessionEnd::none},
        {WM_ENDSESSION, FALSE, ENDSESSION_CLOSEAPP, SessionEnd::none},
        {WM_QUERYENDSESSION, TRUE, ENDSESSION_CLOSEAPP, SessionEnd::none},
        {WM_CLOSE, TRUE, 0, SessionEnd::none},
    };
    for (const Case& c : cases) {
        MSG message{};
        message.message = c.message;
        message.wParam = c.wParam;
        message.lParam = c.lParam;
        EXPECT_EQ(ReadSessionEnd("windows_generic_MSG", &message), c.seen)
            << c.message << " " << c.wParam << " " << c.lParam;
    }
    // A null message must read as none instead of being followed.
    EXPECT_EQ(ReadSessionEnd("windows_generic_MSG", nullptr), SessionEnd::none);
}

}  // namespace
