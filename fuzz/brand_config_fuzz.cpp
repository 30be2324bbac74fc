// The brand configuration as the asset or a remote copy holds it, plain or scrambled: read,
// merged over itself and turned into settings; a scrambled text reads back as it was written.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include "app/brand_config.h"
#include "fuzz_support.h"
#include "halvenor_brand_key.h"

namespace {

QString scramble(const QByteArray& plain) {
    static const QByteArray key(HALVENOR_BRAND_CONFIG_KEY);
    QByteArray bytes = plain;
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char(bytes[i] ^ key[i % key.size()]);
    return QLatin1String(BrandConfig::kScrambleMagic) + QString::fromLatin1(bytes.toBase64());
}

void settingsOf(const QJsonObject& raw) {
    const std::optional<BrandConfig> config = BrandConfig::fromJson(raw);
    if (!config) return;
    const int alive = config->aliveRefreshInterval();
    fuzz::require(alive >= 60 && alive <= 3600, "the refresh interval keeps its bounds");
    if (auto minute = config->subRefreshMinuteOfDay()) {
        fuzz::require(*minute >= 0 && *minute < 24 * 60, "the refresh time is a minute of the day");
    }
    config->themeColorValue();
    for (const QString& base : config->apiBaseUrls) {
        const QString again = BrandConfig::normalizeBase(base);
        fuzz::require(!again.endsWith(QLatin1Char('/')), "a normalised base has no final slash");
        // One API path comes off per pass: a base that names it twice keeps the first.
        if (again.trimmed().endsWith(QLatin1String("/api/v1"), Qt::CaseInsensitive)) continue;
        fuzz::require(BrandConfig::normalizeBase(again) == again,
                      "a normalised base stays as it is");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);
    BrandConfig::decode(text);
    const std::optional<QJsonObject> raw = BrandConfig::tryParseRaw(text);
    if (raw) {
        settingsOf(*raw);
        if (auto merged = BrandConfig::mergeWithBases(*raw, *raw)) settingsOf(*merged);
        settingsOf(BrandConfig::merge(*raw, *raw));
        for (const QJsonValue& value : *raw) {
            BrandConfig::parseUrls(value);
            BrandConfig::parsePlainUrls(value);
        }
    }
    if (!bytes.isEmpty() && text.toUtf8() == bytes) {
        fuzz::require(BrandConfig::decode(scramble(bytes)) == text,
                      "a scrambled text reads back as it was");
    }
    return 0;
}
