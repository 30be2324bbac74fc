/*
 * Checks the translation catalogue and the code that picks, labels, saves and switches languages.
 * The catalogue cases read raw strings by key and compare their numbered markers with the argument
 * count declared for that key. The later cases go through the text objects, the locale functions
 * and the notifiers, and check that a finished text can be made again in another language from its
 * key and arguments. The saved choice and the current language are shared by the whole process, so
 * the cases that change them are sensitive to order.
 */
#include <gmock/gmock.h>

#include <QRegularExpression>
#include <QSet>

#include "app/l10n/loc.h"
#include "app/prefs/store.h"
#include "support/scoped_prefs.h"

using loc::Locale;

namespace {

// The catalogue and round-trip cases cover just the languages listed here, so one left out goes
// unchecked without any failure.
const std::vector<LocLang> kLanguages = {LocLang::zh, LocLang::zhHant, LocLang::en, LocLang::ja,
                                         LocLang::ru, LocLang::es,     LocLang::de};

// Returns the distinct marker numbers, so order and repeats are lost: "{2} of {1}, {2}" gives {1,
// 2}. A translation may therefore reorder or repeat its arguments, but not drop or invent one.
QSet<int> placeholders(const QString& text) {
    QSet<int> found;
    // Static, so the pattern is compiled once and not for each of the 563 x 7 = 3941 texts.
    static const QRegularExpression pattern("\\{(\\d+)\\}");
    for (auto it = pattern.globalMatch(text); it.hasNext();)
        found.insert(it.next().captured(1).toInt());
    return found;
}

TEST(Catalogue, EveryLanguageHasEveryKeyWithItsArguments) {
    // Pins the size of the catalogue, so a key added or lost by accident shows up here. Change it
    // together with the catalogue.
    ASSERT_EQ(appLocKeys().size(), 563u);
    int withArguments = 0;
    for (const AppLocKey& key : appLocKeys()) {
        if (key.arguments > 0) ++withArguments;
        // Markers count from 1: two arguments expect {1, 2}, and none expects the empty set, which
        // also catches a stray marker in a plain text.
        QSet<int> expected;
        for (int i = 1; i <= key.arguments; ++i) expected.insert(i);
        for (LocLang lang : kLanguages) {
            bool found = false;
            QString text = catalogueText(lang, QLatin1StringView(key.name), &found);
            // Traditional Chinese alone may lack a key and borrow the Simplified text. The second
            // lookup overwrites found, so the assertion below fails when both lack it.
            if (!found && lang == LocLang::zhHant) {
                text = catalogueText(LocLang::zh, QLatin1StringView(key.name), &found);
            }
            SCOPED_TRACE(std::string(key.name) + " in language " + std::to_string(int(lang)));
            ASSERT_TRUE(found);
            EXPECT_FALSE(text.trimmed().isEmpty());
            EXPECT_EQ(placeholders(text), expected) << text.toStdString();
        }
    }
    // Counted once per key. If a key lost its arguments and its markers in every language
    // together, the set comparison would still pass, but this number would change.
    EXPECT_EQ(withArguments, 86);
}

TEST(Catalogue, ArgumentsAreFilledInPlainForm) {
    for (const Locale& locale : loc::supportedLocales()) {
        auto texts = app_localizations::lookupAppLoc(locale);
        EXPECT_EQ(texts->homeDevicesCount(3, 5), "3 / 5") << loc::localeToTag(locale).toStdString();
        // Numbers must come out without digit grouping: "36,600" or "36.600" would not contain
        // this run of digits.
        EXPECT_THAT(texts->vpnConnectedFast(36600).toStdString(), testing::HasSubstr("36600"));
        EXPECT_THAT(texts->vpnStillTrying(1080).toStdString(), testing::HasSubstr("1080"));
    }
    AppLocEn en;
    EXPECT_EQ(en.vpnAutoReconnectInWhy("timeout", 5, 1, 3),
              "Connection dropped (timeout). Reconnecting in 5s (attempt 1/3)");
    EXPECT_EQ(en.authErrLoginFailed(500, "server busy"), "Login failed (HTTP500)\nserver busy");
    AppLocZh zh;
    EXPECT_EQ(zh.authErrLoginFailed(500, "服务器忙"), "登录失败（HTTP500）\n服务器忙");
    // The number is passed first but shown last, and a negative one keeps its plain minus sign.
    EXPECT_EQ(zh.vpnAutoPickedFastest(-12, "香港 01"), "已自动选择节点：香港 01（-12 ms）");
    EXPECT_EQ(zh.connected(), "已连接");
    EXPECT_EQ(en.appTagline(), "Pimo by your side. Travel with ease.");
}

TEST(Localisation, TagsChooseTheLanguageAndTheRegionNeverDoes) {
    EXPECT_EQ(loc::localeFromTag("zh-Hant"), (Locale{"zh", "Hant", ""}));
    EXPECT_EQ(loc::localeFromTag("zh-hant"), std::nullopt) << "tags match exactly";
    EXPECT_EQ(loc::localeFromTag(""), std::nullopt);
    EXPECT_EQ(loc::localeFromTag("fr"), std::nullopt);
    // The region is dropped on the way out, so a tag carries the language and, if there is one,
    // the script.
    EXPECT_EQ(loc::localeToTag({"zh", "Hant", "TW"}), "zh-Hant");
    EXPECT_EQ(loc::localeToTag({"en", "", "US"}), "en");

    EXPECT_EQ(app_localizations::lookupAppLoc({"zh", "Hant", ""})->language(), LocLang::zhHant);
    EXPECT_EQ(app_localizations::lookupAppLoc({"zh", "", "TW"})->language(), LocLang::zh);
    EXPECT_EQ(app_localizations::lookupAppLoc({"de", "", "AT"})->language(), LocLang::de);

    // The system's list is read in order and the first supported language wins, without its
    // region: fr-FR is passed over and ja-JP gives ja. With no match at all the result is
    // Simplified Chinese.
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
        // The first key that Traditional Chinese lacks must read the same through both text
        // objects. A catalogue without gaps has no fallback to compare, and the case then passes.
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
    // No choice and an unsupported language get the same label, while a supported one is named in
    // its own language.
    EXPECT_EQ(loc::localeLabel(std::nullopt), loc::L().settingsLanguageFollowSystem());
    EXPECT_EQ(loc::localeLabel(Locale{"fr", "", ""}), loc::L().settingsLanguageFollowSystem());

    int changes = 0;
    QObject::connect(&loc::localeNotifier(), &loc::LocaleNotifier::changed, [&] { ++changes; });
    loc::choose(Locale{"zh", "Hant", ""});
    EXPECT_EQ(Store::getLocale(), "zh-Hant");
    EXPECT_EQ(loc::localeNotifier().value(), (Locale{"zh", "Hant", ""}));
    // Following the system is saved as an empty string and held as no locale. It counts as a
    // change like any other choice, hence two in all.
    loc::choose(std::nullopt);
    EXPECT_EQ(Store::getLocale(), "");
    EXPECT_EQ(loc::localeNotifier().value(), std::nullopt);
    EXPECT_EQ(changes, 2);
}

}  // namespace

namespace {

// A text is made again by the key that made it, with the same arguments, never looked up by its
// words: in every language several keys share words that other languages tell apart.
TEST(Localisation, ATextIsMadeAgainByItsOwnKeyInAnyLanguage) {
    int shared = 0;
    for (LocLang from : kLanguages) {
        const AppLoc& a = loc::textsOf(from);
        QSet<QString> seen;
        for (const AppLocKey& key : appLocKeys()) {
            // A key with arguments can't be made from an empty list; the table below covers those.
            if (key.arguments > 0) continue;
            const LocText made = a.make(key.name, {});
            // Seen starts afresh for each language, so this counts keys whose words repeat within
            // one language, not across two.
            if (seen.contains(made)) ++shared;
            seen.insert(made);
            EXPECT_STREQ(made.key(), key.name);
            for (LocLang to : kLanguages) {
                const AppLoc& b = loc::textsOf(to);
                ASSERT_EQ(made.in(b), b.text(QLatin1StringView(key.name)))
                    << key.name << " from " << int(from) << " to " << int(to);
            }
        }
    }
    EXPECT_GT(shared, 0) << "the catalogue has keys that share words, the case this is about";

    const AppLoc& zh = loc::textsOf(LocLang::zh);
    const AppLoc& en = loc::textsOf(LocLang::en);
    const AppLoc& ru = loc::textsOf(LocLang::ru);
    // Appending breaks the tie between the words and their key, so the table expects this text
    // back unchanged in English.
    LocText changed = zh.connected();
    changed += QStringLiteral("!");
    // Expected is built by asking the target language directly, so the table needs no translated
    // sentences. Arguments that are themselves made texts must change language too, while plain
    // strings such as "timeout" have no key and stay as they are.
    struct Case {
        const char* name;
        LocText shown;
        const AppLoc& to;
        QString expected;
    } cases[] = {
        {"words shared with another key", zh.homeOverviewTitle(), en, en.homeOverviewTitle()},
        {"the other key", zh.connect(), en, en.connect()},
        {"arguments, reordered", zh.vpnAutoPickedFastest(87, "Tokyo 01"), ru,
         ru.vpnAutoPickedFastest(87, "Tokyo 01")},
        {"a made text inside", zh.vpnConnectFailedWhy(zh.winCoreMissing()), en,
         en.vpnConnectFailedWhy(en.winCoreMissing())},
        {"a made text inside that shares its words", en.vpnSwitchedToMode(en.homeModeDirect()), ru,
         ru.vpnSwitchedToMode(ru.homeModeDirect())},
        {"an outside reason inside", en.vpnConnectFailedWhy("timeout"), zh,
         zh.vpnConnectFailedWhy("timeout")},
        {"a panel's own words", QStringLiteral("该订阅已售罄"), en, QStringLiteral("该订阅已售罄")},
        {"a name", QStringLiteral("Tokyo 01"), ru, QStringLiteral("Tokyo 01")},
        {"words changed after making", changed, en, changed},
        {"a key's words joined to others", zh.connected() + QStringLiteral(" 1"), en,
         zh.connected() + QStringLiteral(" 1")},
        {"nothing", LocText(), en, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.shown.in(c.to), c.expected);
        // The result of in() must keep its key and arguments as well; otherwise the trip through
        // Chinese would get stuck there.
        EXPECT_EQ(c.shown.in(c.to).in(zh).in(c.to), c.expected) << "and again";
    }
}

// Texts taken before a change stay readable after it: each language's texts live for the run.
TEST(Localisation, TextsHeldAcrossAChangeStayValidAndTheChangeIsTold) {
    // Sets a known starting language before the listener is connected, so this step is not told.
    loc::setCurrent(app_localizations::lookupAppLoc({"zh", "", ""}));
    const AppLoc& before = loc::L();
    QList<LocLang> told;
    // Declared after told, so it is destroyed first and takes the connection with it before the
    // list goes.
    QObject context;
    QObject::connect(&loc::textsNotifier(), &loc::TextsNotifier::changed, &context,
                     [&](LocLang from) { told << from; });
    loc::setCurrent(app_localizations::lookupAppLoc({"en", "", ""}));
    // Choosing the language already in use must not be told again.
    loc::setCurrent(app_localizations::lookupAppLoc({"en", "", ""}));
    EXPECT_EQ(before.connected(), loc::textsOf(LocLang::zh).connected());
    EXPECT_EQ(loc::L().language(), LocLang::en);
    EXPECT_EQ(told, QList<LocLang>{LocLang::zh}) << "told once, with the language before";
    // Leaves Chinese current for later cases. The listener still hears this change, but told has
    // been compared by then.
    loc::setCurrent(app_localizations::lookupAppLoc({"zh", "", ""}));
}

}  // namespace
