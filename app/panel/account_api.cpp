/*
 * Fetches the panel's guest settings and sends the passport forms, turning the replies into values
 * a screen can use. Each form goes from its public method into post, which sends it under a time
 * cap, then sorts out unconfirmed answers, undecodable bodies and errors named by the panel, in
 * that order, and looks for a token last. A fetch that succeeds also replaces the shared last
 * configuration.
 */
#include "app/panel/account_api.h"

#include <QJsonArray>

#include <nlohmann/json.hpp>

#include "app/async/async.h"
#include "app/net/airport_gateway.h"

namespace {

const char* const kSlowOrDown = "网络较慢或线路不通,请稍后重试";

// The first field error, fields taken in `order` first: a list gives its first element, a text
// itself.
std::optional<QString> firstFieldError(const QJsonValue& errors, const QStringList& order) {
    if (!errors.isObject()) return std::nullopt;
    const QJsonObject fields = errors.toObject();
    QStringList keys;
    // The order may name keys the object lacks or name one twice, and both are skipped. Keys it
    // leaves out follow in the object's own sorted order.
    for (const QString& key : order) {
        if (fields.contains(key) && !keys.contains(key)) keys << key;
    }
    for (const QString& key : fields.keys()) {
        if (!keys.contains(key)) keys << key;
    }
    for (const QString& key : keys) {
        const QJsonValue value = fields.value(key);
        // An empty list or an empty text does not end the walk: {"email": [], "password": ["x"]}
        // gives "x". Of a non-empty list only the first element is looked at.
        if (value.isArray() && !value.toArray().isEmpty()) {
            return v2board::textOf(value.toArray().first());
        }
        if (value.isString() && !value.toString().isEmpty()) return value.toString();
    }
    return std::nullopt;
}

// Path and body are taken by value, so the coroutine owns them while the request is pending.
QCoro::Task<AirportGateway::Response> send(QString path, QString body) {
    net_client::Headers headers{
        {QStringLiteral("Content-Type"), QStringLiteral("application/x-www-form-urlencoded")}};
    co_return co_await AirportGateway::instance().request(path, headers, QStringLiteral("POST"),
                                                          body, false, true);
}

}  // namespace

std::optional<GuestConfig>& GuestConfig::last() {
    static std::optional<GuestConfig> config;
    return config;
}

bool GuestConfig::truthy(const QJsonValue& value) {
    if (value.isBool()) return value.toBool();
    // Only exactly 1 counts, so 2 is false. Texts are compared without trimming or case folding,
    // so "TRUE" and " 1" are false as well.
    if (value.isDouble()) return value.toDouble() == 1;
    if (value.isString()) {
        return value.toString() == QLatin1String("1") || value.toString() == QLatin1String("true");
    }
    return false;
}

GuestConfig GuestConfig::fromJson(const QJsonObject& data) {
    GuestConfig config;
    config.isEmailVerify = truthy(data.value(QLatin1String("is_email_verify")));
    config.isInviteForce = truthy(data.value(QLatin1String("is_invite_force")));
    config.isRecaptcha = truthy(data.value(QLatin1String("is_recaptcha")));
    const QJsonValue whitelist = data.value(QLatin1String("email_whitelist_suffix"));
    // A missing value or one that is not a list converts to an empty array, which leaves the
    // whitelist empty, and allowsEmail then lets every address through. Entries are lowered here
    // because allowsEmail compares them with a lowered domain.
    for (const QJsonValue& entry : whitelist.toArray()) {
        const QString suffix = v2board::textOf(entry).trimmed().toLower();
        if (!suffix.isEmpty()) config.emailWhitelistSuffix << suffix;
    }
    config.appDescription = v2board::textOf(data.value(QLatin1String("app_description"))).trimmed();
    config.tosUrl = v2board::textOf(data.value(QLatin1String("tos_url"))).trimmed();
    return config;
}

QCoro::Task<std::optional<GuestConfig>> GuestConfig::fetch() {
    try {
        auto answer = co_await withTimeout(
            AirportGateway::instance().json(QStringLiteral("/api/v1/guest/comm/config")),
            kFetchCapMs);
        // The outer optional is empty when the time cap ran out, the inner one when the gateway
        // gave no object.
        if (!answer || !*answer) co_return std::nullopt;
        const QJsonValue data = (*answer)->value(QLatin1String("data"));
        if (!data.isObject()) co_return std::nullopt;
        GuestConfig config = fromJson(data.toObject());
        last() = config;
        co_return config;
    } catch (...) {
        co_return std::nullopt;
    }
}

bool GuestConfig::allowsEmail(const QString& email) const {
    if (emailWhitelistSuffix.isEmpty()) return true;
    const qsizetype at = email.lastIndexOf(QLatin1Char('@'));
    if (at < 0 || at == email.size() - 1) return false;
    return emailWhitelistSuffix.contains(email.mid(at + 1).toLower());
}

QStringList Auth::errorFieldOrder(const QString& body) {
    // The ordered parser keeps the keys as the body lists them. With exceptions turned off, a
    // malformed body gives a discarded value that is not an object, so the list comes back empty
    // and errorText falls back to key order.
    const auto doc = nlohmann::ordered_json::parse(body.toStdString(), nullptr, false);
    if (!doc.is_object()) return {};
    const auto errors = doc.find("errors");
    if (errors == doc.end() || !errors->is_object()) return {};
    QStringList keys;
    for (const auto& item : errors->items()) keys << QString::fromStdString(item.key());
    return keys;
}

std::optional<QString> Auth::errorText(const QJsonObject& answer, const QStringList& fieldOrder) {
    // A field error wins over everything else, even over "data" that would read as success.
    if (auto field = firstFieldError(answer.value(QLatin1String("errors")), fieldOrder)) {
        return field;
    }
    const QString message = v2board::textOf(answer.value(QLatin1String("message"))).trimmed();
    const QJsonValue d = answer.value(QLatin1String("data"));
    const QString fallback = QStringLiteral("操作失败,请稍后重试");
    // From here "data" decides. Missing, null, false, 0 and blank text mean refusal, so {"data":
    // false, "message": "x"} gives "x", and without a message the fallback text is used.
    const bool refused = d.isNull() || d.isUndefined() || (d.isBool() && !d.toBool()) ||
                         (d.isDouble() && d.toDouble() == 0) ||
                         (d.isString() && d.toString().trimmed().isEmpty());
    if (refused) return message.isEmpty() ? fallback : message;
    // An accepted answer drops its message: {"data": true, "message": "ok"} is no error. A text
    // that gets this far is not blank, since blank ones were refused above.
    const bool accepted = (d.isBool() && d.toBool()) || (d.isDouble() && d.toDouble() == 1) ||
                          d.isObject() || d.isString();
    if (accepted) return std::nullopt;
    // Another number or a list: only a message makes it an error.
    if (!message.isEmpty()) return message;
    return std::nullopt;
}

QCoro::Task<AuthResult> Auth::post(QString path, V2Board::Fields fields, bool wantToken) {
    AuthResult result;
    std::optional<AirportGateway::Response> response;
    try {
        response = co_await withTimeout(send(path, form(fields)), kPostCapMs);
    } catch (...) {
        response.reset();
    }
    if (!response) {
        result.error = QString::fromUtf8(kSlowOrDown);
        co_return result;
    }
    // Must come before decoding: such an answer is neither a success nor a known failure. The
    // error stays empty, and ok() is false through the flag alone.
    if (V2Board::mayHaveArrived(response->status, response->body)) {
        result.unconfirmed = true;
        co_return result;
    }
    const std::optional<QJsonObject> answer = V2Board::decode(response->body);
    if (!answer) {
        result.error = response->status != 0
                           ? QStringLiteral("服务器返回看不懂的内容(HTTP%1)").arg(response->status)
                           : QStringLiteral("网络不通,请稍后重试");
        co_return result;
    }
    // The raw body goes along because the decoded object has already lost the panel's field order.
    if (auto error = errorText(*answer, errorFieldOrder(response->body))) {
        result.error = error;
        co_return result;
    }
    if (!wantToken) co_return result;
    // Data that is not an object, such as true, becomes an empty one here. The result then has no
    // token but is still ok, so callers must check the token separately.
    const QJsonObject data = answer->value(QLatin1String("data")).toObject();
    QString token = v2board::textOf(data.value(QLatin1String("auth_data")));
    if (token.isEmpty()) token = v2board::textOf(data.value(QLatin1String("token")));
    if (!token.isEmpty()) result.token = token;
    co_return result;
}

QCoro::Task<AuthResult> Auth::registerAccount(QString email, QString password, QString emailCode,
                                              QString inviteCode) {
    V2Board::Fields fields{{QStringLiteral("email"), email},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("email_code"), emailCode},
                           {QStringLiteral("invite_code"), inviteCode}};
    // The one request of the three that asks for a token; the other two ignore whatever data a
    // success carries.
    co_return co_await post(QStringLiteral("/api/v1/passport/auth/register"), fields, true);
}

QCoro::Task<AuthResult> Auth::resetPassword(QString email, QString password, QString emailCode) {
    V2Board::Fields fields{{QStringLiteral("email"), email},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("email_code"), emailCode}};
    co_return co_await post(QStringLiteral("/api/v1/passport/auth/forget"), fields);
}

QCoro::Task<AuthResult> Auth::sendEmailCode(QString email) {
    V2Board::Fields fields{{QStringLiteral("email"), email}};
    co_return co_await post(QStringLiteral("/api/v1/passport/comm/sendEmailVerify"), fields);
}
