#pragma once

#include <windows.h>

#include <vector>

#include "platform/notify_area.h"

// The Win32 helpers of the notification area that tests read back without a modal menu or a
// taskbar.
namespace platform::notify_area::win {

inline constexpr wchar_t kWindowClass[] = L"HalvenorTrayWindow";
inline constexpr int kIconResource = 101;

// The popup menu for `items`; null when the top menu cannot be made. A submenu that cannot be
// made is left out. The caller destroys it.
HMENU BuildPopupMenu(const std::vector<MenuItem>& items);

// Resource 101 of `instance` at the small-icon size of the system's DPI; null when there is none.
HICON LoadTrayIcon(HINSTANCE instance);

}  // namespace platform::notify_area::win
