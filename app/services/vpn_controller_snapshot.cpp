// What the running configuration was built from. The tunnel can outlive the app, and lines,
// selection and rules can change while it runs: the snapshot tells a switch inside the running
// core from one that needs a reconnect, and lets the screens show what differs.

#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>

#include <algorithm>

#include "app/diag/diag_log.h"
#include "app/prefs/pref_store.h"
#include "app/prefs/store.h"
#include "app/services/vpn_controller.h"

namespace {

// The text of a stored value, none for null; false when the value is of another type.
bool readText(const QJsonObject& object, const char* key, std::optional<QString>& out) {
    // A missing key counts as null, so a snapshot without the field leaves it empty and the
    // reading goes on.
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) {
        out.reset();
        return true;
    }
    if (!value.isString()) return false;
    out = value.toString();
    return true;
}

// Writes an absent text as an explicit null, which readText turns back into none. An empty string
// stays a string, so the two remain distinct after a restart.
QJsonValue textOrNull(const std::optional<QString>& text) {
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

}  // namespace

// Sorting makes the result independent of the order of the lines: keys b, a and a, b both give
// "a\nb". Repeated keys are kept, so adding a duplicate line does change the fingerprint.
QString VpnController::fingerprintOf(const QList<ProxyNode>& nodes) {
    QStringList keys;
    keys.reserve(nodes.size());
    for (const ProxyNode& node : nodes) keys << Subscription::connKeyOf(node.link);
    std::sort(keys.begin(), keys.end());
    return keys.join(QLatin1Char('\n'));
}

// Turns m_tagKeys around, from key to tag, on first use and keeps the result until
// runningTagsChanged drops it. A key held by several tags maps to an empty string: {t1: k, t2: k,
// t3: j} becomes {k: "", j: t3}.
const VpnController::RunningByKey& VpnController::runningByKey() const {
    if (!m_runningByKey) {
        auto byKey = std::make_shared<RunningByKey>();
        byKey->reserve(m_tagKeys.size());
        for (auto it = m_tagKeys.constBegin(); it != m_tagKeys.constEnd(); ++it) {
            auto found = byKey->find(it.value());
            if (found == byKey->end()) {
                byKey->insert(it.value(), it.key());
            } else {
                found->clear();  // a second tag: no longer unique
            }
        }
        m_runningByKey = std::move(byKey);
    }
    return *m_runningByKey;
}

// Has to follow every change of m_tagKeys. The reset discards the reverse map, and the new
// revision invalidates the count that linesNotInRunning remembers.
void VpnController::runningTagsChanged() {
    m_runningByKey.reset();
    ++m_tagKeysRevision;
}

// The first caller starts the load and later ones wait for the same result, so the stored state is
// read once. The controller may be gone when the wait ends, so callers check for that before
// touching members.
QCoro::Task<> VpnController::ensureLocalState() {
    if (!m_localStateLoad) {
        m_localStateLoad.emplace();
        SharedResult<bool> done = *m_localStateLoad;
        QPointer<VpnController> self(this);
        spawn([](QPointer<VpnController> me, SharedResult<bool> loaded) -> QCoro::Task<> {
            // A failed load still sets the result; otherwise everyone waiting in ensureLocalState
            // would hang.
            try {
                auto load = me->loadLocalState();
                co_await std::move(load);
            } catch (...) {
            }
            loaded.set(true);
        }(self, done));
    }
    SharedResult<bool> done = *m_localStateLoad;
    auto wait = done.wait();
    co_await std::move(wait);
}

// Rules and snapshot are read in separate try blocks, so a failure in the first does not keep the
// second from loading.
QCoro::Task<> VpnController::loadLocalState() {
    try {
        QList<CustomRule> rules = CustomRules::getStored();
        const bool on = Store::getCustomRulesOn();
        if (m_disposed) co_return;
        m_customRules = CustomRules::sanitize(rules);
        m_customRulesOn = on;
    } catch (...) {
    }
    try {
        std::optional<QJsonObject> stored = Store::getRunningSnapshot();
        // A fingerprint already in memory comes from a configuration noted in this session, which
        // is newer than the file and must not be overwritten.
        if (stored && !m_disposed && !m_nodesFp) {
            // A value of the wrong type ends the reading there; what came before it stays.
            [&] {
                std::optional<QString> nodesFp;
                if (!readText(*stored, "nodesFp", nodesFp)) return;
                m_nodesFp = nodesFp;
                const QJsonValue tags = stored->value(QLatin1String("tagKeys"));
                m_tagKeys.clear();
                runningTagsChanged();
                if (tags.isObject()) {
                    const QJsonObject map = tags.toObject();
                    for (auto it = map.begin(); it != map.end(); ++it) {
                        m_tagKeys.insert(it.key(), it.value().isString()
                                                       ? it.value().toString()
                                                       : it.value().toVariant().toString());
                    }
                }
                if (!readText(*stored, "rulesFp", m_rulesFp)) return;
                if (!readText(*stored, "selName", m_selName)) return;
                readText(*stored, "selKey", m_selKey);
            }();
        }
    } catch (...) {
    }
    emitChanged();
    co_return;
}

// Records the configuration just built, in memory only. It reads the current m_nodes and
// m_selected, so it has to run before anything can change them after the build, which means before
// the next co_await.
void VpnController::noteRunningConfig() {
    m_nodesFp = fingerprintOf(m_nodes);
    m_tagKeys.clear();
    const LineKeys& keys = lineKeys();
    for (qsizetype i = 0; i < std::min(keys.tags.size(), keys.keys.size()); ++i) {
        m_tagKeys.insert(keys.tags[i], keys.keys[i]);
    }
    runningTagsChanged();
    m_rulesFp = CustomRules::fingerprint(effectiveCustomRules());
    if (inRange(m_selected)) {
        m_selName = m_nodes[m_selected].name;
        m_selKey = connKeyAt(m_selected);
    } else {
        m_selName.reset();
        m_selKey.reset();
    }
    // The new generation makes a delayedSwitch started for an earlier configuration give up.
    ++m_runningGeneration;
    // From here on the fingerprint describes the attempt under way, so runningListDiffers may
    // compare against it even while connecting.
    m_runningNotedThisAttempt = true;
    // Saving is left to statusPoll, which does it once the tunnel is seen up.
    m_runningDirty = true;
}

// Changes only which line is recorded as in use; the tags and fingerprints still describe the
// configuration the core was started with. The generation moves too, so a pending delayedSwitch
// cannot override this choice.
void VpnController::noteRunningSelection(int index) {
    if (!inRange(index)) return;
    m_selName = m_nodes[index].name;
    m_selKey = connKeyAt(index);
    ++m_runningGeneration;
    persistRunning();
}

void VpnController::persistRunning() {
    // Cleared before the write, so a failing file is not tried again on each poll. The values in
    // memory stay in use either way.
    m_runningDirty = false;
    QJsonObject tags;
    for (auto it = m_tagKeys.begin(); it != m_tagKeys.end(); ++it)
        tags.insert(it.key(), it.value());
    QJsonObject snapshot;
    snapshot.insert(QStringLiteral("nodesFp"), textOrNull(m_nodesFp));
    snapshot.insert(QStringLiteral("tagKeys"), tags);
    snapshot.insert(QStringLiteral("rulesFp"), textOrNull(m_rulesFp));
    snapshot.insert(QStringLiteral("selName"), textOrNull(m_selName));
    snapshot.insert(QStringLiteral("selKey"), textOrNull(m_selKey));
    try {
        if (!Store::saveRunningSnapshot(snapshot)) {
            DiagLog::add(QStringLiteral("运行快照没写进文件(%1),下次启动可能认不出正在跑的配置")
                             .arg(PrefStore::instance().lastError()));
        }
    } catch (...) {
    }
}

// True when a tunnel is up but nothing tells what it was built from, for instance one that
// outlived the app without a stored fingerprint.
bool VpnController::runningUnknown() const {
    return m_status == QLatin1String("connected") && !m_connecting && !m_nodesFp;
}

// The same tag with the same key wins, which also settles keys that several tags share. Otherwise
// the key alone decides: if the list now has t3: k and the core runs t1: k, the answer is t1.
std::optional<QString> VpnController::runningTagForPick(int index) const {
    const QString tag = tagOf(index);
    const QString key = connKeyAt(index);
    auto it = m_tagKeys.constFind(tag);
    if (it != m_tagKeys.constEnd() && it.value() == key) return tag;
    return uniqueRunningTagFor(key);
}

std::optional<QString> VpnController::uniqueRunningTagFor(const QString& key) const {
    const RunningByKey& byKey = runningByKey();
    auto it = byKey.constFind(key);
    // An absent key and an ambiguous one (empty tag) both give none.
    if (it == byKey.constEnd() || it->isEmpty()) return std::nullopt;
    return *it;
}

bool VpnController::pickNeedsReconnect(int index) const {
    if (m_status != QLatin1String("connected") || !inRange(index)) return false;
    if (m_way == QLatin1String("fast")) return true;
    if (runningUnknown()) return true;
    // Reached only while connecting, since runningUnknown has already caught the other case
    // without a fingerprint.
    if (!m_nodesFp) return false;
    return !runningTagForPick(index).has_value();
}

bool VpnController::runningListDiffers() const {
    if (!m_nodesFp) return runningUnknown();
    // While connecting, before noteRunningConfig has run, the fingerprint still belongs to the
    // previous configuration, so no difference is reported.
    if (!m_connecting || m_runningNotedThisAttempt) return *m_nodesFp != fingerprintOf(m_nodes);
    return false;
}

// Counts the listed lines whose key the running core lacks. The count is reused while both the
// list's revision and that of the running tags are unchanged.
int VpnController::linesNotInRunning() const {
    if (m_status != QLatin1String("connected") || !m_nodesFp) return 0;
    if (m_notInRunning && std::get<0>(*m_notInRunning) == m_nodesRevision &&
        std::get<1>(*m_notInRunning) == m_tagKeysRevision) {
        return std::get<2>(*m_notInRunning);
    }
    const RunningByKey& running = runningByKey();
    const LineKeys& keys = lineKeys();
    int count = 0;
    for (qsizetype i = 0; i < std::min(keys.tags.size(), keys.keys.size()); ++i) {
        const QString& key = keys.keys[i];
        // With t1: a, t2: b running and t1: b, t2: c, t3: a listed, only c counts; b and a have
        // merely moved to other tags.
        if (m_tagKeys.value(keys.tags[i]) != key && !running.contains(key)) ++count;
    }
    m_notInRunning.emplace(m_nodesRevision, m_tagKeysRevision, count);
    return count;
}

// Gives the name of the line in use when the selected position now holds a line with another key,
// as after a list update; none when they match or either is unknown.
std::optional<QString> VpnController::runningNodeIfStale() const {
    if (m_status != QLatin1String("connected") || !m_selKey || !m_selName || !inRange(m_selected)) {
        return std::nullopt;
    }
    if (connKeyAt(m_selected) == *m_selKey) return std::nullopt;
    return m_selName;
}

bool VpnController::rulesDifferFromRunning() const {
    return m_status == QLatin1String("connected") && m_rulesFp &&
           *m_rulesFp != CustomRules::fingerprint(effectiveCustomRules());
}

// Returns whether the running configuration was built with other rules than those now saved. The
// stored state is loaded first, because a later load would overwrite the new rules with the old
// ones.
QCoro::Task<bool> VpnController::saveCustomRules(QList<CustomRule> rules, bool on) {
    QPointer<VpnController> self(this);
    auto local = ensureLocalState();
    co_await std::move(local);
    if (!self) co_return false;
    if (m_status == QLatin1String("connected") && !m_connecting && !m_rulesFp) {
        // The rules in force stand for those the running configuration was built with.
        m_rulesFp = CustomRules::fingerprint(effectiveCustomRules());
    }
    m_customRules = CustomRules::sanitize(rules);
    m_customRulesOn = on;
    emitChanged();
    CustomRules::saveStored(m_customRules);
    Store::setCustomRulesOn(on);
    DiagLog::add(QStringLiteral("自定义规则：已保存 %1 条，").arg(m_customRules.size()) +
                 (on ? QStringLiteral("启用中") : QStringLiteral("未启用（用默认规则）")));
    co_return rulesDifferFromRunning();
}

// Delays are stored by tag, and a tag may now stand for another line. With t1: a running and t1: b
// in the list, t1's delay is dropped; tags the running configuration did not have are kept.
void VpnController::dropDelaysOfChangedMachines() {
    if (!m_nodesFp || m_delays.isEmpty()) return;
    const LineKeys& keys = lineKeys();
    QHash<QString, QString> current;
    for (qsizetype i = 0; i < std::min(keys.tags.size(), keys.keys.size()); ++i) {
        current.insert(keys.tags[i], keys.keys[i]);
    }
    QHash<QString, int> kept;
    for (auto it = m_delays.constBegin(); it != m_delays.constEnd(); ++it) {
        auto running = m_tagKeys.constFind(it.key());
        if (running == m_tagKeys.constEnd() || running.value() == current.value(it.key())) {
            kept.insert(it.key(), it.value());
        }
    }
    if (kept.size() != m_delays.size()) {
        m_delays = kept;
        ++m_delaysGeneration;
    }
}
