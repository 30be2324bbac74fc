// The Date header of every answer and the clock offset taken from it. A date that parses is a
// UTC time that, written in the header's usual form, parses to itself; the offset is the local
// clock minus that time in whole seconds, and once the clock check has spoken no header moves it.

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include "app/async/clock.h"
#include "app/net/net_client.h"
#include "fuzz_support.h"

namespace {

// The local clock at a moment the input chooses, within the years a Date header can name.
class FixedClock final : public Clock {
  public:
    QDateTime now() const override { return m_now; }
    int64_t monotonicMs() const override { return 0; }
    TimerId startTimer(int64_t, std::function<void()>) override { return nextTimerId(); }
    void stopTimer(TimerId) override {}

    QDateTime m_now;
};

FixedClock& fixedClock() {
    static FixedClock clock;
    static const bool installed = [] {
        setAppClock(&clock);
        return true;
    }();
    (void)installed;
    return clock;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    // 1970 to about 2250: wide of any real clock, well inside QDateTime's range.
    const auto nowMs = int64_t(input.value<uint64_t>() % (280ULL * 365 * 24 * 3600 * 1000));
    FixedClock& clock = fixedClock();
    clock.m_now = QDateTime::fromMSecsSinceEpoch(nowMs, QTimeZone::utc());
    const QString header = QString::fromUtf8(input.rest().data(), qsizetype(input.rest().size()));

    std::optional<QDateTime> date;
    fuzz::requireWithin(
        1000, [&] { date = net_client::parseHttpDate(header); }, "a date header parses quickly");
    if (date) {
        fuzz::require(date->isValid() && date->offsetFromUtc() == 0,
                      "a parsed date is a valid UTC time");
        const QString written =
            QLocale::c().toString(*date, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
        const auto again = net_client::parseHttpDate(written);
        fuzz::require(again && *again == *date, "a parsed date written back parses to itself");
    }

    net_client::resetForTest();
    net_client::recordClockSkewFromDate(header);
    if (date && !header.isEmpty()) {
        fuzz::require(net_client::clockSkewSource == QStringLiteral("http"),
                      "a header that parses sets the offset");
        fuzz::require(net_client::clockSkewSeconds == date->msecsTo(clock.m_now) / 1000,
                      "the offset is the local clock minus the header's time");
    } else {
        fuzz::require(!net_client::clockSkewSeconds && !net_client::clockSkewSource,
                      "a header that does not parse leaves no offset");
    }
    net_client::recordClockSkewFromCheck(7);
    net_client::recordClockSkewFromDate(header);
    fuzz::require(
        net_client::clockSkewSeconds == 7 && net_client::clockSkewSource == QStringLiteral("ntp"),
        "after the clock check no header moves the offset");
    return 0;
}
