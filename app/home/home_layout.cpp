/*
 * Turns window sizes, account data, line delays and connection status into the numbers, tones and
 * localized words the home screen draws. The functions keep nothing between calls, and those that
 * need the time take it as an argument. compactK comes first in the sizing path: its factor k is
 * what gap, bottomSpacing and mascotSize shrink by. chipFullWidth feeds the two fitting functions
 * in the same way. Connection status arrives as a plain word, and one that no branch names gets
 * the fallback text.
 */
#include "app/home/home_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/account/plan_format.h"
#include "app/kernel/kernel_config.h"
#include "app/l10n/loc.h"
#include "app/services/core_output.h"
#include "app/ui/tokens.h"
#include "app/util/formatters.h"

namespace home_layout {

bool isWide(qreal width) {
    return width >= kWideFromWidth;
}

bool isTight(qreal height) {
    return height < kTightBelowHeight;
}

// Without notices the factor is 1 from 831 px (477 + 354) up; notices move that point to 875. A
// height of 760 gives 283 / 354, about 0.8, while 654 gives 0.5 and is lifted to the 0.55 floor. A
// zero, negative or non-finite height counts as full size.
qreal compactK(qreal height, bool hasNotices) {
    if (!std::isfinite(height) || height <= 0) return 1;
    const qreal base = kBaseHeight + (hasNotices ? kNoticeHeight : 0);
    if (height >= base + kCompactRange) return 1;
    return std::clamp((height - base) / kCompactRange, kCompactFloor, qreal(1));
}

qreal gap(qreal a, qreal k) {
    // Close to 1 the nominal size is returned untouched, so rounding in k cannot produce
    // fractional gaps.
    if (k >= 0.999) return a;
    return std::max(a * k, a * 0.5);
}

qreal navRoom(bool hasBottomNav, qreal bottomInset) {
    if (!hasBottomNav) return 0;
    // The first 8 px of the inset are absorbed by the bar: an inset of 34 gives 64 + 26 = 90.
    // Without the max, an inset of 5 would give 61, less than the bar.
    return kNavBarHeight + std::max<qreal>(0, bottomInset - 8);
}

qreal bottomSpacing(bool hasBottomNav, qreal bottomInset, qreal k) {
    // At k = 1 this adds 24 px over the bar's room; at the 0.55 floor it adds 24 - 14.4 = 9.6.
    return navRoom(hasBottomNav, bottomInset) + 24 - (1 - k) * 32;
}

qreal connectMinHeight(qreal height) {
    return std::clamp<qreal>(height - 156, 0, 900);
}

qreal mascotSize(bool wide, qreal k) {
    // The narrow size runs from 132 down to 117.6 at k = 0.55, the wide one from 118 to 103.6.
    return (wide ? 118 : 132) - (1 - k) * 32;
}

QColor toneColor(Tone tone) {
    switch (tone) {
        case Tone::good:
            return tokens::color(tokens::kSuccessGreen);
        case Tone::warning:
            return tokens::color(tokens::kWarningAmber);
        case Tone::bad:
            return tokens::color(tokens::kErrorRed);
        case Tone::neutral:
            break;
    }
    return tokens::color(tokens::kMuted);
}

// The checks run from the most to the least decisive, and the first match wins: no plan, expired,
// data used up, expiring soon, valid. Only the last one is marked good.
std::optional<Pill> subscriptionPill(const std::optional<AirportSession>& session,
                                     const QDateTime& now) {
    if (!session) return std::nullopt;
    const AppLoc& t = loc::L();
    if (plan_format::planHasNone(*session)) return Pill{t.mePlanNone(), false};
    // Stays empty when the expiry is absent or not positive, and such a plan skips both the
    // expired and the expiring test.
    std::optional<qint64> left;
    if (session->expiredAt && *session->expiredAt > 0)
        left = *session->expiredAt - now.toSecsSinceEpoch();
    if (left && *left <= 0) return Pill{t.mePlanExpired(), false};
    // Used-up data refuses a connect as surely as an expiry does: never "active" then.
    if (session->total >= 1 && session->used >= session->total)
        return Pill{t.homePlanDataUsedUp(), false};
    // Integer division drops the part day, so 7 days and 23 hours still count as 7 and warn; the
    // warning ends at 8 full days.
    if (left && *left / 86400 <= 7) return Pill{t.homePlanExpiring(), false};
    return Pill{t.homePlanValid(), true};
}

UsageBar usageBar(qint64 used, qint64 total) {
    // A total below 1 gives an empty bar and keeps the division below away from zero.
    if (total < 1) return {};
    const qreal ratio = std::clamp(qreal(used) / qreal(total), qreal(0), qreal(1));
    // Use above the total is clamped to a full bar. 45 of 50 gives 0.9, which is already amber.
    return {ratio, ratio >= 0.9};
}

DeviceDetail deviceDetail(qint64 online, std::optional<qint64> limit) {
    if (!limit || *limit < 1) return {DeviceState::noLimit, 0};
    const qint64 left = *limit - online;
    // The remainder is not clamped: 7 devices online under a limit of 5 give full with left = -2.
    return {left < 1 ? DeviceState::full : DeviceState::room, left};
}

QString deviceCount(qint64 online, std::optional<qint64> limit) {
    if (limit && *limit >= 1) return loc::L().homeDevicesCount(online, *limit);
    return loc::L().homeDevicesOnlineCount(online);
}

std::optional<QString> deviceText(bool panelMode, std::optional<qint64> online,
                                  std::optional<qint64> limit) {
    if (!panelMode || !online) return std::nullopt;
    if (limit && *limit > 0) return loc::L().homeDevicesCount(*online, *limit);
    return loc::L().homeDevicesOnlineCount(*online);
}

qreal chipFullWidth(qreal labelWidth) {
    // An infinite width fails the comparison in both fitting functions at a finite available
    // width, so an overlong label always ends as an icon.
    if (labelWidth > kChipLabelMax) return std::numeric_limits<qreal>::infinity();
    return labelWidth + 30;
}

bool topBarChipIconOnly(qreal nameWidth, qreal chipFull, qreal barWidth) {
    // The comparison is strict: a name of 100 and a chip of 110 need 257 px, and a bar of exactly
    // 257 keeps the label.
    return nameWidth + 39 + 8 + chipFull > barWidth;
}

// The chip gives up its label first, and the manage text goes only if that is not enough. With
// heading 120, manage 60 and chip 110 the row needs 120 + 68 + 18 + 110 = 316. At 300 px the chip
// becomes an icon of 26, the sum drops to 232 and manage stays; at 220 px manage goes too.
TitleRowFit titleRowFit(qreal available, qreal headingWidth, std::optional<qreal> manageWidth,
                        std::optional<qreal> chipFull) {
    const qreal m = manageWidth ? *manageWidth + 8 : 0;
    const qreal v = manageWidth ? 18 : 0;
    const qreal f = chipFull ? *chipFull : 0;
    TitleRowFit fit;
    fit.showManage = manageWidth.has_value();
    if (headingWidth + m + v + f > available) {
        fit.chipIconOnly = chipFull.has_value();
        const qreal iconChip = chipFull ? 26 : 0;
        fit.showManage = manageWidth && headingWidth + iconChip + m + v <= available;
    }
    return fit;
}

qreal titleRowHeight(qreal headingHeight, std::optional<qreal> manageHeight) {
    return std::max({headingHeight, manageHeight.value_or(0), qreal(18)});
}

DelayLook delayLook(std::optional<int> delay, bool testing) {
    const AppLoc& t = loc::L();
    if (!delay) return testing ? DelayLook{t.homeTesting(), Tone::neutral} : DelayLook{};
    // This code is compared before the sign test so that it keeps its own wording even if its
    // value is negative.
    if (*delay == core_output::kUnreachable) return {t.homeDelayUnreachable(), Tone::neutral};
    if (*delay < 0) return {t.homeTimeout(), Tone::neutral};
    // A known delay stays readable during a test, but signalTone turns it neutral until the test
    // ends.
    return {QStringLiteral("%1ms").arg(*delay), signalTone(delay, testing)};
}

Tone signalTone(std::optional<int> delay, bool testing) {
    // Negative delays are failure codes, and without this test they would pass as under 200 and
    // look good.
    if (testing || !delay || *delay < 0) return Tone::neutral;
    if (*delay < 200) return Tone::good;
    if (*delay < 500) return Tone::warning;
    return Tone::bad;
}

std::optional<int> currentDelay(const QList<ProxyNode>& nodes, int selected,
                                const QHash<QString, int>& delays) {
    // The range is checked before tags are built for the whole list; the overload below looks the
    // tag up.
    if (nodes.isEmpty() || selected < 0 || selected >= nodes.size()) return std::nullopt;
    return currentDelay(KernelConfig::tagsFor(nodes), selected, delays);
}

std::optional<int> currentDelay(const QStringList& tags, int selected,
                                const QHash<QString, int>& delays) {
    if (selected < 0 || selected >= tags.size()) return std::nullopt;
    auto found = delays.constFind(tags[selected]);
    if (found == delays.constEnd()) return std::nullopt;
    return found.value();
}

QString connectSubtitle(const QString& status, const std::optional<QDateTime>& since,
                        const QDateTime& now, bool proxyLeftBehind) {
    const AppLoc& t = loc::L();
    if (status == QLatin1String("connected"))
        return t.homeDurationLabel() + QLatin1Char(' ') + formatters::formatDuration(since, now);
    if (status == QLatin1String("connecting")) return t.homeConnectingSub();
    if (status == QLatin1String("unreachable")) return t.homeHelperUnreachableSub();
    // Not "ready": programs that follow the proxy cannot get online.
    if (status == QLatin1String("disconnected") && proxyLeftBehind)
        return t.homeProxyLeftBehindSub();
    return t.homeTagline();
}

QString buttonLabel(const QString& status) {
    const AppLoc& t = loc::L();
    // A tunnel in an unknown state may be up: the button offers to take it down.
    if (status == QLatin1String("connected") || status == QLatin1String("unreachable"))
        return t.homeBtnDisconnect();
    if (status == QLatin1String("connecting")) return t.homeBtnConnecting();
    if (status == QLatin1String("disconnecting")) return t.homeBtnDisconnecting();
    return t.connect();
}

bool busyState(const QString& status, bool recheckingPlan) {
    if (status == QLatin1String("connecting") || status == QLatin1String("disconnecting"))
        return true;
    return recheckingPlan;
}

std::optional<QString> nodeSubLine(const std::optional<QString>& stale, const QString& shownName,
                                   bool autoFastest, bool userPicked, bool hasLines,
                                   bool measured) {
    const AppLoc& t = loc::L();
    // A stale name outranks the other cases, even an empty list. If it equals the shown name the
    // change waits for the next connection; otherwise the line names the one still in use.
    if (stale && *stale == shownName) return t.homeNodeSubNextConn();
    if (stale) return t.homeNodeSubStillUsing(*stale);
    // Nothing to pick from: neither the app nor the user picked anything.
    if (!hasLines) return std::nullopt;
    if (userPicked || !autoFastest) return t.homeNodeSubManual();
    return measured ? std::optional<QString>(t.homeNodeSubAuto()) : std::nullopt;
}

}  // namespace home_layout
