/*
 * Turns a failure code and its free detail into the text shown to the user. failure() handles two
 * codes whose text is built from the detail, then looks the code up in a table, then falls back to
 * the detail, the bare code and a general text, in that order. failureLine() changes the wording
 * of one case and passes the rest to failure(). Nothing is kept between calls: both take the
 * current language's texts from loc::L() when called.
 */
#include "app/services/win_strings.h"

#include <QHash>

#include "app/l10n/loc.h"

namespace {

// Built from the current texts at every use, so a language change applies at once.
QHash<QString, LocText> table(const AppLoc& t) {
    // Texts that several codes share are taken once up here. Codes that lead the user to the same
    // action, such as the four for a malformed config, then cannot drift apart in wording.
    const LocText versionMismatch = t.winHelperVersionMismatch();
    const LocText badFormat = t.winConfigBadFormat();
    const LocText busy = t.winBusy();
    const LocText badPort = t.winBadPort();
    const LocText portTaken = t.winPortTakenByOther();
    const LocText locked = t.winPolicyLocked();
    return {
        {QStringLiteral("busy"), busy},
        {QStringLiteral("shutting_down"), t.winShuttingDown()},
        {QStringLiteral("canceled"), t.winCanceled()},
        {QStringLiteral("not_running"), t.winNotRunning()},
        {QStringLiteral("unauthorized"), t.winUnauthorized()},
        {QStringLiteral("foreign_owner"), t.winForeignOwner()},
        {QStringLiteral("core_refused"), t.winCoreRefusedHint()},
        {QStringLiteral("internal"), t.winInternal()},
        {QStringLiteral("core_killed"), t.winCoreKilled()},
        {QStringLiteral("tun_create_stuck"), t.winTunCreateStuck()},
        {QStringLiteral("core_crashed"), t.winCoreCrashed()},
        {QStringLiteral("tun_address_conflict"), t.winTunAddressConflict()},
        {QStringLiteral("bad_request"), t.winBadRequest()},
        {QStringLiteral("too_large"), t.winTooLarge()},
        {QStringLiteral("unknown_cmd"), versionMismatch},
        {QStringLiteral("proto_mismatch"), versionMismatch},
        {QStringLiteral("helper_not_installed"), t.winHelperNotInstalled()},
        {QStringLiteral("helper_service_stopped"), t.winHelperServiceStopped()},
        {QStringLiteral("helper_busy_wait"), busy},
        {QStringLiteral("helper_too_old"), t.winHelperTooOld()},
        {QStringLiteral("app_too_old"), t.winAppTooOld()},
        {QStringLiteral("helper_manual_fix"), t.winHelperManualFix()},
        {QStringLiteral("helper_timeout"), t.winHelperTimeout()},
        {QStringLiteral("helper_io"), t.winHelperIo()},
        {QStringLiteral("reply_unparsable"), t.winReplyUnparsable()},
        {QStringLiteral("first_write_too_slow"), t.winFirstWriteTooSlow()},
        {QStringLiteral("channel_not_wired"), t.winChannelNotWired()},
        {QStringLiteral("pipe_error"), t.winPipeError()},
        {QStringLiteral("identity_pid_mismatch"), t.winIdentityPidMismatch()},
        {QStringLiteral("identity_account"), t.winIdentityAccount()},
        {QStringLiteral("identity_query_failed"), t.winIdentityQueryFailed()},
        {QStringLiteral("already_on"), t.winFastModeAlreadyOn()},
        {QStringLiteral("not_on"), t.winFastModeNotOn()},
        {QStringLiteral("no_free_port"), t.winNoFreePort()},
        {QStringLiteral("write_config_failed"), t.winWriteConfigFailed()},
        {QStringLiteral("paths_failed"), t.winPathsFailed()},
        {QStringLiteral("config_bad_json"), badFormat},
        {QStringLiteral("config_not_object"), badFormat},
        {QStringLiteral("config_too_deep"), badFormat},
        {QStringLiteral("config_dup_key"), badFormat},
        {QStringLiteral("config_empty"), t.winConfigEmpty()},
        {QStringLiteral("config_bad_port"), badPort},
        {QStringLiteral("core_missing"), t.winCoreMissing()},
        {QStringLiteral("core_spawn_failed"), t.winCoreSpawnFailed()},
        {QStringLiteral("core_port_in_use"), portTaken},
        {QStringLiteral("port_taken_by_other"), portTaken},
        {QStringLiteral("port_listener_not_core"), portTaken},
        {QStringLiteral("core_stop_channel_denied"), t.winCoreStopChannelDenied()},
        {QStringLiteral("core_config_rejected"), t.winCoreConfigRejected()},
        {QStringLiteral("core_config_unreadable"), t.winCoreConfigUnreadable()},
        {QStringLiteral("core_exited_early"), t.winCoreExitedEarly()},
        {QStringLiteral("core_needs_auth"), t.winCoreNeedsAuth()},
        {QStringLiteral("core_probe_timeout"), t.winCoreProbeTimeout()},
        {QStringLiteral("bad_port"), badPort},
        {QStringLiteral("backup_write_failed"), t.winBackupWriteFailed()},
        {QStringLiteral("wininet_failed"), t.winWininetFailed()},
        {QStringLiteral("verify_not_enabled"), t.winVerifyNotEnabled()},
        {QStringLiteral("verify_wrong_server"), t.winVerifyWrongServer()},
        {QStringLiteral("verify_pac_still_there"), t.winVerifyPacStillThere()},
        {QStringLiteral("restore_failed"), t.winRestoreFailed()},
        {QStringLiteral("session_ending"), t.winSessionEnding()},
        {QStringLiteral("policy_per_machine"), t.winPolicyPerMachine()},
        {QStringLiteral("policy_locked"), locked},
        {QStringLiteral("policy_per_machine_and_locked"), locked},
    };
}

}  // namespace

// The order of the checks matters: the codes that need the detail come before the table, because
// "core_refused" is in the table too and would otherwise lose the core's words. An unknown code
// with a detail gives the detail itself, an unknown code alone gives a text that quotes it, and
// two empty strings give the general text.
LocText WinStrings::failure(const QString& code, const QString& detail) {
    const AppLoc& texts = loc::L();
    const QHash<QString, LocText> known = table(texts);
    const QString trimmed = detail.trimmed();
    // The core's own complaint says what to fix; the hint only says what to do afterwards.
    if (code == QLatin1String("core_refused") && !trimmed.isEmpty()) {
        // With an empty or blank detail this branch is skipped, and the table's hint for
        // "core_refused" is used.
        return texts.winCoreRefusedWhy(trimmed);
    }
    // The connection the runner could not point at the proxy, named as Windows shows it.
    if (code == QLatin1String("entry_apply_failed")) {
        // The detail is a list of facts separated by blanks, and the first one that starts with
        // "entry=" wins. The name is percent-encoded, so its own blanks do not split it: "step=2
        // entry=My%20VPN" gives the facts "step=2" and "entry=My%20VPN", mid(6) drops the six
        // characters of "entry=", and the decoded name is "My VPN".
        for (const QString& fact : trimmed.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (!fact.startsWith(QLatin1String("entry="))) continue;
            return texts.winEntryApplyFailed(
                QString::fromUtf8(QByteArray::fromPercentEncoding(fact.mid(6).toLatin1())));
        }
        // Reached when no fact names an entry. This code is not in the table, so falling through
        // would show the raw detail to the user.
        return texts.winWininetFailed();
    }
    // The match is exact and case-sensitive; the trimming above is done to the detail, not to the
    // code.
    auto it = known.constFind(code);
    if (it != known.constEnd()) return it.value();
    if (!trimmed.isEmpty()) return trimmed;
    if (!code.isEmpty()) return texts.winConnectFailedWithCode(code);
    return texts.winConnectFailed();
}

// Differs from failure() in one case: "core_refused" with a detail gets the wording for a line
// that stands alone.
LocText WinStrings::failureLine(const QString& code, const QString& detail) {
    const QString trimmed = detail.trimmed();
    if (code == QLatin1String("core_refused") && !trimmed.isEmpty())
        return loc::L().winCoreRefusedLine(trimmed);
    // The untrimmed detail is passed on, since failure() trims it itself.
    return failure(code, detail);
}
