#pragma once

#include <QCoro/QCoroTask>

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

namespace engine {
class AssetBundle;
}

// The white-label configuration: built once at start from the asset "assets/brand_config.json"
// (plain JSON or scrambled), overridden key by key by the first remote copy that answers, and
// never changed during a run.
struct BrandConfig {
    QString appName = QStringLiteral("澜汐");
    QString themeColor = QStringLiteral("#FF7A4D");
    QString logoUrl;
    QString airportName;
    QStringList apiBaseUrls;
    QStringList configUrls;
    QString crispId;
    QString crispGreetBase;
    QString updateVersion;
    QString updateNote;
    QStringList websiteUrls;
    QStringList speedTestUrls;
    QString speedTestMode;
    QString subRefreshAt = QStringLiteral("04:00");
    int aliveRefreshSeconds = 300;

    static constexpr const char* kAssetName = "assets/brand_config.json";
    static constexpr const char* kScrambleMagic = "QVCFG1.";
    static constexpr int64_t kRaceCapMs = 5000;
    static constexpr int64_t kFetchCapMs = 5000;
    static constexpr int64_t kFetchConnectMs = 3000;

    static BrandConfig fallback() { return {}; }

    static QCoro::Task<BrandConfig> load(const engine::AssetBundle& assets);
    static QCoro::Task<BrandConfig> loadLocal(const engine::AssetBundle& assets);
    // Nothing when "airport" or "update" is present but not an object.
    static std::optional<BrandConfig> fromJson(const QJsonObject& json);

    static QJsonObject merge(const QJsonObject& base, const QJsonObject& over);
    static std::optional<QJsonObject> mergeWithBases(const QJsonObject& asset,
                                                     const QJsonObject& remote);
    static std::optional<QJsonObject> localRaw(const engine::AssetBundle& assets);
    static std::optional<QJsonObject> tryParseRaw(const QString& text);
    static QString decode(const QString& text);
    static QCoro::Task<std::optional<QJsonObject>> fetchOne(QString address);
    static QCoro::Task<std::optional<QJsonObject>> fetchFastestRaw(QStringList addresses);

    // A remote copy's addresses count only over https: each key that holds an address (the panel
    // bases, the chat's greeting base, the logo, the website, the latency test's targets, the
    // sources) is dropped, with a log line, when any address in it is not https. The asset's own
    // keys are not held to this.
    static QJsonObject keepHttpsAddresses(const QJsonObject& remote);

    static QStringList parseUrls(const QJsonValue& value);
    static QStringList parsePlainUrls(const QJsonValue& value);
    static QString normalizeBase(const QString& base);

    bool airportMode() const { return !apiBaseUrls.isEmpty(); }
    // Seconds, within 60..3600.
    int aliveRefreshInterval() const;
    std::optional<int> subRefreshMinuteOfDay() const;
    // ARGB.
    quint32 themeColorValue() const;
};
