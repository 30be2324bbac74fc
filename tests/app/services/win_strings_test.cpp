/*
 * Checks how WinStrings::failure turns a code and its detail into the words a user reads. Expected
 * texts come mostly from the catalogue classes themselves, so the tests prove which entry is
 * picked, while a few literals pin the wording. The current language is state shared by the tests:
 * each sets it through use() before asking for a text, and TearDown puts Chinese back. The code
 * list, the groups with equal texts and the count of distinct texts depend on each other, so a new
 * code with its own text changes more than one of them.
 */
#include <gmock/gmock.h>

#include <QSet>

#include "app/l10n/loc.h"
#include "app/services/win_strings.h"

namespace {

// Every code the runner can send that has a text of its own.
const QStringList kCodes = {"busy",
                            "shutting_down",
                            "canceled",
                            "not_running",
                            "unauthorized",
                            "foreign_owner",
                            "core_refused",
                            "internal",
                            "core_killed",
                            "tun_create_stuck",
                            "core_crashed",
                            "tun_address_conflict",
                            "bad_request",
                            "too_large",
                            "unknown_cmd",
                            "proto_mismatch",
                            "helper_not_installed",
                            "helper_service_stopped",
                            "helper_busy_wait",
                            "helper_too_old",
                            "app_too_old",
                            "helper_manual_fix",
                            "helper_timeout",
                            "helper_io",
                            "reply_unparsable",
                            "first_write_too_slow",
                            "channel_not_wired",
                            "pipe_error",
                            "identity_pid_mismatch",
                            "identity_account",
                            "identity_query_failed",
                            "already_on",
                            "not_on",
                            "no_free_port",
                            "write_config_failed",
                            "paths_failed",
                            "config_bad_json",
                            "config_not_object",
                            "config_too_deep",
                            "config_dup_key",
                            "config_empty",
                            "config_bad_port",
                            "core_missing",
                            "core_spawn_failed",
                            "core_port_in_use",
                            "port_taken_by_other",
                            "port_listener_not_core",
                            "core_stop_channel_denied",
                            "core_config_rejected",
                            "core_config_unreadable",
                            "core_exited_early",
                            "core_needs_auth",
                            "core_probe_timeout",
                            "bad_port",
                            "backup_write_failed",
                            "wininet_failed",
                            "verify_not_enabled",
                            "verify_wrong_server",
                            "verify_pac_still_there",
                            "restore_failed",
                            "session_ending",
                            "policy_per_machine",
                            "policy_locked",
                            "policy_per_machine_and_locked"};

// Codes that say the same thing to the user.
const QList<QStringList> kSharedTexts = {
    {"busy", "helper_busy_wait"},
    {"unknown_cmd", "proto_mismatch"},
    {"config_bad_json", "config_not_object", "config_too_deep", "config_dup_key"},
    {"config_bad_port", "bad_port"},
    {"core_port_in_use", "port_taken_by_other", "port_listener_not_core"},
    {"policy_locked", "policy_per_machine_and_locked"}};

// Keeps a language switch inside the test that made it.
class WinStringsTest : public testing::Test {
  protected:
    // The ASSERT returns from this helper only, so a failed switch marks the test as failed but
    // its body still runs on.
    void use(LocLang lang) {
        // A new language needs a row here. value() answers a missing key with a default-made
        // locale, which the check below catches unless the lookup happens to fall back to that
        // same language.
        static const QHash<LocLang, loc::Locale> locales = {
            {LocLang::zh, {"zh", "", ""}}, {LocLang::zhHant, {"zh", "Hant", ""}},
            {LocLang::en, {"en", "", ""}}, {LocLang::ja, {"ja", "", ""}},
            {LocLang::ru, {"ru", "", ""}}, {LocLang::es, {"es", "", ""}},
            {LocLang::de, {"de", "", ""}}};
        loc::setCurrent(app_localizations::lookupAppLoc(locales.value(lang)));
        ASSERT_EQ(loc::L().language(), lang);
    }
    // Runs after a body that stopped early too, so the next test does not inherit the last
    // language used.
    void TearDown() override { use(LocLang::zh); }
};

// A text of the code's own comes first, then the trimmed detail, then a fallback naming the code,
// and a bare fallback when both are empty. Two codes build on their detail: core_refused puts it
// above its hint, and entry_apply_failed takes the entry name out of it.
TEST_F(WinStringsTest, PicksTheTableTextTheDetailOrAFallback) {
    use(LocLang::en);
    const AppLocEn en;
    struct Case {
        const char* code;
        const char* detail;
        QString expected;
    };
    // In the entry case the detail is percent-encoded UTF-8: %20 is a space, the bytes E2 80 94
    // make one dash and the last 1 is a plain digit, giving "My VPN—1". Without an entry field the
    // same code gets the general WinINet text.
    const Case cases[] = {
        {"busy", "helper says: lane 2 taken", en.winBusy()},
        {"session_ending", "", en.winSessionEnding()},
        {"core_refused", "  bad outbound \n", "bad outbound\n\n" + en.winCoreRefusedHint()},
        {"core_refused", " \t", en.winCoreRefusedHint()},
        {"channel_error", "No implementation found for method start on channel bridge/vpn",
         "No implementation found for method start on channel bridge/vpn"},
        {"tun_fancy_new_code", "  虚拟网卡没能启动  ", "虚拟网卡没能启动"},
        {"bad_reply", "", en.winConnectFailedWithCode("bad_reply")},
        {"bad_reply", "   ", en.winConnectFailedWithCode("bad_reply")},
        {"", "", en.winConnectFailed()},
        // The connection left out is named as written, whatever other facts come with it.
        {"entry_apply_failed", "op=ras_apply err=5 entry=My%20VPN%E2%80%941 rollback=restored",
         en.winEntryApplyFailed("My VPN—1")},
        {"entry_apply_failed", "op=ras_apply err=5", en.winWininetFailed()},
        // Codes are matched exactly; a differently written one is not in the table.
        {"BUSY", "", en.winConnectFailedWithCode("BUSY")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WinStrings::failure(c.code, c.detail), c.expected)
            << "code \"" << c.code << "\" detail \"" << c.detail << "\"";
    }
    // The cases above take both sides from the catalogue, so this literal is what shows that the
    // code really lands between the brackets.
    EXPECT_EQ(en.winConnectFailedWithCode("bad_reply"), "Couldn't connect (bad_reply)");
}

TEST_F(WinStringsTest, EveryCodeHasItsOwnTextInEveryLanguage) {
    // Guards the arithmetic behind the count of distinct texts below; a code added to the list
    // stops the test here until both numbers are looked at.
    ASSERT_EQ(kCodes.size(), 64);
    for (LocLang lang : {LocLang::zh, LocLang::zhHant, LocLang::en, LocLang::ja, LocLang::ru,
                         LocLang::es, LocLang::de}) {
        use(lang);
        // Taken after the switch, so that the fallbacks compared below are in the language under
        // test.
        const AppLoc& texts = loc::L();
        QSet<QString> distinct;
        for (const QString& code : kCodes) {
            // Only "core_refused" shows its detail (checked above); the others hide it.
            const QString detail = code == "core_refused" ? "" : "detail that must not show";
            // A code without a text of its own would come back as its detail, which the check for
            // the marker words catches. For core_refused, sent with no detail, the two fallback
            // comparisons do that work.
            const QString text = WinStrings::failure(code, detail);
            SCOPED_TRACE(code.toStdString() + " in language " + std::to_string(int(lang)));
            EXPECT_FALSE(text.trimmed().isEmpty());
            // A missing catalogue entry answers with the key's own name.
            EXPECT_FALSE(text.startsWith("win")) << text.toStdString();
            EXPECT_FALSE(text.contains("detail that must not show"));
            EXPECT_NE(text, texts.winConnectFailed());
            EXPECT_NE(text, texts.winConnectFailedWithCode(code));
            distinct.insert(text);
        }
        // The six groups hold 15 codes but only 6 texts, and the other 49 codes have one each: 49
        // + 6 = 55. Together with the group check below, this proves that no two codes share a
        // text unless they are listed as doing so.
        EXPECT_EQ(distinct.size(), 55);
        for (const QStringList& group : kSharedTexts) {
            for (const QString& code : group) {
                EXPECT_EQ(WinStrings::failure(code, ""), WinStrings::failure(group.first(), ""))
                    << code.toStdString();
            }
        }
        // The loop never expects the two fallbacks, so their catalogue entries are checked here,
        // along with the code being filled into the second.
        EXPECT_FALSE(texts.winConnectFailed().startsWith("win"));
        EXPECT_TRUE(texts.winConnectFailedWithCode("x_y").contains("x_y"));
    }
}

// Asks for the same codes after each switch, so a text remembered from an earlier language would
// fail.
TEST_F(WinStringsTest, FollowsTheLanguageInForceAtEachCall) {
    use(LocLang::en);
    EXPECT_EQ(WinStrings::failure("busy", ""),
              "The background service is busy. Wait a few seconds and tap again.");
    EXPECT_EQ(WinStrings::failure("", ""), "Couldn't connect, please try again later");
    use(LocLang::zh);
    EXPECT_EQ(WinStrings::failure("busy", ""), "后台正在忙，请等几秒再点一次。");
    EXPECT_EQ(WinStrings::failure("", ""), "连接没能建立，请稍后再试");
    use(LocLang::de);
    EXPECT_EQ(WinStrings::failure("busy", ""), AppLocDe().winBusy());
    // Rules out a German entry that merely repeats the English one, which the line above would
    // accept.
    EXPECT_NE(WinStrings::failure("busy", ""), AppLocEn().winBusy());
}

// What is shown is made again in the language switched to: the core's words stay as they are,
// the hint after them follows the switch.
TEST_F(WinStringsTest, TheCoresRefusalFollowsALanguageSwitchWithItsWordsKept) {
    use(LocLang::zh);
    // The detail has spaces at both ends; the expected words have none, and a blank line parts
    // them from the hint.
    const LocText shown = WinStrings::failure("core_refused", " config line 3: unknown field ");
    const QString words = QStringLiteral("config line 3: unknown field\n\n");
    const AppLocEn en;
    const AppLocRu ru;
    EXPECT_EQ(shown.toStdString(), (words + AppLocZh().winCoreRefusedHint()).toStdString());
    EXPECT_EQ(shown.in(en).toStdString(), (words + en.winCoreRefusedHint()).toStdString());
    // Goes through English first, to show that a translated result can itself be translated again.
    EXPECT_EQ(shown.in(en).in(ru).toStdString(), (words + ru.winCoreRefusedHint()).toStdString());
    // A LocText used as an argument must be translated along with the sentence around it. The
    // current language is still Chinese here, so the English can only come from in().
    const LocText wrapped = loc::L().vpnConnectFailedWhy(shown);
    EXPECT_EQ(wrapped.in(en).toStdString(),
              en.vpnConnectFailedWhy(words + en.winCoreRefusedHint()).toStdString());
}

}  // namespace
