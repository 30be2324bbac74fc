#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

#include "app/prefs/proxy_node.h"

// The app's preferences by name. Values that identify the account or its servers are sealed
// (SecureBox). Every getter reads the store; nothing is cached here. The store keeps its values
// in memory and writes them behind; the sealed values are written at once instead, and their
// saves answer true only once they are in the file.
class Store {
  public:
    // Sealed text by key: stores nothing and answers false when sealing or the write is
    // impossible; the value stored before stays and the failure is reported to the log.
    static bool setSecure(const QString& key, const QString& value);
    static QString getSecure(const QString& key);

    static QString getToken();
    static QString getEmail();
    // Both or neither: false when they could not be sealed or written, and what was stored stays.
    static bool saveAuth(const QString& token, const QString& email);
    // A token is stored but does not open (a replaced key, another user's or machine's value).
    static bool savedSignInUnreadable();
    // The account goes; the lines stay, tagged with the account they came from.
    static void clearAuth();

    static QString getSub();
    static bool saveSub(const QString& address);

    // Any damage anywhere in the stored list gives an empty list, not a partial one; so does a
    // list another account fetched (its lines carry that account's passwords).
    static QList<ProxyNode> getNodes();
    // Stores the list sealed with "pref_nodes_updated_at" stamped and the signed-in account as its
    // owner; a list that could not be sealed or written stamps nothing, so the old list keeps its
    // old time.
    static bool saveNodes(const QList<ProxyNode>& nodes);
    // 0 for a list another account fetched, as for none.
    static int64_t getNodesUpdatedAt();
    // The stored lines were fetched while another account was signed in.
    static bool nodesOfAnotherAccount();
    static int64_t getSelected();
    static void saveSelected(int64_t index);

    static std::optional<QJsonObject> getSession();
    // As saveNodes: the time is touched only when the session was stored.
    static bool saveSession(const QJsonObject& session);
    static void touchSessionAt();
    static std::optional<QDateTime> getSessionAt();

    static std::optional<QJsonObject> getRunningSnapshot();
    static bool saveRunningSnapshot(const QJsonObject& snapshot);

    static bool getCustomRulesOn();
    static void setCustomRulesOn(bool on);

    static bool getAutoFastest();
    static void setAutoFastest(bool on);
    // The support chat must start a new conversation: the account changed.
    static bool getSupportResetPending();
    static void setSupportResetPending(bool pending);
    // The web views' profiles hold data of an account that signed out; they go before the engine
    // next loads. Setting answers whether the mark reached the disk; a mark that did not is
    // kept for this run and written again later.
    static bool getWebDataWipePending();
    static bool setWebDataWipePending(bool pending);
    static bool getAutoReconnect();
    static void setAutoReconnect(bool on);

    static QString getSubRefreshDay();
    static void setSubRefreshDay(const QString& day);
    static int getSubRefreshJitter();

    static QString getIgnoredVersion();
    static void setIgnoredVersion(const QString& version);
    static QString getLocale();
    static void setLocale(const QString& tag);

    // Plain text access for keys that other parts own ("plan_alert_shown", ...).
    static QString getString(const QString& key);
    static void setString(const QString& key, const QString& value);
    static void remove(const QString& key);

  private:
    static std::optional<QJsonObject> getSealedObject(const QString& key);
    static bool setSealedObject(const QString& key, const QJsonObject& value);
};
