#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// One line of a subscription: its display name and its share link as it came, trimmed. Its plain
// form sits beside the store that keeps the list, below the subscription and the core
// configuration that read it.
struct ProxyNode {
    QString name;
    QString link;

    bool operator==(const ProxyNode&) const = default;

    QJsonObject toJson() const;
    // Nothing unless both members are present and texts.
    static std::optional<ProxyNode> fromJson(const QJsonValue& value);
};
