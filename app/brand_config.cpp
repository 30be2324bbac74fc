/*
 * Builds the brand configuration from the JSON asset in the bundle and, when that names
 * configuration addresses, from the first usable answer among them. Both texts go through the same
 * decoding and parsing. The remote object loses its non-https addresses, is merged over the
 * asset's, and only then becomes a BrandConfig. A remote step that fails leaves the local
 * configuration in force, and an unusable asset gives way to fallback().
 */
#include "app/brand_config.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

#include "app/async/async.h"
#include "app/diag/diag_log.h"
#include "app/net/net_client.h"
#include "app/util/text_codec.h"
#include "engine/asset_bundle.h"
#include "halvenor_brand_key.h"

namespace {

// A value's text form: texts as they are, numbers in decimal, booleans as words.
std::optional<QString> textOf(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::String:
            return value.toString();
        case QJsonValue::Double: {
            double d = value.toDouble();
            // Whole numbers print without a fraction or exponent, so 60.0 becomes "60", which the
            // integer parse of aliveRefreshSeconds accepts.
            if (d == static_cast<double>(static_cast<qint64>(d)) && std::abs(d) < 9.0e15) {
                return QString::number(static_cast<qint64>(d));
            }
            // Seventeen significant digits are enough to tell any two doubles apart.
            return QString::number(d, 'g', 17);
        }
        case QJsonValue::Bool:
            return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        default:
            return std::nullopt;  // null and absent take the built-in value
    }
}

// The fallback stands in for an absent key, null, an array or an object. An empty text counts as
// given and replaces the fallback.
QString textField(const QJsonObject& json, const char* key, const QString& fallback, bool trim) {
    auto text = textOf(json.value(QLatin1String(key)));
    if (!text) return fallback;
    return trim ? text->trimmed() : *text;
}

// Takes one text or an array of texts. Items of other types are skipped, blank ones dropped, and
// any other value gives an empty list.
QStringList urlList(const QJsonValue& value, bool normalise) {
    QStringList items;
    if (value.isString()) {
        items << value.toString();
    } else if (value.isArray()) {
        for (const QJsonValue& item : value.toArray()) {
            if (item.isString()) items << item.toString();
        }
    }
    QStringList out;
    for (const QString& item : items) {
        QString cleaned = normalise ? BrandConfig::normalizeBase(item) : item.trimmed();
        if (!cleaned.isEmpty()) out << cleaned;
    }
    return out;
}

// Absent and null read as an empty object, so each field inside takes its default; any other
// non-object marks the whole configuration as broken. The flag is only ever set here, so one flag
// can serve several calls.
std::optional<QJsonObject> objectOrAbsent(const QJsonObject& json, const char* key, bool& broken) {
    QJsonValue value = json.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) return QJsonObject();
    if (!value.isObject()) {
        broken = true;
        return std::nullopt;
    }
    return value.toObject();
}

bool isHttpsAddress(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() &&
           url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
           !url.host().isEmpty();
}

// A single address or a list of them, as the reading rules take them; nothing (and an explicit
// null) names no address.
bool onlyHttps(const QJsonValue& value, bool list, bool normalise) {
    if (value.isUndefined() || value.isNull()) return true;
    QStringList addresses;
    // Lists go through the same reader as the parser, so exactly the entries it would use are
    // checked. One bad entry fails the whole list, while an empty list passes.
    if (list) {
        addresses = urlList(value, normalise);
    } else if (auto text = textOf(value)) {
        if (!text->trimmed().isEmpty()) addresses << text->trimmed();
    }
    return std::all_of(addresses.begin(), addresses.end(), isHttpsAddress);
}

void refuseKey(const QString& key) {
    DiagLog::add(QStringLiteral("品牌配置: 远程配置的 ") + key +
                 QStringLiteral(" 里有不是 https 的地址,这一项不用,沿用本地的"));
}

}  // namespace

std::optional<BrandConfig> BrandConfig::fromJson(const QJsonObject& json) {
    bool broken = false;
    auto airport = objectOrAbsent(json, "airport", broken);
    auto update = objectOrAbsent(json, "update", broken);
    // Also protects the dereferences below: airport and update are empty only when broken was set.
    if (broken) return std::nullopt;
    // The defaults of a fresh object serve as the fallback for each text field.
    BrandConfig c;
    c.appName = textField(json, "appName", c.appName, false);
    c.themeColor = textField(json, "themeColor", c.themeColor, false);
    c.logoUrl = textField(json, "logoUrl", c.logoUrl, false);
    c.airportName = textField(*airport, "name", c.airportName, false);
    // Address lists have no fallback: an absent key yields an empty list.
    c.apiBaseUrls = parseUrls(airport->value(QLatin1String("apiBaseUrl")));
    c.configUrls = parsePlainUrls(json.value(QLatin1String("configUrl")));
    c.crispId = textField(json, "crispId", c.crispId, true);
    c.crispGreetBase = textField(json, "crispGreetBase", c.crispGreetBase, true);
    c.updateVersion = textField(*update, "version", c.updateVersion, true);
    c.updateNote = textField(*update, "note", c.updateNote, true);
    c.websiteUrls = parsePlainUrls(json.value(QLatin1String("websiteUrl")));
    c.speedTestUrls = parsePlainUrls(json.value(QLatin1String("speedTestUrl")));
    c.speedTestMode = textField(json, "speedTestMode", c.speedTestMode, true);
    c.subRefreshAt = textField(json, "subRefreshAt", c.subRefreshAt, true);
    if (auto alive = textOf(json.value(QLatin1String("aliveRefreshSeconds")))) {
        bool ok = false;
        // Text that is not a whole number keeps the default. The range is not checked here but in
        // aliveRefreshInterval().
        int seconds = alive->trimmed().toInt(&ok, 10);
        if (ok) c.aliveRefreshSeconds = seconds;
    }
    return c;
}

// Works on a copy and removes a refused key entirely instead of blanking it, so that the later
// merge finds nothing to override and the asset's value stays.
QJsonObject BrandConfig::keepHttpsAddresses(const QJsonObject& remote) {
    QJsonObject kept = remote;
    struct Key {
        const char* name;
        bool list;
    };
    static const Key keys[] = {{"logoUrl", false},
                               {"crispGreetBase", false},
                               {"configUrl", true},
                               {"websiteUrl", true},
                               {"speedTestUrl", true}};
    for (const Key& key : keys) {
        const QString name = QLatin1String(key.name);
        if (onlyHttps(remote.value(name), key.list, false)) continue;
        refuseKey(name);
        kept.remove(name);
    }
    const QJsonValue airport = remote.value(QLatin1String("airport"));
    // An airport that is not an object passes through untouched; the merge or fromJson() then
    // refuses the result and load() keeps the local configuration.
    if (airport.isObject() &&
        !onlyHttps(airport.toObject().value(QLatin1String("apiBaseUrl")), true, true)) {
        refuseKey(QStringLiteral("airport → apiBaseUrl"));
        // Only the address list goes; other airport fields, such as the name, still take effect.
        QJsonObject rest = airport.toObject();
        rest.remove(QLatin1String("apiBaseUrl"));
        kept.insert(QLatin1String("airport"), rest);
    }
    return kept;
}

QStringList BrandConfig::parseUrls(const QJsonValue& value) {
    return urlList(value, true);
}

QStringList BrandConfig::parsePlainUrls(const QJsonValue& value) {
    return urlList(value, false);
}

QString BrandConfig::normalizeBase(const QString& base) {
    QString s = base.trimmed();
    while (s.endsWith(QLatin1Char('/'))) s.chop(1);
    // Slashes are cut before this test so that they cannot hide the suffix, and again after it:
    // "host//api/v1/" becomes "host". The 7 is the length of "/api/v1".
    if (s.endsWith(QLatin1String("/api/v1"), Qt::CaseInsensitive)) s.chop(7);
    while (s.endsWith(QLatin1Char('/'))) s.chop(1);
    return s;
}

int BrandConfig::aliveRefreshInterval() const {
    // Clamped on reading, so a configured 10 gives 60 and 7200 gives 3600, while the field keeps
    // the raw number.
    return std::clamp(aliveRefreshSeconds, 60, 3600);
}

std::optional<int> BrandConfig::subRefreshMinuteOfDay() const {
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,2})\\s*:\\s*(\\d{1,2})$"));
    // A full-width colon counts as a plain one, so "8：05" gives 8 * 60 + 5 = 485. The largest
    // result is 1439, for 23:59; "24:00" gives nothing.
    QString text =
        QString(subRefreshAt).replace(QStringLiteral("："), QStringLiteral(":")).trimmed();
    if (text.isEmpty()) return std::nullopt;
    auto match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    int hour = match.captured(1).toInt();
    int minute = match.captured(2).toInt();
    if (hour > 23 || minute >= 60) return std::nullopt;
    return hour * 60 + minute;
}

quint32 BrandConfig::themeColorValue() const {
    QString hex = QString(themeColor).remove(QLatin1Char('#')).trimmed();
    bool ok = false;
    quint64 value = hex.toULongLong(&ok, 16);
    // Text that is no hex number, or needs more than 32 bits, takes the built-in colour.
    if (!ok || hex.isEmpty() || value > 0xFFFFFFFFull) return 0xFFFF7A4Du;
    // More than six digits carry their own alpha in the top byte, so "#80FF7A4D" is used as it is;
    // "#FF7A4D" has none and is made opaque, 0xFFFF7A4D.
    if (hex.size() > 6) return static_cast<quint32>(value);
    return static_cast<quint32>(value) | 0xFF000000u;
}

// Accepts plain JSON, or base64 of bytes XORed with the brand key, with or without the leading
// magic. Whatever cannot be decoded comes back trimmed but otherwise unchanged, which leaves the
// verdict to the JSON parser in tryParseRaw().
QString BrandConfig::decode(const QString& text) {
    QString trimmed = text.trimmed();
    if (trimmed.startsWith(QLatin1Char('{'))) return trimmed;
    QString base64 = trimmed.startsWith(QLatin1String(kScrambleMagic))
                         ? trimmed.mid(int(strlen(kScrambleMagic))).trimmed()
                         : trimmed;
    // Aborting on errors makes a stray character fail the decoding instead of being skipped, which
    // would shift the bytes after it against the key.
    auto bytes =
        QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes) return trimmed;
    static const QByteArray key(HALVENOR_BRAND_CONFIG_KEY);
    static_assert(sizeof(HALVENOR_BRAND_CONFIG_KEY) - 1 == 26, "the brand key has 26 characters");
    QByteArray plain = *bytes;
    // The key repeats: with 26 characters, byte 26 meets key[0] again.
    for (qsizetype i = 0; i < plain.size(); ++i) plain[i] = char(plain[i] ^ key[i % key.size()]);
    auto text16 = strictUtf8(plain);
    return text16 ? *text16 : trimmed;
}

std::optional<QJsonObject> BrandConfig::tryParseRaw(const QString& text) {
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(decode(text).toUtf8(), &error);
    // Valid JSON with an array at the top is refused too, since the callers merge by key.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

std::optional<QJsonObject> BrandConfig::localRaw(const engine::AssetBundle& assets) {
    auto bytes = assets.Read(kAssetName);
    if (!bytes) return std::nullopt;
    auto text = strictUtf8(QByteArray(reinterpret_cast<const char*>(bytes->data()),
                                      static_cast<qsizetype>(bytes->size())));
    if (!text) return std::nullopt;
    return tryParseRaw(*text);
}

// Recurses only where both sides hold an object; otherwise the value from over wins, arrays as a
// whole and null included. For example, {a:{x:1,y:2}} with {a:{y:3}} over it gives {a:{x:1,y:3}}.
QJsonObject BrandConfig::merge(const QJsonObject& base, const QJsonObject& over) {
    QJsonObject merged = base;
    for (auto it = over.begin(); it != over.end(); ++it) {
        QJsonValue old = merged.value(it.key());
        if (old.isObject() && it.value().isObject()) {
            merged.insert(it.key(), merge(old.toObject(), it.value().toObject()));
        } else {
            merged.insert(it.key(), it.value());
        }
    }
    return merged;
}

// A plain merge would replace the asset's API bases with the remote ones. Here they are joined,
// the asset's first and without repeats: [a, b] with [b, c] gives [a, b, c].
std::optional<QJsonObject> BrandConfig::mergeWithBases(const QJsonObject& asset,
                                                       const QJsonObject& remote) {
    QJsonObject merged = merge(asset, remote);
    auto basesOf = [](const QJsonObject& json) {
        return parseUrls(
            json.value(QLatin1String("airport")).toObject().value(QLatin1String("apiBaseUrl")));
    };
    QStringList bases = basesOf(asset);
    // Without local bases there is nothing to join, and merged already holds the remote list.
    if (bases.isEmpty()) return merged;
    for (const QString& base : basesOf(remote)) {
        if (!bases.contains(base)) bases << base;
    }
    // A remote null has overwritten the asset's airport by now; it reads as an empty object and
    // still receives the joined bases. Any other non-object refuses the merge.
    QJsonValue airportValue = merged.value(QLatin1String("airport"));
    if (!airportValue.isUndefined() && !airportValue.isNull() && !airportValue.isObject())
        return std::nullopt;
    QJsonObject airport = airportValue.toObject();
    airport.insert(QLatin1String("apiBaseUrl"), QJsonArray::fromStringList(bases));
    merged.insert(QLatin1String("airport"), airport);
    return merged;
}

// The address is taken by value so that it lives in the coroutine's frame, independent of the
// caller's list.
QCoro::Task<std::optional<QJsonObject>> BrandConfig::fetchOne(QString address) {
    auto client = net_client::makeIoClient(kFetchConnectMs);
    auto result = co_await withTimeout(
        net_client::httpOnce(*client, address, QStringLiteral("GET"), {}, std::nullopt),
        kFetchCapMs);
    // An empty result means the cap passed; an answer counts only with status 200 and valid UTF-8.
    if (!result || !result->answer || result->answer->status != 200 || !result->answer->validUtf8) {
        co_return std::nullopt;
    }
    co_return tryParseRaw(result->answer->body);
}

QCoro::Task<std::optional<QJsonObject>> BrandConfig::fetchFastestRaw(QStringList addresses) {
    std::vector<QCoro::Task<std::optional<QJsonObject>>> fetches;
    // Each call already starts its fetch, so all of them are under way before the first is
    // awaited.
    for (const QString& address : addresses) fetches.push_back(fetchOne(address));
    auto first = co_await withTimeout(
        firstOf<std::optional<QJsonObject>>(
            std::move(fetches), [](const std::optional<QJsonObject>& v) { return v.has_value(); }),
        kRaceCapMs);
    // The outer level is empty when the cap passed, the inner one when every fetch ended without
    // an object. Past this line the filter guarantees that **first holds one.
    if (!first || !*first) co_return std::nullopt;
    co_return **first;
}

// The assets reference is used only before the first co_await; a coroutine does not keep what a
// reference parameter points to alive.
QCoro::Task<BrandConfig> BrandConfig::load(const engine::AssetBundle& assets) {
    auto asset = localRaw(assets);
    BrandConfig config = asset ? fromJson(*asset).value_or(fallback()) : fallback();
    if (config.configUrls.isEmpty()) co_return config;
    // Only the local addresses are asked; a configUrl in the answer is not followed during this
    // load.
    auto remote = co_await fetchFastestRaw(config.configUrls);
    if (!remote) co_return config;
    // Addresses are filtered before the merge; afterwards a refused remote value would already
    // have displaced the local one.
    auto merged = mergeWithBases(asset.value_or(QJsonObject()), keepHttpsAddresses(*remote));
    if (!merged) co_return config;
    // A remote part of the wrong type, such as a text for update, makes the parse fail, and the
    // local configuration stands.
    co_return fromJson(*merged).value_or(config);
}

// Never suspends, so the result is ready when the call returns; it is a task to fit the same
// loader type as load().
QCoro::Task<BrandConfig> BrandConfig::loadLocal(const engine::AssetBundle& assets) {
    auto asset = localRaw(assets);
    co_return asset ? fromJson(*asset).value_or(fallback()) : fallback();
}
