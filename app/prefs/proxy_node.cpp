/*
 * Turns a node into a two-member JSON object and back; reading refuses the whole value when either
 * text is absent or of another type, but lets empty texts through.
 */
#include "app/prefs/proxy_node.h"

QJsonObject ProxyNode::toJson() const {
    return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("link"), link}};
}

std::optional<ProxyNode> ProxyNode::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue name = object.value(QLatin1StringView("name"));
    const QJsonValue link = object.value(QLatin1StringView("link"));
    if (!name.isString() || !link.isString()) return std::nullopt;
    return ProxyNode{name.toString(), link.toString()};
}
