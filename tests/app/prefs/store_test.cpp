#include <gmock/gmock.h>

#include <QFile>
#include <QJsonArray>

#include "app/prefs/secure_box.h"
#include "app/prefs/store.h"
#include "support/scoped_env.h"
#include "support/scoped_prefs.h"
#include "support/temp_dir.h"

namespace {

TEST(PrefStore, KeepsTypedValuesAcrossRunsAndSurvivesADamagedFile) {
    ScopedPrefs prefs;
    PrefStore& store = PrefStore::instance();
    store.setString("text", "值");
    store.setInt("number", int64_t{1} << 40);
    store.setBool("flag", false);
    store.remove("never-there");
    prefs.reopen();
    PrefStore& again = PrefStore::instance();
    EXPECT_EQ(again.getString("text"), QString("值"));
    EXPECT_EQ(again.getInt("number"), int64_t{1} << 40);
    EXPECT_EQ(again.getBool("flag"), false);
    EXPECT_EQ(again.getString("number"), std::nullopt) << "another type reads as absent";
    EXPECT_EQ(again.getInt("missing"), std::nullopt);

    PrefStore::replaceInstance(nullptr);
    {
        QFile damaged(prefs.file());
        damaged.open(QIODevice::WriteOnly | QIODevice::Truncate);
        damaged.write("{\"text\": \"cut off");
    }
    prefs.reopen();
    EXPECT_EQ(PrefStore::instance().getString("text"), std::nullopt);
    EXPECT_TRUE(QFile::exists(prefs.file() + ".bad")) << "the damaged file is kept, not lost";
}

// A text made at write time: the file gets the value as it stands then, a read sees it at once,
// and a plain write or a removal of the key replaces it.
TEST(PrefStore, ADeferredTextIsMadeWhenReadOrWritten) {
    ScopedPrefs prefs;
    PrefStore& store = PrefStore::instance();
    QString ring = "one";
    int made = 0;
    store.setStringLater("ring", [&] {
        ++made;
        return ring;
    });
    ring = "one\ntwo";
    EXPECT_EQ(made, 0) << "nothing is made before it is needed";
    EXPECT_TRUE(store.contains("ring"));
    EXPECT_EQ(store.getString("ring"), QString("one\ntwo"));
    store.setStringLater("ring", [&] { return ring + "\nthree"; });
    store.setStringLater("gone", [] { return QString("never"); });
    store.remove("gone");
    store.setStringLater("plain", [] { return QString("deferred"); });
    store.setString("plain", "now");
    ASSERT_TRUE(store.flush());
    prefs.reopen();
    EXPECT_EQ(PrefStore::instance().getString("ring"), QString("one\ntwo\nthree"));
    EXPECT_EQ(PrefStore::instance().getString("plain"), QString("now"));
    EXPECT_FALSE(PrefStore::instance().contains("gone"));
    EXPECT_EQ(made, 1);
}

// The file holds the account: readable by the user alone, also where an earlier version left the
// file or its folder open to others.
TEST(PrefStore, TheFileAndItsFolderAreTheUsersAlone) {
    using std::filesystem::perms;
    TempDir home;
    const std::filesystem::path folder = home.path() / "share" / "Halvenor";
    const std::filesystem::path file = folder / "preferences.json";
    auto mode = [](const std::filesystem::path& p) {
        return std::filesystem::status(p).permissions() & perms::mask;
    };
    PrefStore store(QString::fromStdU16String(file.u16string()));
    store.setString("airport_token", "sealed anyway");
    ASSERT_TRUE(store.flush());
    EXPECT_EQ(mode(folder), perms::owner_all);
    EXPECT_EQ(mode(file), perms::owner_read | perms::owner_write);

    std::filesystem::permissions(folder, perms::owner_all | perms::group_read | perms::group_exec |
                                             perms::others_read | perms::others_exec);
    std::filesystem::permissions(
        file, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
    store.setBool("flag", true);
    ASSERT_TRUE(store.flush());
    EXPECT_EQ(mode(folder), perms::owner_all);
    EXPECT_EQ(mode(file), perms::owner_read | perms::owner_write);
}

TEST(Store, SealsAccountValuesAndReadsLegacyPlainOnes) {
    ScopedPrefs prefs;
    Store::saveAuth("tok-6f1d2c9a", "user@example.org");
    Store::saveSub("https://panel.example.org/api/v1/client/subscribe?token=abcdef");
    QByteArray onDisk = prefs.fileBytes();
    EXPECT_FALSE(onDisk.contains("tok-6f1d2c9a"));
    EXPECT_FALSE(onDisk.contains("user@example.org"));
    EXPECT_FALSE(onDisk.contains("token=abcdef"));
    EXPECT_EQ(Store::getToken(), "tok-6f1d2c9a");
    EXPECT_EQ(Store::getEmail(), "user@example.org");

    // A plain value written by an earlier version reads as it is and is sealed at the next save.
    Store::setString("airport_token", "legacy-plain");
    EXPECT_EQ(Store::getToken(), "legacy-plain");
    Store::saveAuth(Store::getToken(), Store::getEmail());
    EXPECT_TRUE(Store::getString("airport_token").startsWith(SecureBox::kMarker));
    EXPECT_EQ(Store::getToken(), "legacy-plain");

    // Sealed, but not for us (damaged or another user's): empty.
    Store::setString("airport_token",
                     QString(SecureBox::kMarker) + "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    EXPECT_EQ(Store::getToken(), "");
    Store::setString("airport_token", QString(SecureBox::kMarker) + "not base64 at all!");
    EXPECT_EQ(Store::getToken(), "");
}

TEST(Store, ClearAuthRemovesOnlyTheAccount) {
    ScopedPrefs prefs;
    Store::saveAuth("t", "e@x.org");
    Store::saveSession(QJsonObject{{"planName", "Pro"}});
    Store::setString("plan_alert_shown", "trafficLow@2025-1-9");
    Store::saveSub("https://sub.example.org/s");
    Store::saveSelected(3);
    Store::clearAuth();
    EXPECT_EQ(Store::getToken(), "");
    EXPECT_EQ(Store::getEmail(), "");
    EXPECT_EQ(Store::getSession(), std::nullopt);
    EXPECT_EQ(Store::getSessionAt(), std::nullopt);
    EXPECT_EQ(Store::getString("plan_alert_shown"), "");
    EXPECT_EQ(Store::getSub(), "https://sub.example.org/s");
    EXPECT_EQ(Store::getSelected(), 3);
}

TEST(Store, JsonValuesAndDefaults) {
    ScopedPrefs prefs;
    EXPECT_EQ(Store::getSession(), std::nullopt);
    EXPECT_TRUE(Store::getAutoFastest());
    EXPECT_TRUE(Store::getAutoReconnect());
    EXPECT_FALSE(Store::getCustomRulesOn());
    EXPECT_EQ(Store::getLocale(), "") << "absent means follow the system";
    EXPECT_EQ(Store::getNodesUpdatedAt(), 0);

    QJsonObject session{{"planName", "Pro"}, {"used", 300}, {"expiredAt", QJsonValue()}};
    Store::saveSession(session);
    EXPECT_EQ(Store::getSession(), session);
    EXPECT_TRUE(Store::getSessionAt().has_value());

    Store::setSecure("airport_session", "[1, 2]");
    EXPECT_EQ(Store::getSession(), std::nullopt) << "a list is not a session";
    Store::setSecure("running_snapshot", "{broken");
    EXPECT_EQ(Store::getRunningSnapshot(), std::nullopt);
}

TEST(Store, NodeListsAreSealedAndReadWholeOrNotAtAll) {
    ScopedPrefs prefs;
    QList<ProxyNode> nodes{{"香港 01", "trojan://pw@hk.example.net:443#HK"},
                           {"JP", "ss://YWVz@jp.example.net:8388"}};
    Store::saveNodes(nodes);
    EXPECT_EQ(Store::getNodes(), nodes);
    EXPECT_GT(Store::getNodesUpdatedAt(), 0);
    EXPECT_FALSE(prefs.fileBytes().contains("hk.example.net"));

    Store::setSecure("nodes", R"([{"name":"ok","link":"ss://a@b:1"},{"name":"bad","link":5}])");
    EXPECT_TRUE(Store::getNodes().isEmpty()) << "one bad entry empties the whole list";
    Store::setSecure("nodes", R"({"name":"x"})");
    EXPECT_TRUE(Store::getNodes().isEmpty());
    Store::clearAuth();
    Store::saveNodes(nodes);
    Store::clearAuth();
    EXPECT_EQ(Store::getNodes(), nodes) << "signing out keeps the node list";
}

TEST(Store, RefreshJitterIsDrawnOnceWithinTheHour) {
    ScopedPrefs prefs;
    PrefStore::instance().setInt("pref_sub_refresh_jitter", 75);
    int drawn = Store::getSubRefreshJitter();
    EXPECT_GE(drawn, 0);
    EXPECT_LE(drawn, 59);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Store::getSubRefreshJitter(), drawn);
    PrefStore::instance().setInt("pref_sub_refresh_jitter", 42);
    EXPECT_EQ(Store::getSubRefreshJitter(), 42);
}

}  // namespace
