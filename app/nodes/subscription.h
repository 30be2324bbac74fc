#pragma once

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

#include "app/prefs/proxy_node.h"

// The server answered the subscription properly, but it holds no usable line (plan expired or
// traffic used up, as a rule).
struct EmptySubscription {
    static QString text() { return QStringLiteral("订阅里没有可用节点"); }
};

// What a download gives: the nodes, or why there are none.
struct SubscriptionFetch {
    QList<ProxyNode> nodes;
    // The failure text; EmptySubscription::text() when emptySubscription is set.
    std::optional<QString> failure;
    bool emptySubscription = false;

    bool ok() const { return !failure.has_value(); }
};

// Downloads a subscription and reads share links of the schemes the core supports: anytls, ss,
// trojan, vless and vmess.
class Subscription {
  public:
    static constexpr int64_t kFetchCapMs = 12000;
    // A body longer than this is refused unread. Panels send a few hundred KiB at most, and no
    // body near this size could connect anyway: its configuration would pass the 3 MiB the helper
    // takes. Without a bound, a body of tens of MB made every save and start of the app take
    // seconds.
    static constexpr qsizetype kMaxBodyBytes = 8 * 1024 * 1024;

    // airport: the address comes from the panel (its candidates); bustCache: ask with a
    // cache-busting parameter first. Never throws: failures come back in the result.
    static QCoro::Task<SubscriptionFetch> fetch(QString address, bool airport = false,
                                                bool bustCache = false);

    // One node per supported link, in order, duplicates kept. Plain text or one Base64 block.
    static QList<ProxyNode> parse(const QString& body);

    static QString nameOf(const QString& link);
    static QString hostOf(const QString& link);
    // The link without its display name in a canonical form: two links are the same server
    // exactly when these are equal.
    static QString connKeyOf(const QString& link);

    // The address with "_=" + the current time in milliseconds, before any fragment.
    static QString bustedUrl(const QString& address);

    // The body read as one Base64 block (either alphabet, white space and missing padding
    // allowed) when the text holds "://".
    static std::optional<QString> tryBase64(const QString& body);
    // The same reading without the "://" test.
    static std::optional<QString> tryBase64Raw(const QString& body);

    // The JSON object of a vmess link, or nothing when the link is not a readable vmess link.
    static std::optional<QJsonObject> vmessMap(const QString& link);
    // The text form of a vmess link's "ps", or nothing when absent or null.
    static std::optional<QString> vmessPs(const QString& link);

    // Compact JSON text of `value` with every object's keys in ascending UTF-16 code-unit order,
    // at every depth. (QJsonObject itself orders by code point, which differs above U+FFFF.)
    static QString sortDeep(const QJsonValue& value);
};

// Token-protected subscription bodies: Base64 of AES-128-ECB with PKCS#7 padding, keyed by the
// first and last 8 characters of the address's token.
class SubCrypto {
  public:
    // The trimmed "token" query parameter, "" when there is none.
    static QString tokenOf(const QString& address);
    // 16 key bytes, or nothing for a token too short or not ASCII where the key comes from.
    static std::optional<QByteArray> keyOf(const QString& token);
    // The plain body, or nothing when `body` is not a valid encrypted body for this token.
    static std::optional<QString> tryDecrypt(const QString& body, const QString& token);
};
