#pragma once

#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

#include "app/nodes/subscription.h"
#include "app/panel/airport_session.h"

// The home screen's geometry, fitting and text rules, free of widgets so they can be checked
// one number at a time.
namespace home_layout {

inline constexpr int kWideFromWidth = 640;
inline constexpr int kTightBelowHeight = 700;
inline constexpr qreal kBaseHeight = 477;
inline constexpr qreal kNoticeHeight = 44;
inline constexpr qreal kCompactRange = 354;
inline constexpr qreal kCompactFloor = 0.55;
inline constexpr int kWideMaxWidth = 1000;
inline constexpr int kNarrowMaxWidth = 520;
inline constexpr int kNavBarHeight = 64;
inline constexpr qreal kChipLabelMax = 132;

bool isWide(qreal width);
bool isTight(qreal height);
// 1 with room to spare; shrinks linearly to 0.55 as the height runs out.
qreal compactK(qreal height, bool hasNotices);
// A vertical gap of nominal size `a` under the compact factor.
qreal gap(qreal a, qreal k);
// The room kept under the content for the shell's bottom bar. Never below the bar itself, even
// for safe insets of 1-7 px.
qreal navRoom(bool hasBottomNav, qreal bottomInset);
qreal bottomSpacing(bool hasBottomNav, qreal bottomInset, qreal k);
// The wide connect card's minimum height.
qreal connectMinHeight(qreal height);
qreal mascotSize(bool wide, qreal k);

// ---- tones

enum class Tone { good, warning, bad, neutral };
QColor toneColor(Tone tone);

// ---- the wide header's subscription pill

struct Pill {
    QString text;
    bool good = false;
    bool operator==(const Pill&) const = default;
};
std::optional<Pill> subscriptionPill(const std::optional<AirportSession>& session,
                                     const QDateTime& now);

// ---- the plan card

struct UsageBar {
    qreal ratio = 0;  // 0..1
    bool amber = false;
};
UsageBar usageBar(qint64 used, qint64 total);

// ---- devices

enum class DeviceState { noLimit, full, room };
struct DeviceDetail {
    DeviceState state = DeviceState::noLimit;
    qint64 left = 0;
};
DeviceDetail deviceDetail(qint64 online, std::optional<qint64> limit);
// The count as the card's large digits show it.
QString deviceCount(qint64 online, std::optional<qint64> limit);
// The device text of the narrow line; none without a reading or outside panel mode.
std::optional<QString> deviceText(bool panelMode, std::optional<qint64> online,
                                  std::optional<qint64> limit);

// ---- chips and the plan card's title row

// The update chip's full width for a label of `labelWidth`; infinite past 132 px.
qreal chipFullWidth(qreal labelWidth);
// The top bar's chip drops its label when the brand name leaves no room for it.
bool topBarChipIconOnly(qreal nameWidth, qreal chipFull, qreal barWidth);

struct TitleRowFit {
    bool chipIconOnly = false;
    bool showManage = false;
    bool operator==(const TitleRowFit&) const = default;
};
// `manageWidth`: the manage text's width, none without a manage action; `chipFull`: the chip's
// full width, none without an update action.
TitleRowFit titleRowFit(qreal available, qreal headingWidth, std::optional<qreal> manageWidth,
                        std::optional<qreal> chipFull);
qreal titleRowHeight(qreal headingHeight, std::optional<qreal> manageHeight);

// ---- latency

// Empty text: the badge shows nothing.
struct DelayLook {
    QString text;
    Tone tone = Tone::neutral;
};
DelayLook delayLook(std::optional<int> delay, bool testing);
// The tone of the wide node card's signal icon.
Tone signalTone(std::optional<int> delay, bool testing);
// The selected line's delay, by its tag among all lines.
std::optional<int> currentDelay(const QList<ProxyNode>& nodes, int selected,
                                const QHash<QString, int>& delays);
// The same from the lines' tags, for callers that keep them.
std::optional<int> currentDelay(const QStringList& tags, int selected,
                                const QHash<QString, int>& delays);

// ---- the connect card

// `proxyLeftBehind`: the proxy settings fast mode set could not be given back; the notice under
// the cards says more.
QString connectSubtitle(const QString& status, const std::optional<QDateTime>& since,
                        const QDateTime& now, bool proxyLeftBehind = false);
QString buttonLabel(const QString& status);
bool busyState(const QString& status, bool recheckingPlan);

// The node card's line under the name; none while there are no lines to pick from, and none for
// an automatic pick whose line has no measured latency (nothing says it is the fastest).
std::optional<QString> nodeSubLine(const std::optional<QString>& stale, const QString& shownName,
                                   bool autoFastest, bool userPicked, bool hasLines = true,
                                   bool measured = true);

}  // namespace home_layout
