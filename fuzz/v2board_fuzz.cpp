// The panel's answers to the signed-in user's and the passport calls: records, money, notice
// HTML, checkout answers, coupon texts and account errors. Whatever the answer, each reader gives
// a value that keeps its promises.

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

#include "app/diag/diag_log.h"
#include "app/panel/account_api.h"
#include "app/panel/v2board.h"
#include "app/prefs/pref_store.h"
#include "fuzz_support.h"

namespace {

// Unreadable amounts are logged: the log and its preference stay in a folder of the run's own.
void isolate() {
    // QCoreApplication keeps references to argc and argv for its whole life, so they are static
    // and declared before it.
    static int argc = 1;
    static char name[] = "fuzz_v2board";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static QTemporaryDir folder;
    // The initialiser runs on the first input only; later calls pass it by. The folder is declared
    // above because its path is needed here.
    static const bool installed = [] {
        qputenv(DiagLogFile::kTestRunMarker, "1");
        PrefStore::replaceInstance(std::make_unique<PrefStore>(folder.filePath("prefs.json")));
        return true;
    }();
    (void)installed;
}

void readMoney(const QJsonValue& value) {
    if (auto cents = v2board::centsOrNull(value, QStringLiteral("fuzz"))) {
        fuzz::require(v2board::yuanText(*cents).startsWith(u'¥'), "money reads as yuan");
    }
}

void readRecords(const QJsonObject& element) {
    const Plan plan = Plan::fromJson(element);
    // Walks the period table in step with the prices and never turns back. Prices at table places
    // 0 and 2 stop it at 0, move it to 1, then stop it at 2 and leave 3. A repeated or earlier
    // period runs to the end of the table and fails.
    size_t next = 0;
    for (const auto& [key, cents] : plan.prices) {
        fuzz::require(cents > 0, "a price is above 0");
        while (next < kPlanPeriods.size() && key != QLatin1String(kPlanPeriods[next].key)) ++next;
        fuzz::require(next < kPlanPeriods.size(), "prices follow the period order");
        ++next;
    }
    // These two results are dropped: reading them only has to finish, whatever the fields hold.
    Order::fromJson(element);
    UserInfo::fromJson(element);
    const Notice notice = Notice::fromJson(element);
    fuzz::require(notice.title == notice.title.trimmed(), "a notice title is trimmed");
    for (const QJsonValue& value : element) readMoney(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    isolate();
    fuzz::Input input(data, size);
    // Only multiples of 3 come out: byte 67 gives 201, while 200 itself is never tried.
    const int status = input.byte() * 3;  // 0 to 765: no answer, good, refused and failing
    const std::string_view text = input.part();
    const QByteArray bytes(text.data(), qsizetype(text.size()));

    const QString plain = v2board::htmlToPlainText(QString::fromUtf8(bytes));
    fuzz::require(plain == plain.trimmed(), "plain text is trimmed");
    fuzz::require(!plain.contains(QStringLiteral("\n\n\n")), "never three breaks in a row");
    fuzz::require(V2Board::head60(plain).size() <= 61, "a log head stays short");

    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    // Text that is no JSON object ends here, after the plain text checks above have run on it.
    if (!doc.isObject()) return 0;
    const QJsonObject answer = doc.object();
    readRecords(answer);
    const QJsonValue payload = answer.value(QLatin1String("data"));
    // toArray and toObject give an empty container for any other type, so readRecords also has to
    // hold for an object without fields.
    for (const QJsonValue& element : payload.toArray()) readRecords(element.toObject());
    readRecords(payload.toObject());

    const CheckoutResult r = CheckoutResult::fromJson(answer, status);
    const bool opens = r.kind == CheckoutKind::url || r.kind == CheckoutKind::scheme;
    fuzz::require(opens == !r.url.isEmpty(), "only url and scheme results carry an address");
    fuzz::require((r.kind == CheckoutKind::failed) == !r.message.isEmpty(),
                  "exactly the failed results carry a message");
    fuzz::require(!V2Board::couponText(payload).isEmpty(), "a usable coupon always has a text");
    // The raw text goes in beside the parsed answer because QJsonObject does not keep the order
    // its keys were written in.
    const auto error = Auth::errorText(answer, Auth::errorFieldOrder(QString::fromUtf8(bytes)));
    // False, 0 and a blank string count as refusals. Null or missing data does not, so neither
    // check below applies to it.
    const bool refused = (payload.isBool() && !payload.toBool()) ||
                         (payload.isDouble() && payload.toDouble() == 0) ||
                         (payload.isString() && payload.toString().trimmed().isEmpty());
    if (refused) fuzz::require(error.has_value(), "a refusal is never a success");
    // With an errors object beside data true, either outcome is accepted.
    if (payload.isBool() && payload.toBool() && !answer.value(QLatin1String("errors")).isObject()) {
        fuzz::require(!error.has_value(), "data true without field errors is a success");
    }
    const GuestConfig config = GuestConfig::fromJson(payload.toObject());
    for (const QString& suffix : config.emailWhitelistSuffix) {
        fuzz::require(!suffix.isEmpty() && suffix == suffix.trimmed().toLower(),
                      "whitelist entries are trimmed and lower case");
    }
    return 0;
}
