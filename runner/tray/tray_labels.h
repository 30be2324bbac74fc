#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace runner::tray {

// The runner's texts in the user's language (the tray's, and the quit's last word), as the app
// sends them over bridge/tray.
enum class TrayLabel {
    showWindow,
    connect,
    disconnect,
    quit,
    wayMenu,
    wayFast,
    wayTun,
    nodesMenu,
    nodesEmpty,
    moreNodes,
    stRunning,
    stStarting,
    stStopping,
    stStopped,
    stUnknown,
    disconnectFailed,
    closeHintTitle,
    closeHintBody,
    stNotInEffect,
    stUnreachable,
    // Shown by the quit that could not give the user's proxy settings back; "{server}" in the
    // body stands for the address left in them.
    proxyLeftTitle,
    proxyLeftBody,
};
inline constexpr size_t kTrayLabelCount = 22;

// The key of each slot in the "labels" map, in slot order.
extern const std::array<const char*, kTrayLabelCount> kTrayLabelKeys;

struct TrayLabels {
    std::array<std::u16string, kTrayLabelCount> texts;
    const std::u16string& operator[](TrayLabel label) const {
        return texts[static_cast<size_t>(label)];
    }
};

// The built-in Chinese texts.
TrayLabels DefaultTrayLabels();
// The process-wide labels every menu, tooltip and balloon reads at the moment it is built.
// Platform thread only.
const TrayLabels& CurrentTrayLabels();
const std::u16string& TrayLabelText(TrayLabel label);
// Every non-empty text replaces its slot; an empty one leaves the slot alone, so a partial or
// failed translation never blanks an item.
void SetTrayLabels(const TrayLabels& labels);
void ResetTrayLabelsForTest();

}  // namespace runner::tray
