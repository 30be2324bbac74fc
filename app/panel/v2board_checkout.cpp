// Checkout and the coupon check: turning the panels' many answer shapes into one result each.
#include <QJsonArray>
#include <QStringList>

#include "app/diag/diag_log.h"
#include "app/panel/airport_session.h"
#include "app/panel/v2board.h"

namespace {

// A key that kPlanPeriods does not list comes back unchanged, so the coupon message still names
// the period instead of leaving a gap.
QString periodLabel(const QString& key) {
    for (const PlanPeriod& period : kPlanPeriods) {
        if (key == QLatin1String(period.key)) return QString::fromUtf8(period.label);
    }
    return key;
}

bool isNumber(const QJsonValue& value, double n) {
    return value.isDouble() && value.toDouble() == n;
}

// The first member that holds a payment target, in the order panels are known to use.
QJsonValue paymentTarget(const QJsonObject& data) {
    for (const char* key : {"url", "data", "qr", "qrcode", "pay_url"}) {
        const QJsonValue value = data.value(QLatin1String(key));
        // Only null and missing members are passed over; an empty text ends the search.
        if (!value.isNull() && !value.isUndefined()) return value;
    }
    return QJsonValue(QJsonValue::Null);
}

}  // namespace

QString CheckoutResult::kindName(CheckoutKind kind) {
    switch (kind) {
        case CheckoutKind::paid:
            return QStringLiteral("paid");
        case CheckoutKind::url:
            return QStringLiteral("url");
        case CheckoutKind::scheme:
            return QStringLiteral("scheme");
        case CheckoutKind::qr:
            return QStringLiteral("qr");
        case CheckoutKind::unconfirmed:
            return QStringLiteral("unconfirmed");
        // Leaves the switch for the shared return below, which also covers a value outside the
        // enum.
        case CheckoutKind::failed:
            break;
    }
    return QStringLiteral("failed");
}

// Sums up "data" for the log. An object shows its member names, other values their type, and a
// text its length too: a 40-character link gives "data=text len=40 head=" and its first 12
// characters, while {"url": ...} gives "data=map(url) len=0".
QString CheckoutResult::tail(const QJsonObject& answer) {
    const QJsonValue data = answer.value(QLatin1String("data"));
    QString text = QStringLiteral("data=");
    if (data.isObject()) {
        text += QStringLiteral("map(") + data.toObject().keys().join(QLatin1Char(',')) +
                QLatin1Char(')');
    } else {
        text += v2board::typeName(data);
    }
    const QString value = data.isString() ? data.toString() : QString();
    text += QStringLiteral(" len=%1").arg(value.size());
    // A text of 12 characters or fewer is logged by its length alone, since the head would be the
    // whole of it.
    if (value.size() > 12) text += QStringLiteral(" head=") + value.left(12);
    return text;
}

// Tests run from the surest sign to the weakest: paid, then a payment target, then failure. The
// failure paths set only the message and leave kind at its default.
CheckoutResult CheckoutResult::fromJson(const std::optional<QJsonObject>& answer, int status) {
    CheckoutResult r;
    if (!answer) {
        // Without a JSON object the status picks the message: 404 reads as a network problem, 502
        // names the server error.
        r.message =
            status < 500
                ? QStringLiteral("网络不通,请稍后重试")
                : QStringLiteral("这个支付方式暂时用不了(服务器故障 %1),请换一个试试").arg(status);
        return r;
    }
    // A missing or unreadable type becomes -999, which keeps it apart from -1, the value that
    // means paid below.
    const qint64 type =
        AirportSession::numOrNull(answer->value(QLatin1String("type"))).value_or(-999);
    // Clamped before narrowing: 4294967295 cut to 32 bits would turn into -1 and count as paid,
    // whereas clamped it is 2147483647.
    r.panelType = int(std::clamp<qint64>(type, INT32_MIN, INT32_MAX));
    const QString message = v2board::textOf(answer->value(QLatin1String("message"))).trimmed();
    r.detail = tail(*answer);
    QJsonValue d = answer->value(QLatin1String("data"));
    // Type -1 means paid whatever "data" holds. This has to come before the target step, where the
    // number 1 would become the text "1" and pass for a QR payload.
    if ((d.isBool() && d.toBool()) || isNumber(d, 1) ||
        (d.isString() && d.toString() == QLatin1String("true")) || r.panelType == -1) {
        r.kind = CheckoutKind::paid;
        return r;
    }
    // Unwraps one level only. A list or a further object inside has no text, so it ends as a
    // failure.
    if (d.isObject()) d = paymentTarget(d.toObject());
    const QString t = v2board::textOf(d).trimmed();
    // false and 0 turn into the non-empty texts "false" and "0", so they are excluded by type;
    // otherwise a refusal would be shown as a QR code.
    if (!t.isEmpty() && !d.isBool() && !isNumber(d, 0)) {
        // Web links are tested first because they contain "://" as well and would otherwise be
        // taken for app schemes.
        if (t.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
            t.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
            r.kind = CheckoutKind::url;
            r.url = t;
        } else if (t.contains(QLatin1String("://"))) {
            r.kind = CheckoutKind::scheme;
            r.url = t;
        } else {
            r.kind = CheckoutKind::qr;  // the QR payload itself is not kept
        }
        return r;
    }
    // Reached only without a target, so a link sent with status 500 still counts. From 500 up the
    // server error replaces the panel's own message.
    if (status > 499) {
        r.message =
            QStringLiteral("这个支付方式暂时故障了(服务器错误 %1),请换一个支付方式").arg(status);
    } else if (!message.isEmpty()) {
        r.message = message;
    } else {
        r.message = QStringLiteral("这个支付方式没能创建支付,请换一个试试");
    }
    return r;
}

// The arguments are taken by value so that they live in the coroutine while the request is
// pending. The V2Board object must outlive the task, because its members are used after the wait.
QCoro::Task<CheckoutResult> V2Board::checkout(QString tradeNo, QString method) {
    Fields fields{{QStringLiteral("trade_no"), tradeNo}, {QStringLiteral("method"), method}};
    Posted posted = co_await postRaw(QStringLiteral("/api/v1/user/order/checkout"), fields, true);
    CheckoutResult r = CheckoutResult::fromJson(posted.json, posted.status);
    // Overrides whatever fromJson() concluded: its message would report a failure that nobody
    // knows to have happened.
    if (posted.unconfirmed) {
        r.kind = CheckoutKind::unconfirmed;
        r.message.clear();
    }
    const QString keys =
        posted.json ? posted.json->keys().join(QLatin1Char(',')) : QStringLiteral("(不是JSON)");
    QString line = QStringLiteral("支付: HTTP=%1 渠道=%2 type=%3 判定=%4 字段=[%5] ")
                       .arg(posted.status)
                       .arg(method)
                       .arg(r.panelType)
                       .arg(CheckoutResult::kindName(r.kind), keys) +
                   r.detail;
    const QString message =
        posted.json ? v2board::textOf(posted.json->value(QLatin1String("message"))).trimmed()
                    : QString();
    if (!message.isEmpty()) line += QStringLiteral(" 后台说=") + message;
    if (!posted.json) line += QStringLiteral(" 正文头=") + head60(posted.body);
    DiagLog::add(line);
    // The order's status may change from here on: a paid one at once, the others wherever the
    // payment is made.
    const bool handedOver = r.kind == CheckoutKind::url || r.kind == CheckoutKind::scheme ||
                            r.kind == CheckoutKind::unconfirmed;
    if (handedOver) paymentsHandedOver.insert(tradeNo);
    // A paid order clears the cache too, but is not recorded as handed over.
    if (handedOver || r.kind == CheckoutKind::paid) clearOrderCache();
    co_return r;
}

// Returns whether the coupon can be used, and the text to show: the discount or the reason against
// it. The request carries only the code and the plan, so the limit on periods is checked here
// against the reply.
QCoro::Task<std::pair<bool, QString>> V2Board::checkCoupon(QString code, qint64 planId,
                                                           QString period) {
    Fields fields{{QStringLiteral("code"), code},
                  {QStringLiteral("plan_id"), QString::number(planId)}};
    Posted posted = co_await postRaw(QStringLiteral("/api/v1/user/coupon/check"), fields);
    const QJsonValue data =
        posted.json ? posted.json->value(QLatin1String("data")) : QJsonValue(QJsonValue::Null);
    QString message = posted.json
                          ? v2board::textOf(posted.json->value(QLatin1String("message"))).trimmed()
                          : QString();
    // With no JSON, data is null and the coupon is refused; a text or a list is refused as well.
    bool usable = (data.isBool() && data.toBool()) || isNumber(data, 1) || data.isObject();
    const QJsonValue limits = data.toObject().value(QLatin1String("limit_period"));
    // The limit applies only when a period was chosen and the list has entries; otherwise the
    // panel's verdict stands.
    if (usable && data.isObject() && !period.isEmpty() && limits.isArray() &&
        !limits.toArray().isEmpty()) {
        QStringList allowed;
        for (const QJsonValue& limit : limits.toArray()) {
            const QString key = v2board::textOf(limit);
            // Repeated periods are dropped so that each label appears once, in the panel's order.
            if (!allowed.contains(key)) allowed << key;
        }
        // A coupon limited to year_price and checked with month_price becomes unusable, and the
        // message names 年付 as allowed and 月付 as chosen, replacing the panel's text.
        if (!allowed.contains(period)) {
            QStringList labels;
            for (const QString& key : allowed) labels << periodLabel(key);
            usable = false;
            message = QStringLiteral("这个优惠码只能用于") + labels.join(QStringLiteral("、")) +
                      QStringLiteral(",当前选的是") + periodLabel(period);
        }
    }
    QString line = QStringLiteral("优惠码: HTTP=%1 判定=").arg(posted.status) +
                   (usable ? QStringLiteral("可用") : QStringLiteral("不可用")) +
                   QStringLiteral(" 返回=") + v2board::typeName(data);
    if (!message.isEmpty()) line += QStringLiteral(" 原因=") + message;
    if (!posted.json) line += QStringLiteral(" 正文头=") + head60(posted.body);
    DiagLog::add(line);
    if (!usable) {
        co_return std::make_pair(false,
                                 message.isEmpty() ? QStringLiteral("这个优惠码用不了") : message);
    }
    co_return std::make_pair(true, couponText(data));
}

QString V2Board::couponText(const QJsonValue& data) {
    const QString fallback = QStringLiteral("优惠码可用,结算时自动减免");
    if (!data.isObject()) return fallback;
    const QJsonObject coupon = data.toObject();
    const QString name = v2board::textOf(coupon.value(QLatin1String("name")));
    const auto type = AirportSession::numOrNull(coupon.value(QLatin1String("type")));
    const auto value = AirportSession::numOrNull(coupon.value(QLatin1String("value")));
    const QString shown = name.isEmpty() ? QStringLiteral("优惠码") : name;
    // An absent type compares unequal to 1 and 2, so it needs no test of its own; the value does,
    // as it is dereferenced.
    if (type == 1 && value) return shown + QStringLiteral(":立减 ") + v2board::yuanText(*value);
    if (type == 2 && value) {
        // The value is the percentage taken off, while 折 counts the tenths left to pay: 20 gives
        // (100 - 20) / 10 = "8.0 折", and 15 gives "8.5 折".
        const double tenths = (100.0 - double(*value)) / 10.0;
        return shown + QLatin1Char(':') + QString::number(tenths, 'f', 1) + QStringLiteral(" 折");
    }
    return name.isEmpty() ? fallback : QStringLiteral("已使用优惠码:") + name;
}
