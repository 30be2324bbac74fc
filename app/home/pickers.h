#pragma once

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>

#include "app/ui/segmented_bar.h"

class QWidget;
class VpnController;

// Choices shared by the home screen and the server sheet.
namespace pickers {

// The routing modes, by the words the controller keeps: "Rule" and "Global".
extern const std::array<Segment, 2> kModeSegments;

struct NodeSheetRow {
    std::optional<int> delay;  // none: the line has no result
    QString name;
};

// What the server sheet shows and does. Every action is called again at each redraw, so the
// sheet always shows what holds now.
struct NodeSheetInputs {
    std::function<bool(int index)> needsReconnect;
    std::function<QCoro::Task<>(int index, bool byUser)> select;
    std::function<QCoro::Task<>()> runLatencyTest;
    // None hides the update button (plain mode). Gets the action that closes the sheet.
    std::function<QCoro::Task<>(std::function<void()> closeSheet)> updateSubscription;
    std::function<QStringList()> regionCodes;
    std::function<QList<NodeSheetRow>()> rows;
    std::function<int()> selectedIndex;
    std::function<bool()> testing;
    std::function<bool()> updateBlocked;
    std::function<bool()> updating;
};

// The sheet opens at this share of the host's height and the user drags it between the other two.
inline constexpr qreal kSheetOpenHeight = 0.70;
inline constexpr qreal kSheetMinHeight = 0.40;
inline constexpr qreal kSheetMaxHeight = 0.92;

// The inputs the home screen gives the sheet: everything read from `controller`, with the screen's
// own latency test (and its dialogs) and, in panel mode only, its subscription update.
NodeSheetInputs controllerInputs(
    VpnController* controller, std::function<QCoro::Task<>()> runLatencyTest,
    std::function<QCoro::Task<>(std::function<void()> closeSheet)> updateSubscription);

// The server sheet over `context`; redraws on every notification of `controller` and finishes
// when the sheet is closed.
QCoro::Task<> showNodeSheet(QWidget* context, NodeSheetInputs inputs, VpnController* controller);

}  // namespace pickers
