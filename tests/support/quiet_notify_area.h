#pragma once

// A notification area whose icon is always there and that shows nothing: the tray's far side for
// tests that only need the tray to run. Override what a test wants to see.

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/notify_area.h"

struct QuietNotifyArea : platform::notify_area::NotifyArea {
    bool Open(platform::notify_area::Events&) override { return true; }
    bool AddIcon(std::u16string_view) override { return true; }
    void SetTip(std::u16string_view) override {}
    void ShowBalloon(std::u16string_view, std::u16string_view) override {}
    bool ReloadIcon(bool) override { return false; }
    void ArmRetry(uint32_t) override {}
    void CancelRetry() override {}
    void DeleteIcon() override {}
    void Close() override {}
    void PostRefresh() override {}
    void ShowMenu(const std::vector<platform::notify_area::MenuItem>&, int, int) override {}
};
