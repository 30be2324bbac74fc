#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The notification area: one icon with a tooltip, a balloon and a popup menu, and the hidden
// window that hears its events.
//   Windows: a hidden top-level window of class "HalvenorTrayWindow" (WS_EX_TOOLWINDOW, WS_POPUP;
//            not message-only, so the "TaskbarCreated" broadcast reaches it); Shell_NotifyIconW
//            with uID 1, callback message 0x8001 and NOTIFYICON_VERSION_4; 0x8002 wakes it for
//            a refresh; timer 1 is the retry timer; the icon is resource 101 at the small-icon
//            size (LoadIconWithScaleDown, else LoadImageW), none when the program has none.
//   POSIX:   not available (CreateSystem gives null); the Qt shell brings its own implementation
//            of the same interface.
namespace platform::notify_area {

inline constexpr uint32_t kCallbackMessage = 0x8001;
inline constexpr uint32_t kRefreshMessage = 0x8002;
inline constexpr uint32_t kRetryTimerId = 1;

// What the user did to the icon.
enum class IconEvent {
    contextMenu,   // right click or the menu key: a menu is wanted at the point given
    select,        // left click
    keySelect,     // Enter or Space on the focused icon
    balloonClick,  // the balloon was clicked
};

// One entry of a popup menu.
struct MenuItem {
    enum class Kind { command, separator, submenu };
    Kind kind = Kind::command;
    uint32_t id = 0;
    std::u16string text;
    bool enabled = true;  // grayed out and not selectable when false
    bool checked = false;
    std::vector<MenuItem> items;  // a submenu's entries
};

// What the window hears, delivered on the thread that opened it.
class Events {
  public:
    virtual ~Events() = default;
    // The taskbar was (re)created: every icon must be added again.
    virtual void OnTaskbarCreated() = 0;
    // The retry timer fired; it is stopped already.
    virtual void OnRetryTimer() = 0;
    // x and y: where the menu goes, in screen coordinates.
    virtual void OnIconEvent(IconEvent event, int x, int y) = 0;
    // A menu entry was chosen; 0 when the menu was dismissed.
    virtual void OnMenuCommand(uint32_t id) = 0;
    // PostRefresh arrived.
    virtual void OnRefresh() = 0;
};

// Everything but PostRefresh runs on the thread that opened the window.
class NotifyArea {
  public:
    virtual ~NotifyArea() = default;
    // The hidden window and the icon image. False when the window cannot be made.
    virtual bool Open(Events& events) = 0;
    // Adds the icon with the tooltip (at most 127 units are shown) and asks for version 4
    // events; true when it is in the area.
    virtual bool AddIcon(std::u16string_view tip) = 0;
    virtual void SetTip(std::u16string_view tip) = 0;
    // An information balloon (title up to 63 units, text up to 255).
    virtual void ShowBalloon(std::u16string_view title, std::u16string_view text) = 0;
    // Loads the icon image again for a new DPI; when that works the new image replaces the old
    // one, shown at once when `added`. False (old image kept) when it cannot be loaded.
    virtual bool ReloadIcon(bool added) = 0;
    virtual void ArmRetry(uint32_t delayMs) = 0;
    virtual void CancelRetry() = 0;
    virtual void DeleteIcon() = 0;
    // Destroys the window and the icon image; PostRefresh does nothing afterwards.
    virtual void Close() = 0;
    // Any thread: wakes the window with OnRefresh; nothing when there is no window.
    virtual void PostRefresh() = 0;
    // Shows the menu at (x, y); the choice comes back through OnMenuCommand. On Windows the
    // call returns once the menu is closed.
    virtual void ShowMenu(const std::vector<MenuItem>& items, int x, int y) = 0;
};

// The system's notification area of this platform; null where there is none.
std::unique_ptr<NotifyArea> CreateSystem();

}  // namespace platform::notify_area
