/*
 * Asks the panel which Windows client it announces, compares that with the installed version and
 * offers the newer one in a dialog. Control enters at check, which holds back attempts that come
 * too soon or while a dialog is up and swallows whatever run throws; run then goes from the token
 * through comparison and address test to the dialog. The static members carry state between checks
 * for this run of the program, while the ignored version and the subscription address come from
 * the store. The text helpers keep no state of their own.
 */
#include "app/panel/update_checker.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <limits>

#include "app/async/clock.h"
#include "app/diag/diag_log.h"
#include "app/host/app_version.h"
#include "app/host/url_launcher.h"
#include "app/panel/v2board.h"
#include "app/prefs/store.h"

namespace {

void updateLog(const QString& text) {
    DiagLog::add(QStringLiteral("更新检查: ") + text);
}

// Within the throttle since the last attempt; a clock set back does not hold checks off.
bool throttled() {
    if (!UpdateChecker::lastAttempt) return false;
    const int64_t passed = UpdateChecker::lastAttempt->msecsTo(appClock().now());
    // An attempt exactly 30 minutes old no longer holds the next one back.
    return passed >= 0 && passed < UpdateChecker::kThrottleMs;
}

// Empty when no address is stored or it has no token parameter; run then stops before any request.
QString tokenOfStoredSub() {
    const QString address = Store::getSub();
    if (address.isEmpty()) return {};
    return QUrlQuery(QUrl(address)).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
}

}  // namespace

QCoro::Task<> UpdateChecker::run(std::shared_ptr<Context> context, BrandConfig config) {
    const QString token = tokenOfStoredSub();
    if (token.isEmpty()) co_return;
    auto [remote, address] = co_await V2Board::appVersion(token);
    remote = remote.trimmed();
    address = address.trimmed();
    if (remote.isEmpty() || address.isEmpty()) co_return;
    // Read from the raw text, because versionOf strips the marks: "2.1.0!" gives forced and
    // "2.1.0".
    const bool forced = isForced(remote);
    const QString version = versionOf(remote);
    const AppVersion installed = co_await app_version::query();
    // With an empty name and code 0, a remote "2.0.0" would compare as newer than nothing and be
    // offered.
    if (installed.code == 0 && installed.name.isEmpty()) {
        updateLog(QStringLiteral("读不到本机版本,这次不比较"));
        co_return;
    }
    if (!isNewer(version, installed.name, installed.code)) co_return;
    if (!offerable(address)) {
        updateLog(QStringLiteral("下载地址不是带主机的 https 网址,不提示 ") +
                  V2Board::head60(address));
        co_return;
    }
    // An optional version is offered once per run and not at all if ignored; a forced one skips
    // both tests.
    if (!forced) {
        if (offeredVersion == version || Store::getIgnoredVersion() == version) co_return;
        offeredVersion = version;
    }
    // The screen may have gone while the answers were awaited, so it is asked only now.
    if (!context || !context->shown()) co_return;
    dialogOpen = true;
    // Clears the flag even if showDialog throws; left set, it would stop every later check.
    struct Closed {
        ~Closed() { UpdateChecker::dialogOpen = false; }
    } closed;
    co_await context->showDialog(version, address, noteFor(config, version), forced);
}

QCoro::Task<> UpdateChecker::check(std::shared_ptr<Context> context, BrandConfig config) {
    if (dialogOpen || throttled()) co_return;
    // Set before the first wait, so a second call during the request is throttled and failed
    // attempts count too.
    lastAttempt = appClock().now();
    try {
        co_await run(std::move(context), std::move(config));
    } catch (...) {
        // A failed check waits for the next one.
    }
}

bool UpdateChecker::isForced(const QString& version) {
    return version.contains(QLatin1Char('!')) || version.contains(QChar(0xFF01));
}

QString UpdateChecker::versionOf(const QString& version) {
    QString text = version;
    text.remove(QLatin1Char('!'));
    text.remove(QChar(0xFF01));
    return text.trimmed();
}

// Collects each run of ASCII digits: "v1.10.3-beta2" gives 1, 10, 3, 2.
QList<qint64> UpdateChecker::nums(const QString& text) {
    // One pass over the text: a version comes from the panel and may be of any length.
    QList<qint64> numbers;
    qint64 n = 0;
    bool inRun = false;
    bool tooLong = false;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c >= u'0' && c <= u'9') {
            const int digit = c - u'0';
            // Tested before multiplying, so n never overflows; a run beyond the qint64 range
            // counts as 0.
            if (n > (std::numeric_limits<qint64>::max() - digit) / 10) tooLong = true;
            if (!tooLong) n = n * 10 + digit;
            inRun = true;
        } else if (inRun) {
            numbers << (tooLong ? 0 : n);
            n = 0;
            inRun = tooLong = false;
        }
    }
    // A run that reaches the end of the text has no later character to close it.
    if (inRun) numbers << (tooLong ? 0 : n);
    return numbers;
}

// Missing places count as 0: "1.10" beats "1.9", while "1.2" and "1.2.0" beat neither each other.
bool UpdateChecker::semverGreater(const QString& a, const QString& b) {
    const QList<qint64> x = nums(a);
    const QList<qint64> y = nums(b);
    for (qsizetype i = 0; i < std::max(x.size(), y.size()); ++i) {
        const qint64 p = x.value(i, 0);
        const qint64 q = y.value(i, 0);
        if (p != q) return p > q;
    }
    return false;
}

bool UpdateChecker::isNewer(const QString& remote, const QString& name, qint64 build) {
    // Digits from the first character to the last: "$" would also pass a final line break.
    static const QRegularExpression digits(QStringLiteral("\\A[0-9]+\\z"));
    if (digits.match(remote).hasMatch()) {
        bool ok = false;
        const qint64 number = remote.toLongLong(&ok);
        // A number too large for qint64 falls through to semverGreater, where it counts as 0 and
        // is never newer.
        if (ok) return build < number;
    }
    return semverGreater(remote, name);
}

bool UpdateChecker::sameVersion(const QString& a, const QString& b) {
    // Equal lists are equal texts once joined with ".", and the other way round.
    return nums(a) == nums(b);
}

// The note belongs to one version, so any other version gets an empty one.
QString UpdateChecker::noteFor(const BrandConfig& config, const QString& version) {
    if (config.updateNote.isEmpty() || config.updateVersion.isEmpty()) return {};
    return sameVersion(config.updateVersion, version) ? config.updateNote : QString();
}

bool UpdateChecker::offerable(const QString& url) {
    const QUrl parsed(url, QUrl::StrictMode);
    // The installer comes over https only: over http anything on the way could swap it.
    return parsed.isValid() && parsed.scheme().toLower() == QLatin1String("https") &&
           !parsed.host().isEmpty();
}

url_launcher::Launch UpdateChecker::download(const QString& url) {
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid()) return url_launcher::Launch::refused;
    const url_launcher::Launch how = url_launcher::launch(parsed);
    if (how != url_launcher::Launch::opened) {
        updateLog(how == url_launcher::Launch::asked
                      ? QStringLiteral("下载地址已请系统打开(打没打开不知道),给用户留着地址可复制")
                      : QStringLiteral("下载地址打不开,给用户留着地址可复制"));
    }
    return how;
}

// The ignored version lives in the store and is not touched.
void UpdateChecker::resetForTest() {
    dialogOpen = false;
    lastAttempt.reset();
    offeredVersion.reset();
}
