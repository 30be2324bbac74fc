/*
 * Tests how the brand configuration is read, merged, unscrambled and loaded. The first tests feed
 * JSON or text straight to the static functions. The load tests write an asset into a temporary
 * folder, serve remote copies from local HTTP fixtures and check which values win. Two times run
 * side by side there: HTTP traffic goes in real time while the event loop turns, but the
 * five-second cap follows the fake clock and strikes only when a test advances it.
 */
#include <gmock/gmock.h>

#include "support/await_task.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <fstream>

#include "app/brand_config.h"
#include "app/diag/diag_log.h"
#include "engine/asset_bundle.h"
#include "fixtures/http_fixture.h"
#include "halvenor_brand_key.h"
#include "support/event_wait.h"
#include "support/fake_clock.h"
#include "support/scoped_prefs.h"
#include "support/temp_dir.h"

// Under AddressSanitizer, freed memory is filled: Qt's own code is not instrumented, so a network
// reply freed while Qt still runs it would otherwise pass unnoticed in quarantine.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    // The sanitizer's runtime looks this function up by name at start-up, hence the C linkage and
    // the default visibility. The fill covers up to the first 65536 bytes of a freed block.
    return "max_free_fill_size=65536:free_fill_byte=190";
}

namespace {

QJsonObject object(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

// Builds the scrambled form that the decoder must undo: XOR with the key, repeated as often as
// needed, then Base64. XOR is its own inverse, so the same key restores the text. The key must not
// be empty, as its size is the divisor of the index.
QString scramble(const QByteArray& plain, const QByteArray& key = HALVENOR_BRAND_CONFIG_KEY) {
    QByteArray bytes = plain;
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char(bytes[i] ^ key[i % key.size()]);
    return QString::fromLatin1(bytes.toBase64());
}

TEST(BrandConfig, ReadsFieldsByItsRules) {
    auto c = BrandConfig::fromJson(object(R"({
        "appName": " Brand ", "themeColor": "#3366CC", "crispId": " abc ",
        "airport": {"name": " Panel ", "apiBaseUrl": "https://panel.example.org/API/v1/"},
        "configUrl": ["https://a.example/c.json", 5, "  ", "https://b.example/c.json"],
        "websiteUrl": "https://site.example", "aliveRefreshSeconds": "300.5",
        "update": {"version": " 2.0 "}, "subRefreshAt": null, "unknown": 1})"));
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->appName, " Brand ") << "the display name is taken untrimmed";
    EXPECT_EQ(c->airportName, " Panel ");
    EXPECT_EQ(c->crispId, "abc");
    // A base is cut down to its root: the trailing slash and the API path go, whatever the path's
    // case.
    EXPECT_EQ(c->apiBaseUrls, QStringList{"https://panel.example.org"});
    EXPECT_TRUE(c->airportMode());
    EXPECT_EQ(c->configUrls, (QStringList{"https://a.example/c.json", "https://b.example/c.json"}));
    EXPECT_EQ(c->websiteUrls, QStringList{"https://site.example"});
    // A number may come as text, and its fraction is dropped: "300.5" gives 300.
    EXPECT_EQ(c->aliveRefreshSeconds, 300);
    EXPECT_EQ(c->updateVersion, "2.0");
    EXPECT_EQ(c->subRefreshAt, "04:00") << "null takes the built-in value";
    EXPECT_EQ(c->themeColorValue(), 0xFF3366CCu);

    auto list = BrandConfig::fromJson(object(
        R"({"airport": {"apiBaseUrl": ["https://a.example", 5, "  ", "https://b.example//"]}})"));
    EXPECT_EQ(list->apiBaseUrls, (QStringList{"https://a.example", "https://b.example"}));
    // A section of the wrong type makes the whole configuration unusable, whereas a bad entry
    // inside a list is only skipped.
    EXPECT_FALSE(BrandConfig::fromJson(object(R"({"airport": "x"})")).has_value());
    EXPECT_FALSE(BrandConfig::fromJson(object(R"({"update": [1]})")).has_value());
    EXPECT_FALSE(BrandConfig::fromJson(object("{}"))->airportMode());
}

TEST(BrandConfig, DerivedValues) {
    BrandConfig c;
    struct Refresh {
        const char* at;
        std::optional<int> minute;
    };
    // The result counts minutes from midnight: 4 * 60 + 5 = 245 and 23 * 60 + 59 = 1439. A
    // full-width colon and spaces around the parts are accepted; an hour of 24 or a minute of 60
    // is not.
    for (const Refresh& r : std::vector<Refresh>{{"4：05", 245},
                                                 {" 23 : 59 ", 1439},
                                                 {"24:00", std::nullopt},
                                                 {"4:60", std::nullopt},
                                                 {"", std::nullopt},
                                                 {"4.05", std::nullopt}}) {
        c.subRefreshAt = QString::fromUtf8(r.at);
        EXPECT_EQ(c.subRefreshMinuteOfDay(), r.minute) << r.at;
    }
    // The interval is held between 60 and 3600 seconds: 20 is raised, 7200 is lowered and 300
    // passes unchanged.
    for (auto [seconds, interval] :
         std::vector<std::pair<int, int>>{{20, 60}, {7200, 3600}, {300, 300}}) {
        c.aliveRefreshSeconds = seconds;
        EXPECT_EQ(c.aliveRefreshInterval(), interval);
    }
    EXPECT_EQ(
        BrandConfig::fromJson(object(R"({"aliveRefreshSeconds": "soon"})"))->aliveRefreshSeconds,
        300);
    struct Colour {
        const char* text;
        quint32 argb;
    };
    // Six digits get a full alpha of FF, while eight carry their own. Three digits are not widened
    // as in CSS: "#FFF" is read as the number 0xFFF, which gives 0xFF000FFF. Text that is no
    // colour falls back to the built-in one.
    for (const Colour& k : std::vector<Colour>{{"#3366CC", 0xFF3366CC},
                                               {"#803366CC", 0x803366CC},
                                               {"blue", 0xFFFF7A4D},
                                               {"#FFF", 0xFF000FFF},
                                               {"", 0xFFFF7A4D}}) {
        c.themeColor = k.text;
        EXPECT_EQ(c.themeColorValue(), k.argb) << k.text;
    }
}

TEST(BrandConfig, MergesRemoteOverAssetKeepingTheAssetsBasesFirst) {
    auto merged = BrandConfig::mergeWithBases(
        object(
            R"({"airport": {"apiBaseUrl": ["https://a", "https://b"]}, "update": {"version": "1"}})"),
        object(
            R"({"airport": {"apiBaseUrl": ["https://b/", "https://c", "https://a"]}, "update": {"note": "n"}})"));
    ASSERT_TRUE(merged.has_value());
    auto c = BrandConfig::fromJson(*merged);
    EXPECT_EQ(c->apiBaseUrls, (QStringList{"https://a", "https://b", "https://c"}));
    // Sections are merged key by key: the version comes from the asset and the note from the
    // remote copy, so neither side's section wipes out the other's.
    EXPECT_EQ(c->updateVersion, "1");
    EXPECT_EQ(c->updateNote, "n");

    auto remoteOnly = BrandConfig::mergeWithBases(
        object("{}"), object(R"({"airport": {"apiBaseUrl": "https://c"}})"));
    EXPECT_EQ(BrandConfig::fromJson(*remoteOnly)->apiBaseUrls, QStringList{"https://c"});
    // A remote section of the wrong type gives no merged result at all, rather than the asset's
    // values under a half-applied copy.
    EXPECT_FALSE(BrandConfig::mergeWithBases(object(R"({"airport": {"apiBaseUrl": "https://a"}})"),
                                             object(R"({"airport": 7})"))
                     .has_value());
    EXPECT_EQ(BrandConfig::merge(object(R"({"appName": "x"})"), object(R"({"appName": null})")),
              object(R"({"appName": null})"))
        << "an explicit null replaces the value";
}

TEST(BrandConfig, DecodesPlainAndScrambledText) {
    const QByteArray json = R"({"appName":"加速"})";
    EXPECT_EQ(BrandConfig::tryParseRaw("  " + json + "\n")->value("appName"), "加速");
    EXPECT_EQ(BrandConfig::tryParseRaw(QString(BrandConfig::kScrambleMagic) + " " + scramble(json))
                  ->value("appName"),
              "加速");
    EXPECT_EQ(BrandConfig::tryParseRaw(scramble(json))->value("appName"), "加速")
        << "without the magic";
    // Unscrambling with the wrong key still yields bytes, but they are no JSON object, and that is
    // what rejects the text.
    EXPECT_FALSE(
        BrandConfig::tryParseRaw(scramble(json, "ABCDEFGHIJKLMNOPQRSTUVWXYZ")).has_value());
    // Valid JSON is not enough: the top level must be an object.
    EXPECT_FALSE(BrandConfig::tryParseRaw("[1,2]").has_value());
    EXPECT_FALSE(BrandConfig::tryParseRaw("QVCFG1.!!!").has_value());
    EXPECT_EQ(BrandConfig::decode(" QVCFG1. "), "") << "the magic with an empty body";
    EXPECT_EQ(BrandConfig::decode("QVCFG1.!!!"), "QVCFG1.!!!") << "a failure gives the input";
}

class BrandLoadTest : public testing::Test {
  protected:
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // a load reads it.
    void writeAsset(const QByteArray& text) {
        std::filesystem::create_directories(dir.path() / "assets");
        std::ofstream(dir.path() / "assets" / "brand_config.json", std::ios::binary)
            << text.toStdString();
    }
    // Runs a whole load by turning the real event loop. The fake clock stands still meanwhile, so
    // the cap cannot end the load, and the result comes from the sources themselves. If no answer
    // comes within 10 real seconds the expectation fails, and the fallback keeps the caller from
    // reading an empty optional.
    BrandConfig load() {
        std::optional<BrandConfig> out;
        keep(BrandConfig::load(assets), &out);
        EXPECT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, 10000));
        return out.value_or(BrandConfig::fallback());
    }

    FakeClock clock;
    ScopedFakeClock installed{clock};
    // The bundle is built from this folder's path, so the folder has to be declared first.
    TempDir dir;
    engine::DirectoryAssetBundle assets{dir.path()};
};

TEST_F(BrandLoadTest, FallsBackToTheBuiltInConfiguration) {
    EXPECT_EQ(load().appName, "澜汐") << "no asset";
    writeAsset("not json");
    EXPECT_EQ(load().appName, "澜汐");
    // The name is valid here, yet it is not used: one broken section discards the entire asset.
    writeAsset(R"({"airport": "broken", "appName": "X"})");
    EXPECT_EQ(load().appName, "澜汐");
    // An asset may be scrambled too, and is recognised here without the magic in front.
    writeAsset(scramble(R"({"appName": "Scrambled"})").toLatin1());
    EXPECT_EQ(load().appName, "Scrambled");
}

TEST_F(BrandLoadTest, TheFirstUsableRemoteCopyWinsTheRace) {
    HttpFixture missing, slow;
    FixtureResponse notFound;
    notFound.status = 404;
    // The error reply carries a well-formed configuration, so a loader that ignored the status
    // would show itself by this name.
    notFound.body = R"({"appName": "from 404"})";
    missing.respond(notFound);
    FixtureResponse later;
    later.body = R"({"appName": "Remote", "airport": {"apiBaseUrl": "https://c.example"}})";
    // The good copy arrives well after the 404, which proves that a failed source does not end the
    // race.
    later.delayMs = 200;
    slow.respond(later);
    writeAsset(QString(R"({"appName": "Asset", "airport": {"apiBaseUrl": "https://a.example"},
                          "configUrl": ["%1/c", "%2/c"]})")
                   .arg(missing.baseUrl(), slow.baseUrl())
                   .toUtf8());
    BrandConfig c = load();
    EXPECT_EQ(c.appName, "Remote");
    // Winning the race replaces the name, but the asset's base stays in front and the remote one
    // is added behind it.
    EXPECT_EQ(c.apiBaseUrls, (QStringList{"https://a.example", "https://c.example"}));
}

TEST_F(BrandLoadTest, SilentSourcesGiveTheAssetConfigurationAfterFiveSeconds) {
    HttpFixture silent;
    FixtureResponse hang;
    hang.fault = FixtureResponse::Fault::hang;
    silent.respond(hang);
    writeAsset(
        QString(R"({"appName": "Asset", "configUrl": "%1/c"})").arg(silent.baseUrl()).toUtf8());
    std::optional<BrandConfig> out;
    keep(BrandConfig::load(assets), &out);
    // The request must have reached the server before the clock moves; otherwise the test would
    // not show that a started fetch is cut off.
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent.requests().size() == 1; }, kEventWaitMs));
    clock.advance(4999);
    // Real time for the loop to deliver an answer given too early. Without it the next check could
    // pass just because nothing had been processed yet.
    QTest::qWait(20);
    EXPECT_FALSE(out.has_value());
    clock.advance(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, kEventWaitMs));
    EXPECT_EQ(out->appName, "Asset");
}

// A remote copy's addresses count only over https: a key that names any other address is not
// taken (the asset's value stays) and the log says which; its other keys still win. The asset's own
// addresses keep their rules.
TEST_F(BrandLoadTest, ARemoteCopysAddressesAreTakenOnlyOverHttps) {
    ScopedPrefs prefs;
    HttpFixture source;
    FixtureResponse remote;
    // Two of the lists mix an https address with an http one. A single bad address refuses the
    // whole key, so the good address beside it is not taken either.
    remote.body = R"({"appName": "Remote", "crispId": "remote-chat",
        "airport": {"name": "Remote panel",
                    "apiBaseUrl": ["https://c.example", "http://127.0.0.1:9/evil-panel"]},
        "crispGreetBase": "http://127.0.0.1:9/steal", "logoUrl": "http://logo.example/l.png",
        "websiteUrl": ["https://w.example", "http://w2.example"],
        "speedTestUrl": "https://s.example/generate_204"})";
    source.respond(remote);
    writeAsset(QString(R"({"appName": "Asset", "airport": {"apiBaseUrl": "http://a.example"},
                          "crispGreetBase": "http://greet.example", "websiteUrl": "http://site.example",
                          "configUrl": "%1/c"})")
                   .arg(source.baseUrl())
                   .toUtf8());
    const BrandConfig c = load();
    EXPECT_EQ(c.appName, "Remote");
    EXPECT_EQ(c.crispId, "remote-chat");
    EXPECT_EQ(c.airportName, "Remote panel");
    // The asset's own base is plain http and still stands: the https rule binds only the remote
    // copy. No remote base is added behind it, unlike in a normal merge.
    EXPECT_EQ(c.apiBaseUrls, QStringList{"http://a.example"});
    EXPECT_EQ(c.crispGreetBase, "http://greet.example");
    EXPECT_EQ(c.logoUrl, "");
    EXPECT_EQ(c.websiteUrls, QStringList{"http://site.example"});
    EXPECT_EQ(c.speedTestUrls, QStringList{"https://s.example/generate_204"});
    const QString log = DiagLog::load();
    // The log names a nested key by its path, section first, so a reader can find it in the remote
    // copy.
    for (const char* key : {"airport → apiBaseUrl", "crispGreetBase", "logoUrl", "websiteUrl"}) {
        EXPECT_TRUE(log.contains(QStringLiteral("品牌配置: 远程配置的 %1 里有不是 https 的地址,"
                                                "这一项不用,沿用本地的")
                                     .arg(QString::fromUtf8(key))))
            << key;
    }
    // The accepted key must stay out of the log, or the message would no longer tell which ones
    // were refused.
    EXPECT_FALSE(log.contains("speedTestUrl"));
}

// The connect time-out is the client's own limit on a silent server, in real time, so this waits
// its real 3 seconds.
TEST(BrandConfigFetch, ASilentSourceIsNoAnswerOnceItsConnectTimeOutStrikes) {
    FakeClock clock;  // holds the 5-second cap back, so only the time-out can end the fetch
    ScopedFakeClock installed{clock};
    HttpFixture silent;
    FixtureResponse hang;
    hang.fault = FixtureResponse::Fault::hang;
    silent.respond(hang);
    // The outer optional fills when the fetch has ended; the inner one stays empty when it brought
    // no configuration.
    std::optional<std::optional<QJsonObject>> out;
    keep(BrandConfig::fetchOne(silent.baseUrl() + "/c"), &out);
    // Ten seconds leave ample room for the real time-out of three.
    ASSERT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, 10000));
    EXPECT_FALSE(out->has_value());
    QTest::qWait(50);  // the client and its reply are freed on the next turns of the loop
}

}  // namespace
