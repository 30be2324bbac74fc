// The panel's subscription reply and the stored session: a session survives its stored form
// (written as text and read back), and the plan status of any session keeps its bounds.

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <cstring>

#include "app/panel/airport_session.h"
#include "app/panel/plan_status.h"
#include "fuzz_support.h"

namespace {

// The session goes through the JSON bytes and not just the object, so a value that changes when
// written as text fails the comparison too.
void roundTrip(const AirportSession& session) {
    const QByteArray stored = QJsonDocument(session.toJson()).toJson(QJsonDocument::Compact);
    const QJsonDocument read = QJsonDocument::fromJson(stored);
    fuzz::require(read.isObject(), "the stored form is a JSON object");
    fuzz::require(AirportSession::fromJson(read.object()) == session,
                  "a session survives its stored form");
    const qint64 left = session.remaining();
    // A total of zero or less sets no upper bound here; what remains must still not be negative.
    fuzz::require(left >= 0 && (session.total <= 0 || left <= session.total),
                  "what remains lies within the allowance");
}

// Reads up to the next NUL: the first 8 bytes fill the skew, the next 8 the time, and missing
// bytes stay 0. Ten bytes thus give a whole skew and two bytes of time. The input is taken by
// reference, so a second call goes on where the first stopped.
void statusOf(const AirportSession& session, fuzz::Input& input) {
    int64_t skew = 0;
    int64_t nowMs = 0;
    const std::string_view bytes = input.part();
    std::memcpy(&skew, bytes.data(), std::min(bytes.size(), sizeof skew));
    if (bytes.size() > sizeof skew) {
        std::memcpy(&nowMs, bytes.data() + sizeof skew,
                    std::min(bytes.size() - sizeof skew, sizeof nowMs));
    }
    // Within the years QDateTime keeps: the panel's own dates, give or take centuries.
    nowMs %= 10'000LL * 365 * 24 * 3600 * 1000;
    // The remainder above keeps the sign of `nowMs`, so this moment may also lie before 1970.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs, QTimeZone::utc());
    const uint8_t flags = input.byte();
    // Bit 0 decides whether a skew is known at all, which differs from a skew of 0; bit 1 is the
    // second argument.
    const PlanStatus status =
        PlanStatus::of(flags & 1 ? std::optional<qint64>(skew) : std::nullopt, flags & 2,
                       session.expiredAt, session.total, session.used, now);
    fuzz::require(status.used >= 0 && status.total >= 0, "used and total are never negative");
    if (auto left = status.remaining()) {
        fuzz::require(*left >= 0 && *left <= status.total, "what remains lies within the total");
    }
    if (!status.clockTrusted) fuzz::require(!status.daysLeft, "no days left on a doubtful clock");
    const QString key = status.dayKey(now.date());
    fuzz::require(key.startsWith(planAlertName(status.alert) + u'@'), "a day key names its alert");
    // The result is not looked at; the call only has to come back for any session.
    plan_status::planOwnershipOf(session);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    // The JSON text ends at the first NUL, and what follows it feeds the clock values and flags of
    // statusOf.
    const std::string_view text = input.part();
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray(text.data(), qsizetype(text.size())));
    if (!doc.isObject()) return 0;
    const QJsonObject object = doc.object();

    const AirportSession stored = AirportSession::fromJson(object);
    roundTrip(stored);
    statusOf(stored, input);
    // The same object is now read as the panel's reply. A reply that gives no session is accepted,
    // and one that does must hold to the same properties.
    if (auto session = AirportSession::fromSubscribeApi(object, QStringLiteral("kept plan"))) {
        roundTrip(*session);
        statusOf(*session, input);
    }
    // Each member is tried whatever its JSON type; the results are dropped.
    for (const QJsonValue& value : object) AirportSession::numOrNull(value);
    return 0;
}
