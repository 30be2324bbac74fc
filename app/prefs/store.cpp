/*
 * Gives the app's settings named accessors over the one PrefStore, and decides which are sealed
 * and which lie there in plain. Account data, lines, the session and the running snapshot pass
 * through SecureBox on the way in and out; switches, times and indexes do not. Values that must
 * agree with each other go to the file in a single commit, whose result the caller gets. Ordinary
 * setters only change memory and leave the file to the store's delayed save. Fetched lines carry
 * the sealed address of their account, and readers check that tag before showing them.
 */
#include "app/prefs/store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

#include "app/async/clock.h"
#include "app/prefs/pref_store.h"
#include "app/prefs/secure_box.h"

namespace {

// Looked up on every call, because replaceInstance() may destroy the store an earlier reference
// pointed to.
PrefStore& prefs() {
    return PrefStore::instance();
}

qint64 nowMs() {
    return appClock().now().toMSecsSinceEpoch();
}

std::optional<QJsonObject> parseObject(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

}  // namespace

namespace {

QString compact(const QJsonObject& value) {
    return QString::fromUtf8(QJsonDocument(value).toJson(QJsonDocument::Compact));
}

// What is stored stays when sealing fails: dropping it would sign the user out or lose the lines
// for good.
std::optional<QString> sealOrReport(const QString& key, const QString& value) {
    auto sealed = SecureBox::seal(value);
    if (!sealed) {
        PrefStore::reportProblem(
            QStringLiteral("偏好设置: %1 加密失败,这次的值没存下,原来存的值保留").arg(key));
    }
    return sealed;
}

// Each text sealed, then all written at once with the plain values: all or none of them on disk,
// and a failure leaves what was stored.
bool sealAndCommit(const QList<std::pair<QString, QString>>& secrets,
                   QList<PrefStore::Change> plain = {}) {
    // The changes are only collected here: if the second text cannot be sealed, the first has not
    // touched the store either.
    QList<PrefStore::Change> changes;
    for (const auto& [key, value] : secrets) {
        const auto sealed = sealOrReport(key, value);
        if (!sealed) return false;
        changes.append({key, QJsonValue(*sealed)});
    }
    changes.append(plain);
    return prefs().commit(changes);
}

}  // namespace

bool Store::setSecure(const QString& key, const QString& value) {
    return sealAndCommit({{key, value}});
}

// An absent key, a value of another type and a sealed value that cannot be opened all read as "".
QString Store::getSecure(const QString& key) {
    QString stored = prefs().getString(key).value_or(QString());
    return stored.isEmpty() ? stored : SecureBox::open(stored);
}

QString Store::getToken() {
    return getSecure(QStringLiteral("airport_token"));
}
QString Store::getEmail() {
    return getSecure(QStringLiteral("airport_email"));
}

bool Store::saveAuth(const QString& token, const QString& email) {
    // Both or neither: a new token beside an earlier account's e-mail would be neither account.
    return sealAndCommit(
        {{QStringLiteral("airport_token"), token}, {QStringLiteral("airport_email"), email}});
}

// Tells a lost sign-in from none: a stored token that no longer opens gives true, while an absent
// or empty one gives false.
bool Store::savedSignInUnreadable() {
    return !prefs().getString(QStringLiteral("airport_token")).value_or(QString()).isEmpty() &&
           getToken().isEmpty();
}

namespace {

const QString kNodesOwner = QStringLiteral("nodes_owner");

// Outer blanks and letter case do not count: " Ab" and "aB " are the same account.
bool sameAccount(const QString& a, const QString& b) {
    return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

}  // namespace

bool Store::nodesOfAnotherAccount() {
    // Lines of an address typed in by hand, or of a version before the tag, belong to whoever
    // signs in.
    if (prefs().getString(kNodesOwner).value_or(QString()).isEmpty()) return false;
    // With nobody signed in getEmail() is "", so lines tagged with a readable address count as
    // another account's: they stay stored but hidden until that account signs in again.
    return !sameAccount(getSecure(kNodesOwner), getEmail());
}

void Store::clearAuth() {
    // Lines stored before they were tagged go with the account that fetched them.
    if (prefs().contains(QStringLiteral("nodes")) &&
        prefs().getString(kNodesOwner).value_or(QString()).isEmpty()) {
        // This must run before the loop below removes airport_email, the only source of the owner.
        // An empty address seals to "", which would read as no tag at all, so it is not stored.
        if (const auto owner = SecureBox::seal(getEmail()); owner && !owner->isEmpty())
            prefs().setString(kNodesOwner, *owner);
    }
    // The lines and their tag are not in this list and outlive the sign-out. The removals change
    // memory at once and share the store's delayed save.
    for (const char* key : {"plan_alert_shown", "airport_token", "airport_email", "airport_session",
                            "airport_session_at"}) {
        prefs().remove(QString::fromLatin1(key));
    }
}

QString Store::getSub() {
    return getSecure(QStringLiteral("sub_url"));
}
bool Store::saveSub(const QString& address) {
    return setSecure(QStringLiteral("sub_url"), address);
}

// Lines of another account, an absent or unreadable value and malformed JSON all give an empty
// list, so a caller cannot tell these cases apart.
QList<ProxyNode> Store::getNodes() {
    if (nodesOfAnotherAccount()) return {};
    QString text = getSecure(QStringLiteral("nodes"));
    if (text.isEmpty()) return {};
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return {};
    QList<ProxyNode> nodes;
    for (const QJsonValue& item : doc.array()) {
        auto node = ProxyNode::fromJson(item);
        // One bad item drops the whole list: of three items with the second lacking its link, none
        // is returned, not two.
        if (!node) return {};
        nodes << *node;
    }
    return nodes;
}

// The lines, their owner and the time of saving go in one commit, so a failed write cannot leave
// new lines under an old tag or with a wrong time.
bool Store::saveNodes(const QList<ProxyNode>& nodes) {
    QJsonArray array;
    for (const ProxyNode& node : nodes) array.append(node.toJson());
    const QString owner = getEmail();
    QList<std::pair<QString, QString>> secrets{
        {QStringLiteral("nodes"),
         QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact))}};
    QList<PrefStore::Change> plain{{QStringLiteral("pref_nodes_updated_at"), QJsonValue(nowMs())}};
    if (owner.isEmpty()) {
        // Without an account any earlier tag has to go, or these lines would be taken for those of
        // the account that fetched the previous ones.
        plain.append({kNodesOwner, std::nullopt});
    } else {
        secrets.append({kNodesOwner, owner});
    }
    return sealAndCommit(secrets, plain);
}

// Answers 0 both when no time is stored and when the lines are hidden, in step with the empty list
// from getNodes().
int64_t Store::getNodesUpdatedAt() {
    if (nodesOfAnotherAccount()) return 0;
    return prefs().getInt(QStringLiteral("pref_nodes_updated_at")).value_or(0);
}
// The index is returned as stored, 0 when absent; it is not checked against the number of lines.
int64_t Store::getSelected() {
    return prefs().getInt(QStringLiteral("selected")).value_or(0);
}
void Store::saveSelected(int64_t index) {
    prefs().setInt(QStringLiteral("selected"), index);
}

std::optional<QJsonObject> Store::getSealedObject(const QString& key) {
    return parseObject(getSecure(key));
}

bool Store::setSealedObject(const QString& key, const QJsonObject& value) {
    return setSecure(key, compact(value));
}

std::optional<QJsonObject> Store::getSession() {
    return getSealedObject(QStringLiteral("airport_session"));
}

bool Store::saveSession(const QJsonObject& session) {
    // Session and time share one commit, so the stored time never belongs to a session whose write
    // failed.
    return sealAndCommit({{QStringLiteral("airport_session"), compact(session)}},
                         {{QStringLiteral("airport_session_at"), QJsonValue(nowMs())}});
}

// Moves only the time and leaves the sealed session alone; unlike saveSession() it waits for the
// delayed save.
void Store::touchSessionAt() {
    prefs().setInt(QStringLiteral("airport_session_at"), nowMs());
}

std::optional<QDateTime> Store::getSessionAt() {
    auto ms = prefs().getInt(QStringLiteral("airport_session_at"));
    if (!ms) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*ms).toLocalTime();
}

std::optional<QJsonObject> Store::getRunningSnapshot() {
    return getSealedObject(QStringLiteral("running_snapshot"));
}

bool Store::saveRunningSnapshot(const QJsonObject& snapshot) {
    return setSealedObject(QStringLiteral("running_snapshot"), snapshot);
}

bool Store::getCustomRulesOn() {
    return prefs().getBool(QStringLiteral("pref_custom_rules_on")).value_or(false);
}
void Store::setCustomRulesOn(bool on) {
    prefs().setBool(QStringLiteral("pref_custom_rules_on"), on);
}
bool Store::getSupportResetPending() {
    return prefs().getBool(QStringLiteral("support_reset_pending")).value_or(false);
}
void Store::setSupportResetPending(bool pending) {
    // Written at once: the runner ends the process without a last save. A failed write keeps the
    // mark for this run and is tried again.
    if (pending) {
        prefs().setBool(QStringLiteral("support_reset_pending"), true);
    } else {
        prefs().remove(QStringLiteral("support_reset_pending"));
    }
    // Clearing a mark that is not set changes nothing, so this then writes only what was already
    // pending.
    prefs().flush();
}
bool Store::getWebDataWipePending() {
    return prefs().getBool(QStringLiteral("web_data_wipe_pending")).value_or(false);
}
bool Store::setWebDataWipePending(bool pending) {
    const QString key = QStringLiteral("web_data_wipe_pending");
    if (prefs().commit({{key, pending ? std::optional<QJsonValue>(true) : std::nullopt}}))
        return true;
    // The failed commit put the old value back, so the change is made again in memory: this run
    // goes by it, and it is pending for a later write. Setting the mark asks for a save within 200
    // ms, sooner than the 30 s retry. The false answer still tells the caller that the file does
    // not have it.
    if (pending) {
        prefs().setBool(key, true);
    } else {
        prefs().remove(key);
    }
    return false;
}
bool Store::getAutoFastest() {
    // On until the user's choice is stored, as is reconnecting below; custom rules start off.
    return prefs().getBool(QStringLiteral("pref_auto_fastest")).value_or(true);
}
void Store::setAutoFastest(bool on) {
    prefs().setBool(QStringLiteral("pref_auto_fastest"), on);
}
bool Store::getAutoReconnect() {
    return prefs().getBool(QStringLiteral("pref_auto_reconnect")).value_or(true);
}
void Store::setAutoReconnect(bool on) {
    prefs().setBool(QStringLiteral("pref_auto_reconnect"), on);
}

QString Store::getSubRefreshDay() {
    return getString(QStringLiteral("pref_sub_refresh_day"));
}
void Store::setSubRefreshDay(const QString& day) {
    setString(QStringLiteral("pref_sub_refresh_day"), day);
}

// Drawn once and then kept, so later calls and runs get the same number.
int Store::getSubRefreshJitter() {
    const QString key = QStringLiteral("pref_sub_refresh_jitter");
    auto stored = prefs().getInt(key);
    // A stored value outside 0 to 59, say 75, is treated as absent and replaced by a new draw;
    // bounded(60) itself never gives 60.
    if (stored && *stored >= 0 && *stored <= 59) return static_cast<int>(*stored);
    int drawn = static_cast<int>(QRandomGenerator::global()->bounded(60));
    prefs().setInt(key, drawn);
    return drawn;
}

QString Store::getIgnoredVersion() {
    return getString(QStringLiteral("pref_ignored_version"));
}
void Store::setIgnoredVersion(const QString& version) {
    setString(QStringLiteral("pref_ignored_version"), version);
}
QString Store::getLocale() {
    return getString(QStringLiteral("pref_locale"));
}
void Store::setLocale(const QString& tag) {
    setString(QStringLiteral("pref_locale"), tag);
}

// For values kept in plain: nothing is unsealed here, so a sealed key read this way would come
// back as its marked text.
QString Store::getString(const QString& key) {
    return prefs().getString(key).value_or(QString());
}
void Store::setString(const QString& key, const QString& value) {
    prefs().setString(key, value);
}
void Store::remove(const QString& key) {
    prefs().remove(key);
}
