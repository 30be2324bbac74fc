#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/notify_area.h"

namespace runner::tray {

// What the tray shows: 0 unknown, 1 stopped, 2 starting, 3 running, 4 stopping.
using TrayStatus = int;
inline constexpr TrayStatus kStatusUnknown = 0;
inline constexpr TrayStatus kStatusStopped = 1;
inline constexpr TrayStatus kStatusStarting = 2;
inline constexpr TrayStatus kStatusRunning = 3;
inline constexpr TrayStatus kStatusStopping = 4;
// Fast mode runs, but the system proxy is another program's: the connection is not in effect.
inline constexpr TrayStatus kStatusNotInEffect = 5;
// The TUN way's helper cannot be reached while its tunnel was on: the tunnel's state is unknown.
inline constexpr TrayStatus kStatusUnreachable = 6;

// What the app last told the tray over "model".
struct TrayModel {
    bool wayFast = false;
    std::vector<std::u16string> lines;  // in the app's order
    int selected = -1;
    // "running", "starting", "stopping", "stopped", "not_in_effect", "unreachable" or empty
    std::string connStatus;
    // The app acts on connect, way and line commands (a screen of a signed-in account is up).
    bool commands = true;
};

// Menu ids.
inline constexpr uint32_t kMenuStatus = 1001;
inline constexpr uint32_t kMenuShow = 1002;
inline constexpr uint32_t kMenuConnect = 1003;
inline constexpr uint32_t kMenuDisconnect = 1004;
inline constexpr uint32_t kMenuQuit = 1005;
inline constexpr uint32_t kMenuWayFast = 1006;
inline constexpr uint32_t kMenuWayTun = 1007;
inline constexpr uint32_t kMenuNoLines = 1008;
inline constexpr uint32_t kMenuMoreLines = 1009;
inline constexpr uint32_t kMenuFirstLine = 2000;

inline constexpr size_t kMenuMaxLines = 40;
inline constexpr size_t kMenuLineUnits = 32;
inline constexpr size_t kTooltipUnits = 127;

// The menu as it is about to be shown.
struct TrayMenuView {
    std::u16string statusLine;
    bool showEnabled = true;
    bool connectVisible = false;
    bool connectEnabled = false;
    bool disconnectVisible = true;
    bool disconnectEnabled = false;
    bool quitEnabled = true;
    bool fastEnabled = false;
    bool tunEnabled = false;
    bool wayFast = false;
    std::vector<std::u16string> lines;  // at most 40, each cut to 32 units
    int checked = -1;
    int leftOut = 0;
};

// "running" 3, "stopping" 4, "stopped" 1; any other word keeps `current`. A start in flight
// lifts unknown and stopped to starting.
TrayStatus StatusOfWord(TrayStatus current, std::string_view word, bool startInFlight);
// The status's label: "stStopped", "stStarting", "stRunning", "stStopping", else "stUnknown".
const std::u16string& TrayStatusLabel(TrayStatus status);
// The first `n` units, one fewer when that would split a surrogate pair.
std::u16string TruncateUtf16(std::u16string_view text, size_t n);
// "Pimo加速 — <status>", then " · <note>" when there is one, within 127 units.
std::u16string TrayTooltipText(TrayStatus status, std::u16string_view note);
TrayMenuView BuildTrayMenuView(TrayStatus status, const TrayModel& model, bool canConnect);
// The label "moreNodes" with its first "{n}" replaced by `n`.
std::u16string MoreLinesText(int n);
// The menu's entries in their order, with the current labels.
std::vector<platform::notify_area::MenuItem> TrayMenuItems(const TrayMenuView& view);
// Milliseconds before retry `attempt` of the icon (1000, 3000, 10000); 0 for no more retries.
uint32_t TrayRetryDelay(int attempt);

}  // namespace runner::tray
