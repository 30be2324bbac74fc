#include <gmock/gmock.h>

#include <QRegularExpression>
#include <QSet>

#include "app/l10n/loc.h"
#include "app/prefs/store.h"
#include "support/scoped_prefs.h"

using loc::Locale;

namespace {

const std::vector<LocLang> kLanguages = {LocLang::zh, LocLang::zhHant, LocLang::en, LocLang::ja,
                                         LocLang::ru, LocLang::es,     LocLang::de};

QSet<int> placeholders(const QString& text) {
    QSet<int> found;
    static const QRegularExpression pattern("\\{(\\d+)\\}");
    for (auto it = pattern.globalMatch(text); it.hasNext();)
        found.insert(it.next().captured(1).toInt());
    return found;
}

TEST(Catalogue, EveryLanguageHasEveryKeyWithItsArguments) {
    ASSERT_EQ(appLocKeys().size(), 512u);
    int withArguments = 0;
    for (const AppLocKey& key : appLocKeys()) {
        if (key.arguments > 0) ++withArguments;
        QSet<int> expected;
        for (int i = 1; i <= key.arguments; ++i) expected.insert(i);
        for (LocLang lang : kLanguages) {
            bool found = false;
            QString text = catalogueText(lang, QLatin1StringView(key.name), &found);
            if (!found && lang == LocLang::zhHant) {
                text = catalogueText(LocLang::zh, QLatin1StringView(key.name), &found);
            }
            SCOPED_TRACE(std::string(key.name) + " in language " + std::to_string(int(lang)));
            ASSERT_TRUE(found);
            EXPECT_FALSE(text.trimmed().isEmpty());
            EXPECT_EQ(placeholders(text), expected) << text.toStdString();
        }
    }
    EXPECT_EQ(withArguments, 75);
}

TEST(Catalogue, ArgumentsAreFilledInPlainForm) {
    for (const Locale& locale : loc::supportedLocales()) {
        auto texts = app_localizations::lookupAppLoc(locale);
        EXPECT_EQ(texts->homeDevicesCount(3, 5), "3 / 5") << loc::localeToTag(locale).toStdString();
        EXPECT_THAT(texts->vpnConnectedFast(36600).toStdString(), testing::HasSubstr("36600"));
        EXPECT_THAT(texts->vpnStillTrying(1080).toStdString(), testing::HasSubstr("1080"));
    }
    AppLocEn en;
    EXPECT_EQ(en.vpnAutoReconnectInWhy("timeout", 5, 1, 3),
              "Connection dropped (timeout). Reconnecting in 5s (attempt 1/3)");
    EXPECT_EQ(en.authErrLoginFailed(500, "server busy"), "Login failed (HTTP500)\nserver busy");
    AppLocZh zh;
    EXPECT_EQ(zh.authErrLoginFailed(500, "服务器忙"), "登录失败（HTTP500）\n服务器忙");
    EXPECT_EQ(zh.vpnAutoPickedFastest(-12, "香港 01"), "已自动选择节点：香港 01（-12 ms）");
    EXPECT_EQ(zh.connected(), "已连接");
    EXPECT_EQ(en.appTagline(), "Pimo by your side. Travel with ease.");
}

TEST(Localisation, TagsChooseTheLanguageAndTheRegionNeverDoes) {
    EXPECT_EQ(loc::localeFromTag("zh-Hant"), (Locale{"zh", "Hant", ""}));
    EXPECT_EQ(loc::localeFromTag("zh-hant"), std::nullopt) << "tags match exactly";
    EXPECT_EQ(loc::localeFromTag(""), std::nullopt);
    EXPECT_EQ(loc::localeFromTag("fr"), std::nullopt);
    EXPECT_EQ(loc::localeToTag({"zh", "Hant", "TW"}), "zh-Hant");
    EXPECT_EQ(loc::localeToTag({"en", "", "US"}), "en");

    EXPECT_EQ(app_localizations::lookupAppLoc({"zh", "Hant", ""})->language(), LocLang::zhHant);
    EXPECT_EQ(app_localizations::lookupAppLoc({"zh", "", "TW"})->language(), LocLang::zh);
    EXPECT_EQ(app_localizations::lookupAppLoc({"de", "", "AT"})->language(), LocLang::de);

    EXPECT_EQ(loc::resolveSystem({"zh-TW"}), (Locale{"zh", "", ""})) << "no script: Simplified";
    EXPECT_EQ(loc::resolveSystem({"zh-Hant-HK", "en"}), (Locale{"zh", "Hant", ""}));
    EXPECT_EQ(loc::resolveSystem({"fr-FR", "ja-JP"}), (Locale{"ja", "", ""}));
    EXPECT_EQ(loc::resolveSystem({"fr-FR"}), (Locale{"zh", "", ""}));
}

TEST(Localisation, TraditionalChineseFallsBackKeyByKey) {
    AppLocZhHant hant;
    AppLocZh hans;
    for (const AppLocKey& key : appLocKeys()) {
        bool own = false;
        catalogueText(LocLang::zhHant, QLatin1StringView(key.name), &own);
        if (!own) {
            EXPECT_EQ(hant.text(QLatin1StringView(key.name)),
                      hans.text(QLatin1StringView(key.name)))
                << key.name;
            return;  // one missing key is enough to show the fallback
        }
    }
}

TEST(Localisation, TheMenuSavesTheChoiceAndLabelsIt) {
    ScopedPrefs prefs;
    EXPECT_EQ(loc::languageMenu().size(), 7);
    EXPECT_EQ(loc::localeLabel(Locale{"ru", "", ""}), "Русский");
    EXPECT_EQ(loc::localeLabel(std::nullopt), loc::L().settingsLanguageFollowSystem());
    EXPECT_EQ(loc::localeLabel(Locale{"fr", "", ""}), loc::L().settingsLanguageFollowSystem());

    int changes = 0;
    QObject::connect(&loc::localeNotifier(), &loc::LocaleNotifier::changed, [&] { ++changes; });
    loc::choose(Locale{"zh", "Hant", ""});
    EXPECT_EQ(Store::getLocale(), "zh-Hant");
    EXPECT_EQ(loc::localeNotifier().value(), (Locale{"zh", "Hant", ""}));
    loc::choose(std::nullopt);
    EXPECT_EQ(Store::getLocale(), "");
    EXPECT_EQ(loc::localeNotifier().value(), std::nullopt);
    EXPECT_EQ(changes, 2);
}

}  // namespace

namespace {

// A text kept as it was shown is said again in the new language by the key that made it, with the
// same arguments; what no key made stays as it is.
TEST(Localisation, AShownTextIsMadeAgainByItsKeyInTheNewLanguage) {
    const AppLoc& zh = loc::textsOf(LocLang::zh);
    const AppLoc& en = loc::textsOf(LocLang::en);
    const AppLoc& ru = loc::textsOf(LocLang::ru);
    struct Case {
        const char* name;
        QString shown;
        const AppLoc& from;
        const AppLoc& to;
        QString expected;
    } cases[] = {
        {"plain", zh.connected(), zh, en, en.connected()},
        {"arguments, reordered", zh.vpnAutoPickedFastest(87, "Tokyo 01"), zh, ru,
         ru.vpnAutoPickedFastest(87, "Tokyo 01")},
        {"a made text inside", zh.vpnConnectFailedWhy(zh.winCoreMissing()), zh, en,
         en.vpnConnectFailedWhy(en.winCoreMissing())},
        {"an outside reason inside", en.vpnConnectFailedWhy("timeout"), en, zh,
         zh.vpnConnectFailedWhy("timeout")},
        {"a panel's own words", QStringLiteral("该订阅已售罄"), zh, en,
         QStringLiteral("该订阅已售罄")},
        {"a name", QStringLiteral("Tokyo 01"), en, ru, QStringLiteral("Tokyo 01")},
        {"the same in every language", zh.homeDevicesCount(3, 5), zh, en, QStringLiteral("3 / 5")},
        {"nothing", QString(), zh, en, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loc::retranslated(c.shown, c.from, c.to), c.expected);
    }
}

// Texts taken before a change stay readable after it: each language's texts live for the run.
TEST(Localisation, TextsHeldAcrossAChangeStayValidAndTheChangeIsTold) {
    loc::setCurrent(app_localizations::lookupAppLoc({"zh", "", ""}));
    const AppLoc& before = loc::L();
    QList<LocLang> told;
    QObject context;
    QObject::connect(&loc::textsNotifier(), &loc::TextsNotifier::changed, &context,
                     [&](LocLang from) { told << from; });
    loc::setCurrent(app_localizations::lookupAppLoc({"en", "", ""}));
    loc::setCurrent(app_localizations::lookupAppLoc({"en", "", ""}));
    EXPECT_EQ(before.connected(), loc::textsOf(LocLang::zh).connected());
    EXPECT_EQ(loc::L().language(), LocLang::en);
    EXPECT_EQ(loc::previousLanguage(), LocLang::zh);
    EXPECT_EQ(told, QList<LocLang>{LocLang::zh}) << "told once, with the language before";
    loc::setCurrent(app_localizations::lookupAppLoc({"zh", "", ""}));
}

}  // namespace
