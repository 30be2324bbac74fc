#pragma once

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>

#include "app/host/app_version.h"
#include "engine/method_channel.h"

// What the runner says about fast mode. The unknown status is all false with port 0.
struct FastModeStatus {
    bool running = false;
    int port = 0;
    bool proxyIsOurs = false;
    // The runner's guard could not point the proxy back: its code and detail; empty otherwise.
    QString reassertFailed;
    QString reassertDetail;
    // Off, and a restore of the user's proxy failed: it may name a port where nothing answers.
    bool proxyLeftBehind = false;
    bool known = false;     // the reply had "running" at all
    bool answered = false;  // the call gave a JSON object; false when it failed
};

// The answer to switching fast mode on or off. Besides the runner's own codes, "bad_reply" (the
// reply was JSON but no object) and "channel_error" (the call failed or the reply was no JSON).
struct FastModeResult {
    bool ok = false;
    QString code;
    QString detail;
    int port = 0;
};

// A failed "start": the runner's code and its user message.
struct PlatformError {
    QString code;
    QString message;
};

// The app's side of the runner's native services over `bridge/vpn`. Every call but `start` turns
// a failure (error answer, unknown method, no channel, unreadable reply) into a fixed fallback,
// so callers never handle errors; `start` hands its failure back for the caller to show.
class VpnBridge {
  public:
    struct Rates {
        int64_t down = 0;  // bytes per second
        int64_t up = 0;
    };
    using Version = AppVersion;

    static constexpr std::chrono::milliseconds downWait{8000};

    // The app root attaches its channel once; null detaches. The channel must outlive the calls.
    static void attach(engine::MethodChannel* channel);

    // Nothing on success.
    static QCoro::Task<std::optional<PlatformError>> start(QString config);
    // True when the helper took the stop; a reply without a value counts as taken. A helper that
    // could not be reached took nothing.
    static QCoro::Task<bool> stop();
    // "connected", "connecting", "disconnecting", "disconnected", or nothing; "unreachable" when
    // the helper cannot be reached while this run last knew its tunnel on (its state is then
    // unknown), else "disconnected" for it.
    static QCoro::Task<std::optional<QString>> status();
    // "ok" on success; "err:" + why when the call failed.
    static QCoro::Task<QString> switchNode(QString tag);
    static QCoro::Task<Rates> stats();
    static QCoro::Task<QString> lastError();
    static QCoro::Task<> stopMonitors();
    static QCoro::Task<QString> rulesetDir();
    // True only when the runner says the file was written.
    static QCoro::Task<bool> writeRuleSet(QString name, QByteArray bytes);
    static QCoro::Task<FastModeStatus> fastModeStatus();
    static QCoro::Task<FastModeResult> fastModeEnable(QString config);
    static QCoro::Task<FastModeResult> fastModeDisable();
    static QCoro::Task<QStringList> detectNetworkConflicts();
    // The setters report whether the runner took the value.
    static QCoro::Task<bool> setClockOffsetMs(int64_t ms);
    static QCoro::Task<bool> setUrlTestTargets(QString targets);  // addresses joined by "\n"
    static QCoro::Task<bool> setUrlTestMode(QString mode);
    static QCoro::Task<Version> appVersion();
    static QCoro::Task<bool> autoStartGet();
    static QCoro::Task<bool> autoStartSet(bool on);
    // The runner's diagnostics report.
    static QCoro::Task<QString> kernelLog();
    static QCoro::Task<QString> crashLog();

    // True once the tunnel says "disconnected" within `downWait`.
    static QCoro::Task<bool> waitUntilDown();
    // A sign-out could not confirm the connection down: it may still carry traffic with no
    // account signed in. Cleared once `stopWithoutAccount` confirms both ways down.
    static bool leftOn();
    static void setLeftOn(bool on);
    // Both ways down with no controller to ask (signed out): fast mode off and the tunnel
    // stopped; true only when a snapshot shows fast mode off and a poll the tunnel down.
    static QCoro::Task<bool> stopWithoutAccount();
    // A stop was asked for less than 15 s ago: tells our own stop from a tunnel that fell.
    static bool stopRequestedRecently();
    static std::optional<QDateTime> stopRequestedAt();
    // The last `lastError` said the user stopped the tunnel from outside the app.
    static bool lastStopRevoked();
    // Forgets the last stop, the revoked mark and the tunnel last known (tests).
    static void resetForTest();
};
