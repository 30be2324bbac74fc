#!/bin/sh
# Renders the reviewed views into docs/screenshots from a built tree (default: build).
set -eu
cd "$(dirname "$0")/.."
tool="${1:-build}/bin/halvenor_screenshot"
out=docs/screenshots
mkdir -p "$out"
shot() {  # name view size lang
    "$tool" --view "$2" --size "$3" --lang "$4" --out "$out/$1.png"
}
# Views that start Qt WebEngine: Chromium keeps allocations to the end and trips the new/delete
# pairing check, so a sanitized tool runs these without both (as the suite does).
web_shot() {
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}new_delete_type_mismatch=0:detect_leaks=0" shot "$@"
}
shot app-zh app 960x600 zh
shot dialog-zh dialog 640x400 zh
shot dialog-en dialog 640x400 en
shot dialog-busy-ja dialog-busy 640x400 ja
shot session-ended-en session-ended 640x400 en
shot session-ended-ru-narrow session-ended 380x560 ru
shot session-ended-zh session-ended 640x400 zh
shot update-optional-en update-optional 640x560 en
shot update-forced-zh update-forced 640x440 zh
shot update-optional-asked-en update-optional-asked 640x640 en
shot update-optional-asked-ru-narrow update-optional-asked 420x760 ru
shot update-forced-failed-zh update-forced-failed 640x560 zh
shot toast-info-zh toast-info 640x300 zh
shot toast-success-de toast-success 640x300 de
shot toast-error-zh-Hant toast-error 640x300 zh-Hant
shot page-header-ru page-header 720x260 ru
shot rail-zh rail 720x520 zh
shot rail-en rail 720x520 en
shot rail-ru rail 720x520 ru
shot rail-de rail 720x520 de
# A mailbox longer than the account tile: the domain stays, the middle of the mailbox goes.
shot rail-long-email-ru rail-long-email 720x520 ru
shot bar-zh bar 420x300 zh
shot icons icons 640x780 en
shot mascot mascot 640x700 zh
shot connection-disconnected connection-disconnected 320x300 zh
shot connection-connecting connection-connecting 320x300 zh
shot connection-connected connection-connected 320x300 zh
shot purchase-confirm-zh purchase-confirm 640x560 zh
shot purchase-confirm-empty-en purchase-confirm-empty 640x560 en
shot purchase-confirm-edited-zh purchase-confirm-edited 640x560 zh
shot purchase-confirm-edited-en purchase-confirm-edited 640x560 en
shot purchase-payment-en purchase-payment 640x560 en
shot purchase-payment-failed-en purchase-payment-failed 640x560 en
shot purchase-payment-failed-zh purchase-payment-failed 420x820 zh
shot purchase-paid-zh purchase-paid 640x440 zh
shot purchase-pay-page-asked-en purchase-pay-page-asked 640x560 en
shot purchase-pay-page-asked-de-narrow purchase-pay-page-asked 420x760 de
shot purchase-pay-page-failed-zh purchase-pay-page-failed 640x560 zh
shot renew-payment-failed-en renew-payment-failed 896x820 en
shot renew-payment-failed-narrow-en renew-payment-failed 420x820 en
shot renew-payment-failed-ru renew-payment-failed 896x820 ru
shot period-picker-en period-picker 640x560 en
shot plan-cards-zh plan-cards 1000x420 zh
shot plan-alert-exhausted-zh plan-alert-exhausted 640x480 zh
shot plan-alert-exhausted-en plan-alert-exhausted 640x480 en
shot plan-alert-maybe-expiring-zh plan-alert-maybe-expiring 640x480 zh
shot plan-alert-maybe-expiring-en plan-alert-maybe-expiring 640x480 en
shot home-diagnostics-en home-diagnostics 640x560 en
shot home-diagnostics-zh home-diagnostics 640x560 zh
shot home-diagnostics-copied-zh home-diagnostics-copied 640x560 zh
shot home-notices-en home-notices 420x120 en
shot chrome chrome 900x200 zh
shot chrome-maximized chrome-maximized 900x200 zh
shot chrome-hover-close chrome-hover-close 900x200 zh
shot login-en login 1100x760 en
shot login-zh login 1100x760 zh
shot login-narrow-en login 420x820 en
shot login-narrow-zh login 420x820 zh
shot login-error-en login-error 420x820 en
shot login-error-zh login-error 1100x760 zh
shot login-unreadable-ru login-unreadable 420x820 ru
# The home screen over a real controller and the stand-in panel on loopback.
shot home-connected-wide-en home-connected 1100x760 en
shot home-connected-narrow-en home-connected 420x820 en
shot home-empty-wide-en home-empty 1100x760 en
shot home-empty-narrow-en home-empty 420x820 en
shot home-manual-wide-en home-manual 1100x760 en
shot home-manual-narrow-en home-manual 420x820 en
shot home-connected-end-narrow-en home-connected-end 420x820 en
shot home-left-behind-wide-en home-left-behind 1100x760 en
shot home-left-behind-end-narrow-zh home-left-behind-end 420x820 zh
shot home-manual-end-narrow-en home-manual-end 420x820 en
shot home-connected-wide-zh home-connected 1100x760 zh
shot home-connected-narrow-zh home-connected 420x820 zh
shot home-empty-wide-zh home-empty 1100x760 zh
shot home-empty-narrow-zh home-empty 420x820 zh
shot home-manual-wide-zh home-manual 1100x760 zh
shot home-manual-narrow-zh home-manual 420x820 zh
shot home-connected-end-narrow-zh home-connected-end 420x820 zh
# Russian and English, whose longer words must wrap rather than be cut: the page as a 1120 and a
# 1550 px window leave it beside the side rail, and at the window's least width.
shot home-connected-wide-ru home-connected 896x820 ru
shot home-connected-large-ru home-connected 1326x820 ru
shot home-connected-large-en home-connected 1326x820 en
shot home-connected-narrow-ru home-connected 420x820 ru
shot home-connected-end-narrow-ru home-connected-end 420x820 ru
# The core's refusal in the status line, whole, at a 420, 1120 and 1600 px window.
shot home-refused-end-narrow-ru home-refused-end 420x820 ru
shot home-refused-wide-ru home-refused 896x820 ru
shot home-refused-large-ru home-refused 1376x820 ru
shot home-manual-end-narrow-zh home-manual-end 420x820 zh
# The used-up plan: a warning pill in the wide header, never "Subscription active".
shot home-exhausted-wide-en home-exhausted 1100x760 en
shot home-exhausted-wide-zh home-exhausted 1100x760 zh
# A helper that runs but cannot be reached while a TUN connection was on: the tunnel's state unknown.
shot home-unreachable-wide-en home-unreachable 1100x760 en
shot home-unreachable-narrow-ru home-unreachable 420x820 ru
shot home-unreachable-narrow-zh home-unreachable 420x820 zh
# Leaving the TUN way while its helper does not answer: switched, the tunnel's state unknown.
shot home-left-tun-wide-en home-left-tun 1100x760 en
shot home-left-tun-narrow-ru home-left-tun 420x820 ru
# A switch to Global the old core refused: the mode in effect stays shown, in words about modes.
shot home-mode-refused-wide-en home-mode-refused 1100x760 en
shot home-mode-refused-narrow-zh home-mode-refused 420x820 zh
# The provider silent at start: the saved plan, the note, no device count, no fastest pick.
shot home-panel-silent-wide-en home-panel-silent 1100x760 en
shot home-panel-silent-wide-ru home-panel-silent 1100x760 ru
shot home-panel-silent-narrow-ja home-panel-silent 420x820 ja
# The servers page in the shell and the server sheet over Home, latencies from the stand-in core.
shot servers-wide-en servers 1100x760 en
shot servers-narrow-en servers 420x820 en
shot servers-wide-zh servers 1100x760 zh
shot servers-narrow-zh servers 420x820 zh
shot server-sheet-wide-en server-sheet 1100x760 en
shot server-sheet-narrow-en server-sheet 420x820 en
shot server-sheet-wide-zh server-sheet 1100x760 zh
shot server-sheet-narrow-zh server-sheet 420x820 zh
# The account pages; the plans come from the stand-in panel on loopback.
shot auth-register-wide-en auth-register 1100x760 en
shot auth-register-narrow-en auth-register 420x820 en
shot auth-register-wide-zh auth-register 1100x760 zh
shot auth-register-narrow-zh auth-register 420x820 zh
shot auth-register-unconfirmed-narrow-ru auth-register-unconfirmed 420x820 ru
shot auth-register-unconfirmed-wide-zh auth-register-unconfirmed 1100x760 zh
shot auth-reset-wide-en auth-reset 1100x760 en
shot auth-reset-narrow-zh auth-reset 420x820 zh
shot plans-wide-en plans 1100x760 en
shot plans-narrow-en plans 420x820 en
shot plans-wide-zh plans 1100x760 zh
shot plans-narrow-zh plans 420x820 zh
# The narrowest window in the languages with the longest notice titles.
shot plans-narrow-ja plans 420x820 ja
shot plans-narrow-ru plans 420x820 ru
shot plans-failed-wide-en plans-failed 1100x760 en
shot plans-failed-narrow-en plans-failed 420x820 en
shot plans-failed-wide-zh plans-failed 1100x760 zh
shot plans-failed-narrow-zh plans-failed 420x820 zh
# A menu taller than the offscreen default screen (800x600) folds into columns, as it would on a
# small screen: the tray menu's 42 lines get a common desktop's height.
(
    QT_QPA_PLATFORM="offscreen:configfile=tools/screenshot/tall_screen.json"
    export QT_QPA_PLATFORM
    shot tray-menu-45-zh tray-menu-45 400x1050 zh
)
# After a sign-out: no lines, no Connect, no way to pick.
shot tray-menu-signed-out-zh tray-menu-signed-out 520x320 zh
# The my-plan and orders pages against the stand-in panel.
shot myplan-wide-en myplan 1100x760 en
shot myplan-narrow-en myplan 420x820 en
shot myplan-wide-zh myplan 1100x760 zh
shot myplan-narrow-zh myplan 420x820 zh
shot myplan-wide-ru myplan 896x820 ru
shot myplan-large-ru myplan 1326x820 ru
shot myplan-narrow-ru myplan 420x820 ru
shot myplan-unsynced-wide-en myplan-unsynced 896x820 en
shot myplan-unsynced-narrow-en myplan-unsynced 420x820 en
shot myplan-unsynced-wide-ru myplan-unsynced 896x820 ru
shot myplan-unsynced-narrow-ru myplan-unsynced 420x820 ru
# The subscription answer failing: the stored plan with its age, never "up to date".
shot myplan-stale-wide-en myplan-stale 1100x760 en
shot myplan-stale-narrow-zh myplan-stale 420x820 zh
shot myplan-stale-narrow-ru myplan-stale 420x820 ru
# A refresh that failed after a good one: the plan's age again, not "up to date".
shot myplan-refresh-failed-wide-en myplan-refresh-failed 1100x760 en
shot myplan-refresh-failed-narrow-de myplan-refresh-failed 420x820 de
shot orders-wide-en orders 1100x760 en
shot orders-narrow-en orders 420x820 en
shot orders-wide-zh orders 1100x760 zh
shot orders-narrow-zh orders 420x820 zh
shot myplan-none-wide-en myplan-none 1100x760 en
shot myplan-none-narrow-en myplan-none 420x820 en
shot myplan-none-wide-zh myplan-none 1100x760 zh
shot myplan-none-narrow-zh myplan-none 420x820 zh
shot orders-empty-wide-en orders-empty 1100x760 en
shot orders-empty-narrow-en orders-empty 420x820 en
shot orders-empty-wide-zh orders-empty 1100x760 zh
shot orders-empty-narrow-zh orders-empty 420x820 zh
shot settings-en-wide settings 1100x760 en
shot settings-en-narrow settings 420x820 en
shot settings-zh-wide settings 1100x760 zh
shot settings-zh-narrow settings 420x820 zh
# Where the account is managed, its whole address, at a 420, 1120 and 1600 px window.
shot settings-long-email-narrow-ru settings-long-email 420x820 ru
shot settings-long-email-wide-ru settings-long-email 896x760 ru
shot settings-long-email-large-ru settings-long-email 1376x760 ru
shot settings-language-en-wide settings-language 1100x760 en
shot settings-language-en-narrow settings-language 420x820 en
shot settings-language-zh-wide settings-language 1100x760 zh
shot settings-language-zh-narrow settings-language 420x820 zh
shot custom-rules-en-wide custom-rules 1100x760 en
shot custom-rules-en-narrow custom-rules 420x820 en
shot custom-rules-zh-wide custom-rules 1100x760 zh
shot custom-rules-zh-narrow custom-rules 420x820 zh
shot custom-rules-editor-en-wide custom-rules-editor 1100x760 en
shot custom-rules-editor-en-narrow custom-rules-editor 420x820 en
shot custom-rules-editor-zh-narrow custom-rules-editor 420x820 zh
shot custom-rules-error-en-wide custom-rules-error 1100x760 en
shot custom-rules-error-en-narrow custom-rules-error 420x820 en
shot custom-rules-error-zh-wide custom-rules-error 1100x760 zh
shot custom-rules-error-zh-narrow custom-rules-error 420x820 zh
# The support chat: its loading cover and the failure view.
web_shot support-loading-wide-en support-loading 1100x760 en
web_shot support-loading-wide-zh support-loading 1100x760 zh
web_shot support-loading-narrow-en support-loading 420x820 en
web_shot support-loading-narrow-zh support-loading 420x820 zh
web_shot support-failed-wide-en support-failed 1100x760 en
web_shot support-failed-wide-zh support-failed 1100x760 zh
web_shot support-failed-narrow-en support-failed 420x820 en
web_shot support-failed-narrow-zh support-failed 420x820 zh
