/*
 * Turns the tray's status, the app's model and the current labels into the tooltip and the menu,
 * as plain data with no window calls. StatusOfWord folds a status word into the current status,
 * BuildTrayMenuView decides what is visible, enabled and ticked, and TrayMenuItems lays that view
 * out as entries. Labels are read while the texts are built, so a view or item list made earlier
 * keeps its old wording.
 */
#include "runner/tray/tray_menu.h"

#include "runner/text_util.h"
#include "runner/tray/tray_labels.h"

namespace runner::tray {

namespace {

using platform::notify_area::MenuItem;

constexpr std::u16string_view kProductName = u"Pimo加速";

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

MenuItem Command(uint32_t id, std::u16string text, bool enabled, bool checked = false) {
    MenuItem item;
    item.id = id;
    item.text = std::move(text);
    item.enabled = enabled;
    item.checked = checked;
    return item;
}

MenuItem Separator() {
    MenuItem item;
    item.kind = MenuItem::Kind::separator;
    return item;
}

MenuItem Submenu(std::u16string text, std::vector<MenuItem> items) {
    MenuItem item;
    item.kind = MenuItem::Kind::submenu;
    item.text = std::move(text);
    item.items = std::move(items);
    return item;
}

std::u16string StatusLine(TrayStatus status) {
    return std::u16string(kProductName) + u" \u2014 " + TrayStatusLabel(status);
}

}  // namespace

TrayStatus StatusOfWord(TrayStatus current, std::string_view word, bool startInFlight) {
    TrayStatus next = current;
    if (word == "running") {
        next = kStatusRunning;
    } else if (word == "stopping") {
        next = kStatusStopping;
    } else if (word == "stopped") {
        next = kStatusStopped;
    } else if (word == "not_in_effect") {
        next = kStatusNotInEffect;
    } else if (word == "unreachable") {
        next = kStatusUnreachable;
    }
    // Relies on the constants' numeric order: only unknown (0) and stopped (1) lie below starting
    // (2). "stopped" with a start in flight gives 2, while "running" with one stays 3.
    if (startInFlight && next < kStatusStarting) next = kStatusStarting;
    return next;
}

const std::u16string& TrayStatusLabel(TrayStatus status) {
    switch (status) {
        case kStatusStopped:
            return TrayLabelText(TrayLabel::stStopped);
        case kStatusStarting:
            return TrayLabelText(TrayLabel::stStarting);
        case kStatusRunning:
            return TrayLabelText(TrayLabel::stRunning);
        case kStatusStopping:
            return TrayLabelText(TrayLabel::stStopping);
        case kStatusNotInEffect:
            return TrayLabelText(TrayLabel::stNotInEffect);
        case kStatusUnreachable:
            return TrayLabelText(TrayLabel::stUnreachable);
        // TrayStatus is a plain int, so this catches values outside the constants as well as
        // kStatusUnknown.
        default:
            return TrayLabelText(TrayLabel::stUnknown);
    }
}

std::u16string TruncateUtf16(std::u16string_view text, size_t n) {
    if (n >= text.size()) return std::u16string(text);
    // Here n is below text.size(), and the n > 0 test keeps text[n - 1] in range. With n = 32 and
    // a pair in units 31 and 32, text[31] is the high half, so 31 units are kept.
    if (n > 0 && IsHighSurrogate(text[n - 1])) --n;
    return std::u16string(text.substr(0, n));
}

std::u16string TrayTooltipText(TrayStatus status, std::u16string_view note) {
    const std::u16string head = StatusLine(status);
    if (note.empty()) return TruncateUtf16(head, kTooltipUnits);
    const std::u16string prefix = head + u" \u00B7 ";
    // Leaves the note out when not even one unit of it would fit. This also keeps room at 1 or
    // more, so that room - 1 below cannot wrap around.
    if (prefix.size() + 1 > kTooltipUnits) return TruncateUtf16(head, kTooltipUnits);
    const size_t room = kTooltipUnits - prefix.size();
    if (note.size() <= room) return prefix + std::u16string(note);
    // One unit is reserved for the ellipsis: after a 20-unit prefix room is 107, so a longer note
    // is cut to 106 units and the total is 127.
    return prefix + TruncateUtf16(note, room - 1) + u"\u2026";
}

TrayMenuView BuildTrayMenuView(TrayStatus status, const TrayModel& model, bool canConnect) {
    TrayMenuView view;
    view.statusLine = StatusLine(status);
    // Without a screen to act on them, connecting, the way and the lines are not offered.
    const bool acts = model.commands;
    view.connectVisible = canConnect && acts;
    view.connectEnabled = view.connectVisible && status == kStatusStopped;
    view.disconnectEnabled = status == kStatusUnknown || status == kStatusStarting ||
                             status == kStatusRunning || status == kStatusNotInEffect;
    // A helper that cannot be reached is left after the app's bounded wait, so the way may change.
    view.fastEnabled = view.tunEnabled =
        acts && (status == kStatusStopped || status == kStatusRunning ||
                 status == kStatusNotInEffect || status == kStatusUnreachable);
    view.wayFast = model.wayFast;
    for (size_t i = 0; acts && i < model.lines.size() && i < kMenuMaxLines; ++i) {
        view.lines.push_back(TruncateUtf16(model.lines[i], kMenuLineUnits));
    }
    // Counts the lines beyond the cap: 45 lines give 40 entries and 5 left out. Without commands
    // no line is listed, and the count stays 0 rather than announcing all of them.
    view.leftOut = acts ? static_cast<int>(model.lines.size() - view.lines.size()) : 0;
    if (model.selected >= 0 && model.selected < static_cast<int>(view.lines.size())) {
        view.checked = model.selected;
    }
    return view;
}

std::u16string MoreLinesText(int n) {
    std::u16string text = TrayLabelText(TrayLabel::moreNodes);
    const size_t at = text.find(u"{n}");
    // The 3 is the length of "{n}". A translation without the placeholder is shown as it is.
    if (at != std::u16string::npos) text.replace(at, 3, Utf8ToWide(std::to_string(n)));
    return text;
}

std::vector<MenuItem> TrayMenuItems(const TrayMenuView& view) {
    std::vector<MenuItem> items;
    items.push_back(Command(kMenuStatus, view.statusLine, false));
    items.push_back(Separator());
    items.push_back(Command(kMenuShow, TrayLabelText(TrayLabel::showWindow), view.showEnabled));
    if (view.connectVisible) {
        items.push_back(
            Command(kMenuConnect, TrayLabelText(TrayLabel::connect), view.connectEnabled));
    }
    if (view.disconnectVisible) {
        items.push_back(
            Command(kMenuDisconnect, TrayLabelText(TrayLabel::disconnect), view.disconnectEnabled));
    }
    // Both ticks come from the same flag, so exactly one way is marked, even while both entries
    // are disabled.
    items.push_back(Submenu(
        TrayLabelText(TrayLabel::wayMenu),
        {Command(kMenuWayFast, TrayLabelText(TrayLabel::wayFast), view.fastEnabled, view.wayFast),
         Command(kMenuWayTun, TrayLabelText(TrayLabel::wayTun), view.tunEnabled, !view.wayFast)}));
    std::vector<MenuItem> lines;
    if (view.lines.empty()) {
        lines.push_back(Command(kMenuNoLines, TrayLabelText(TrayLabel::nodesEmpty), false));
    }
    for (size_t i = 0; i < view.lines.size(); ++i) {
        // The id carries the line's index: the first line is 2000 and the fortieth 2039, clear of
        // the fixed ids 1001 to 1009. Raising the cap or adding ids must keep the two ranges
        // apart.
        lines.push_back(Command(kMenuFirstLine + static_cast<uint32_t>(i), view.lines[i], true,
                                static_cast<int>(i) == view.checked));
    }
    if (view.leftOut > 0) {
        lines.push_back(Separator());
        lines.push_back(Command(kMenuMoreLines, MoreLinesText(view.leftOut), false));
    }
    items.push_back(Submenu(TrayLabelText(TrayLabel::nodesMenu), std::move(lines)));
    items.push_back(Separator());
    items.push_back(Command(kMenuQuit, TrayLabelText(TrayLabel::quit), view.quitEnabled));
    return items;
}

// Attempts count from 0; a number outside 0 to 2, negative ones included, ends the retries.
uint32_t TrayRetryDelay(int attempt) {
    switch (attempt) {
        case 0:
            return 1000;
        case 1:
            return 3000;
        case 2:
            return 10000;
        default:
            return 0;
    }
}

}  // namespace runner::tray
