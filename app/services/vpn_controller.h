#pragma once

#include <QCoro/QCoroTask>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>

#include "app/async/answer_order.h"
#include "app/async/async.h"
#include "app/async/clock.h"
#include "app/brand_config.h"
#include "app/kernel/custom_rules.h"
#include "app/l10n/loc_text.h"
#include "app/net/net_client.h"
#include "app/nodes/subscription.h"
#include "app/panel/airport_session.h"
#include "app/panel/plan_status.h"
#include "app/services/subscription_refresh.h"

class QProcess;
class QTcpSocket;

namespace engine {
class AssetBundle;
}

// The kind of the message under the connect button; compared by identity only.
enum class MsgKind { none, other, connecting, connected, failed, autoReconnect, proxyHijacked };

// Why the last load of the line list failed.
enum class NodeError { none, network, empty };
QString nodeErrorName(NodeError error);

// The outcomes of a connect request.
struct ConnectStarted {};
struct ConnectNoNodes {};
struct ConnectPlanBlocked {
    PlanStatus planStatus;
};
struct ConnectFailed {
    QString text;
    bool native = false;  // the runner, the helper or the core said so
};
using ConnectResult =
    std::variant<ConnectStarted, ConnectNoNodes, ConnectPlanBlocked, ConnectFailed>;

// What one fast-way tick shows, from the runner's snapshot and the current message.
struct FastTickView {
    bool keep = false;  // a connect request is running: change nothing
    QString status;     // "connected" or "disconnected"
    LocText message;
    QString logLine;  // empty: none
    MsgKind kind = MsgKind::none;
};

// The verdict of a user-requested subscription update; the home screen switches on the kind.
enum class SubUpdateKind { updated, unchanged, failed, notAirport, busy };
struct SubUpdateResult {
    SubUpdateKind kind = SubUpdateKind::unchanged;
    int count = 0;
    NodeError error = NodeError::none;
    std::optional<QString> lostName;  // the line the user had that is gone
    std::optional<QString> nowName;   // the line selected now
};

struct VpnControllerOptions {
    // Where the rule-set assets are read; none means no domestic rule sets this run.
    const engine::AssetBundle* assets = nullptr;
    // The servers whose Date headers measure the local clock.
    QStringList clockCheckAddresses = ClockCheck::probeAddresses();
    // The folder that holds the proxy core; empty means the running program's own folder.
    QString coreDir;
};

// The one owner of the client's connection: lines and selection, the connect way, the routing
// mode, the tunnel's status, the message under the connect button, rates and the settings that
// steer connecting. Every visible change ends with one `changed` signal. Created, started and
// disposed by the screen that owns it; it may be destroyed while runner calls are in flight,
// and nothing that finishes after that touches it.
class VpnController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString ruleSetDir READ ruleSetDir NOTIFY changed)
  public:
    static constexpr int kRateSamples = 40;
    static constexpr int64_t kStartCapMs = 170000;
    static constexpr int64_t kSwitchDelayMs = 2500;
    static constexpr int kMaxAttempts = 3;

    explicit VpnController(BrandConfig config, VpnControllerOptions options = {},
                           QObject* parent = nullptr);
    ~VpnController() override;

    void start();
    void dispose();
    bool disposed() const { return m_disposed; }

    // Common path of both ways.
    QCoro::Task<ConnectResult> connect(bool fromAutoReconnect = false);
    // The verdict that forbids connecting, or none.
    QCoro::Task<std::optional<PlanStatus>> planBlockForConnect();
    QCoro::Task<> ensureClockMeasured();
    // None when switched (or nothing to do), else the text of why the old way could not stop.
    QCoro::Task<std::optional<QString>> setWinWay(QString way,
                                                  std::function<QCoro::Task<>()> reconnect);
    void setMessage(const LocText& text, MsgKind kind = MsgKind::other);
    bool reconnecting() const { return m_reconnecting; }
    void setReconnecting(bool on);

    // TUN way (and the fast-way branches).
    QCoro::Task<> disconnect();
    QCoro::Task<bool> disconnectAndConfirmDown();
    QCoro::Task<> select(int index, bool byUser = true);
    QCoro::Task<> setMode(QString mode);

    // Auto-reconnect.
    void cancelAutoReconnect(bool quiet = true);
    void markUserStopping();
    bool autoReconnect() const { return m_autoReconnect; }
    void setAutoReconnect(bool on);

    // Running snapshot and custom rules.
    QCoro::Task<> ensureLocalState();
    bool pickNeedsReconnect(int index) const;
    bool runningListDiffers() const;
    int linesNotInRunning() const;
    std::optional<QString> runningNodeIfStale() const;
    bool rulesDifferFromRunning() const;
    QList<CustomRule> customRules() const { return m_customRules; }
    QCoro::Task<bool> saveCustomRules(QList<CustomRule> rules, bool on);
    static QString fingerprintOf(const QList<ProxyNode>& nodes);

    // The line list. Single-flight: a call while a load runs joins it when `joinInFlight`,
    // else answers false at once.
    QCoro::Task<bool> loadNodes(bool bustCache = false, bool joinInFlight = false);
    QCoro::Task<SubUpdateResult> refreshSubscriptionNodes();
    static SubUpdateResult judgeSubUpdate(bool changed, int count, NodeError error,
                                          std::optional<QString> lostName,
                                          std::optional<QString> nowName);
    // Manual mode: fetches and stores the subscription the user entered.
    QCoro::Task<> updateSubscription(QString address);
    // Refreshes the panel session and the plan verdict; true when fresh data came.
    QCoro::Task<bool> refreshSubscriptionNow(bool awaitClock = true);
    QCoro::Task<> refreshAliveIp();
    void pauseAlive();
    void resumeAlive();
    // The runner's fast-mode snapshot into the fields below; false when the call got no usable
    // answer, which leaves the running flag and the ports as they were.
    QCoro::Task<bool> refreshFastStatus();
    // The fast tick's outcome; pure.
    static FastTickView fastTickView(MsgKind kind, const LocText& message, bool proxyIsOurs,
                                     bool running, bool busy, const QString& status, bool stopping,
                                     bool wasRunning, const LocText& notRestored = {});
    // Fast mode runs, but another program holds the system proxy and the guard could not take
    // it back: the connection is not in effect.
    bool proxyNotInEffect() const;
    // Fast mode is off and the runner could not give the user's proxy settings back (at its
    // start, or after the core died): they may still name a port where nothing answers.
    bool proxyLeftBehind() const { return m_proxyLeftBehind; }
    // Asks the runner to give them back now; proxyLeftBehind tells how it went.
    QCoro::Task<> retryProxyRestore();
    bool retryingProxyRestore() const { return m_retryingRestore; }
    // Longest body of the control endpoint's answer, and the cap on one whole reading.
    static constexpr qint64 kCtlBodyCap = 64 * 1024;
    static constexpr int64_t kCtlReadCapMs = 4000;

    // Latency tests and the automatic pick.
    static constexpr int64_t kUrlTestCapMs = 360000;
    // Completes when the test ended; a call while one runs waits for it.
    QCoro::Task<> speedTest();
    std::optional<LocText> speedTestBlockedReason() const;
    QCoro::Task<> autoSelectFastest();
    void setAutoFastest(bool on);
    bool testing() const { return m_testing; }
    const std::optional<LocText>& speedTestFailReason() const { return m_speedTestFailReason; }
    // Deletes the latency test's configuration (every line's password), with the temporary file
    // its writer may have left: a sign-out leaves nothing of the account's lines. False when one
    // is still there.
    static bool removeUrlTestFiles();
    bool autoFastest() const { return m_autoFastest; }
    std::optional<QDateTime> delaysAt() const { return m_delaysAt; }
    // The diagnosis texts of a result's reason.
    static QString reasonKey(const QString& reason);
    static QString whyText(const QString& reason);
    static QString whyBase(const QString& code);
    static QString whyShort(const QString& key);
    static QString serverOf(const QString& link);
    static QString methodOf(const QString& link);

    // Read-outs.
    bool airportMode() const { return m_config.airportMode(); }
    bool connected() const;
    QString nodeName() const;
    QString statusText() const;
    QList<int64_t> upHistory() const { return m_upSamples; }
    QList<int64_t> downHistory() const { return m_downSamples; }
    bool subUpdateBlocked() const;
    const QList<ProxyNode>& nodes() const { return m_nodes; }
    int selected() const { return m_selected; }
    // "connected", "connecting", "disconnecting", "disconnected"; on the TUN way also
    // "unreachable": the helper cannot be reached and its tunnel, last known on, may still be up.
    const QString& status() const { return m_status; }
    const LocText& message() const { return m_message; }
    MsgKind msgKind() const { return m_msgKind; }
    const QString& mode() const { return m_mode; }
    const QString& way() const { return m_way; }
    const QString& ruleSetDir() const { return m_ruleSetDir; }
    int64_t upRate() const { return m_upRate; }
    int64_t downRate() const { return m_downRate; }
    std::optional<QDateTime> connectedSince() const { return m_connectedSince; }
    std::optional<QDateTime> lastTickAt() const { return m_lastTickAt; }
    int attempts() const { return m_attempts; }
    bool reconnectPending() const { return m_reconnectTimer.isActive(); }
    bool isConnecting() const { return m_connecting; }
    const QHash<QString, int>& delays() const { return m_delays; }
    int delaysGeneration() const { return m_delaysGeneration; }
    std::optional<PlanStatus> planStatus() const { return m_planStatus; }
    bool fastRunning() const { return m_fastRunning; }
    bool fastStatusKnown() const { return m_fastStatusKnown; }
    int fastPort() const { return m_fastPort; }
    bool proxyIsOurs() const { return m_proxyIsOurs; }
    int ctlPort() const { return m_ctlPort; }
    NodeError nodeError() const { return m_nodeError; }
    const QString& subUrl() const { return m_subUrl; }
    bool fetchingSub() const { return m_fetchingSub; }
    bool refreshingSub() const { return m_refreshingSub; }
    std::optional<qint64> aliveIp() const { return m_aliveIp; }
    std::optional<qint64> deviceLimit() const { return m_deviceLimit; }
    // The last heartbeat got no answer from the panel: what is shown of the account is stored.
    bool panelUnreachable() const { return m_panelReached == false; }
    bool planFromStored() const { return m_planFromStored; }
    const std::optional<AirportSession>& session() const { return m_session; }
    bool recheckingPlan() const { return m_recheckingPlan; }
    bool userPicked() const { return m_userPicked; }
    // A load of the line list is running.
    bool loadNodesInFlight() const { return m_loadNodes.running(); }
    // A heartbeat is running.
    bool aliveInFlight() const { return m_aliveInFlight; }
    bool customRulesOn() const { return m_customRulesOn; }
    const QStringList& clockCheckAddresses() const { return m_options.clockCheckAddresses; }

  signals:
    void changed();

  private:
    // When the tick that calls in started, and when the one before it started.
    struct TickInfo {
        QDateTime startedAt;
        std::optional<QDateTime> previousStartedAt;
    };
    // The outbound tag and connection key of every line, kept with the list it belongs to.
    struct LineKeys {
        QStringList tags;
        QStringList keys;
    };
    // The running tags by connection key: the tag when only one serves the key, else empty.
    using RunningByKey = QHash<QString, QString>;

    void emitChanged();
    void setNodes(QList<ProxyNode> nodes, int selected);
    const LineKeys& lineKeys() const;
    const RunningByKey& runningByKey() const;
    void runningTagsChanged();
    QString tagOf(int index) const;
    QString connKeyAt(int index) const;
    bool inRange(int index) const { return index >= 0 && index < m_nodes.size(); }
    QString wayWord() const;
    int64_t kernelClockOffsetMs() const;
    QList<CustomRule> effectiveCustomRules() const;

    // Life.
    void armTick();
    QCoro::Task<> tick();
    void appendRateSamples();
    QCoro::Task<> prepareRuleSets();
    QCoro::Task<> loadConnectWay();
    QCoro::Task<> loadAutoReconnect();
    QCoro::Task<bool> measureClock();
    QCoro::Task<bool> refreshForRecheck();
    QCoro::Task<> diagnoseConflicts();

    // The fast way.
    QCoro::Task<ConnectResult> connectFast();
    QCoro::Task<> prepareCtlEndpoint();
    QCoro::Task<> disconnectFast();
    // Why the old core could not be stopped, which leaves it running as it was; none when the
    // restart went ahead. The caller says what was kept.
    QCoro::Task<std::optional<LocText>> restartFast(LocText shownOnSuccess);
    QCoro::Task<> tickFast(TickInfo tick);
    QCoro::Task<bool> fetchStatsFromCtl();
    void dropCtlLink();

    // TUN way.
    QCoro::Task<ConnectResult> connectViaNative();
    QCoro::Task<> delayedSwitch(QString tag, int index, int64_t generation);
    QCoro::Task<> statusPoll(TickInfo tick);
    void winProgressTick();
    QCoro::Task<> fetchStats();
    // A TUN poll found the helper unreachable with its tunnel last known on.
    void helperUnreachable(const QString& previous);
    QCoro::Task<> reconnectWithFreshConfig(QString name);
    // The last word the polls of a bounded wait got; "disconnected" once the tunnel is down.
    QCoro::Task<std::optional<QString>> waitForTunDown();

    // Auto-reconnect and the connect guard.
    QCoro::Task<> watchConnectAttempt(QString status, TickInfo tick);
    QCoro::Task<> reportConnectFailure(TickInfo tick, bool timedOut = false);
    void scheduleAutoReconnect(const TickInfo& tick, const QString& why = {});
    void noteConnectedForAutoReconnect();
    QCoro::Task<> runAutoReconnect(int attempt);
    void showPlanBlock(const PlanStatus& verdict, MsgKind kind);

    // Lines, subscription and heartbeat.
    struct KeepResult {
        bool changed = false;
        std::optional<QString> lostName;
        std::optional<QString> nowName;
        bool ran = false;
    };
    QCoro::Task<bool> loadNodesLocked(bool bustCache);
    QCoro::Task<KeepResult> refreshSubKeepingSelection(bool bustCache = false);
    int fallbackIndex() const;
    QHash<QString, QString> tagKeys() const;
    void dropMovedDelays(const QHash<QString, QString>& before);
    static bool looksUnreachable(const QString& link);
    void startAliveTimer(bool immediate = true);
    void armAlive();
    QCoro::Task<> maybeDailySubRefresh();
    QCoro::Task<> maybeDailySubRefreshLocked(int minuteOfDay);
    static QString dayKey(const QDate& date);
    void setPlanStatus(const AirportSession& session, bool fromStored,
                       std::optional<QDateTime> dataAt = std::nullopt);
    void onPlanRecovered();
    void onSubscriptionRefreshed(const AirportSession& session);

    // Latency tests.
    QCoro::Task<bool> speedTestOnce();
    // The latency test's run of the core: started, its output read line by line, summarised.
    struct UrlTestRun;
    QCoro::Task<> urlTestViaCoreProcess(QString configuration);
    QStringList urlTestArguments(const QString& testFile) const;
    void startUrlTestCore(QProcess& process, const QString& corePath, const QStringList& args,
                          const std::shared_ptr<UrlTestRun>& run);
    void readUrlTestOutput(QProcess& process, const std::shared_ptr<UrlTestRun>& run,
                           int generation);
    void takeUrlTestLine(UrlTestRun& run, const QByteArray& raw, int generation);
    void summariseUrlTest(const UrlTestRun& run, double elapsed);
    void setDelays(const QString& tag, int delay, int generation, const QDateTime& at);
    void logSpeedTestSummary(double seconds, const QHash<QString, QString>& reasons);
    QCoro::Task<> loadNodesAndAutoSelect();
    QString coreDir() const;

    // Running snapshot.
    QCoro::Task<> loadLocalState();
    void noteRunningConfig();
    void noteRunningSelection(int index);
    void persistRunning();
    bool runningUnknown() const;
    std::optional<QString> runningTagForPick(int index) const;
    std::optional<QString> uniqueRunningTagFor(const QString& key) const;
    void dropDelaysOfChangedMachines();

    BrandConfig m_config;
    VpnControllerOptions m_options;
    QList<ProxyNode> m_nodes;
    mutable std::shared_ptr<const LineKeys> m_lineKeys;
    int64_t m_nodesRevision = 0;
    int m_selected = 0;
    QString m_status = QStringLiteral("disconnected");
    LocText m_message;  // with its key and arguments, made again at a language change
    QString m_mode = QStringLiteral("Rule");
    bool m_fetchingSub = false;
    bool m_testing = false;
    int64_t m_upRate = 0;
    int64_t m_downRate = 0;
    QHash<QString, int> m_delays;
    int m_delaysGeneration = 0;
    std::optional<QDateTime> m_connectedSince;
    QString m_ruleSetDir;
    NodeError m_nodeError = NodeError::none;
    std::optional<QDateTime> m_attemptStartedAt;
    std::optional<PlanStatus> m_planStatus;
    std::optional<QDateTime> m_planDataAt;
    std::optional<int64_t> m_planRecheckAtMs;
    std::optional<PlanStatus> m_planRecheckResult;
    bool m_recheckingPlan = false;
    bool m_userStopping = false;
    bool m_tunnelWasUp = false;
    bool m_awaitingTunDown = false;  // a TUN stop was acknowledged, the tunnel not yet seen down
    std::optional<bool> m_tunStopWaited;  // the last acknowledged TUN stop's wait: seen down or not
    // What the poll that first sees the running attempt's tunnel up says in place of "Connected".
    std::optional<LocText> m_shownWhenUp;
    QString m_way = QStringLiteral("tun");
    bool m_fastRunning = false;
    bool m_fastStatusKnown = false;
    int m_fastPort = 0;
    bool m_proxyIsOurs = false;
    QString m_reassertFailed;  // the guard's failed re-apply: its code, empty while none
    QString m_reassertDetail;
    bool m_proxyLeftBehind = false;
    bool m_retryingRestore = false;
    int m_ctlPort = 0;
    QString m_ctlSecret;  // memory and the core's configuration only: never logged or stored
    QPointer<QTcpSocket> m_ctlLink;  // the control connection the last reading left open
    int m_trafficSampleCount = 0;
    // The rates of the last rates line: an unchanged pair is not logged again.
    std::optional<std::pair<int64_t, int64_t>> m_ratesLogged;
    int64_t m_lastUpTotal = 0;
    int64_t m_lastDownTotal = 0;
    std::optional<int64_t> m_lastTrafficAtMs;  // monotonic
    bool m_connecting = false;
    std::optional<QDateTime> m_connectStartedAt;
    int m_progressStage = 0;
    OneShotTimer m_tickTimer;
    OneShotTimer m_reconnectTimer;
    bool m_disposed = false;
    MsgKind m_msgKind = MsgKind::none;
    QList<int64_t> m_downSamples;
    QList<int64_t> m_upSamples;
    bool m_autoReconnect = true;
    // Start of the last finished tick, and start of the last tick that began.
    std::optional<QDateTime> m_lastTickAt;
    std::optional<QDateTime> m_lastTickStartedAt;
    int m_attempts = 0;
    bool m_userPicked = false;
    QList<CustomRule> m_customRules;
    bool m_customRulesOn = false;
    std::optional<SharedResult<bool>> m_localStateLoad;
    std::optional<QString> m_nodesFp;
    QHash<QString, QString> m_tagKeys;
    mutable std::shared_ptr<const RunningByKey> m_runningByKey;
    int64_t m_tagKeysRevision = 0;
    // linesNotInRunning for (lines revision, running tags revision).
    mutable std::optional<std::tuple<int64_t, int64_t, int>> m_notInRunning;
    std::optional<QString> m_rulesFp;
    std::optional<QString> m_selName;
    std::optional<QString> m_selKey;
    bool m_runningDirty = false;
    int64_t m_runningGeneration = 0;
    bool m_runningNotedThisAttempt = false;
    bool m_reconnecting = false;
    SingleFlight<bool> m_clockMeasure;
    SingleFlight<bool> m_loadNodes;
    SubscriptionRefresh::ListenerId m_refreshListener = 0;
    QString m_subUrl;
    bool m_refreshingSub = false;
    std::optional<AirportSession> m_session;
    std::optional<QDateTime> m_planStatusAt;
    bool m_planFromStored = true;
    std::optional<int64_t> m_planRecoveredAtMs;
    std::optional<qint64> m_aliveIp;
    std::optional<qint64> m_deviceLimit;
    std::optional<bool> m_panelReached;  // by the last heartbeat that ended
    // The plan record and the device count come from requests that may overlap.
    AnswerOrder m_planAnswers;
    AnswerOrder m_deviceAnswers;
    OneShotTimer m_aliveTimer;
    bool m_aliveTimerOn = false;
    bool m_aliveInFlight = false;
    bool m_aliveOwesReload = false;
    std::optional<int64_t> m_lastAliveAtMs;
    std::optional<int64_t> m_networkRetryAtMs;
    bool m_dailyRefreshRunning = false;
    QString m_subRefreshDay;
    std::optional<int64_t> m_dailyRetryAtMs;
    int m_subRefreshJitter = -1;
    std::optional<QDateTime> m_delaysAt;
    std::optional<LocText> m_speedTestFailReason;
    SingleFlight<bool> m_speedTest;
    bool m_autoFastest = true;
    int m_autoFastestVersion = 0;
    bool m_autoPickDone = false;
};
