// What the proxy core writes back: its latency-test output lines and its "/traffic" answer. A
// result's delay is the whole part of the number the core wrote whenever an int holds it, and a
// bad delay otherwise; a result written back as a line reads to itself. A rate is exactly
// (total - last) * 1000 / ms when that fits, and nothing for totals that went down or below 0.

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/services/core_output.h"
#include "fuzz_support.h"

using core_output::UrlTestLine;

namespace {

bool fitsInt(double number) {
    const double whole = std::trunc(number);
    return whole >= std::numeric_limits<int>::min() && whole <= std::numeric_limits<int>::max();
}

void outputLines(const QByteArray& text) {
    for (const QByteArray& raw : text.split('\n')) {
        const UrlTestLine line = core_output::parseUrlTestLine(raw);
        const QJsonObject object =
            QJsonDocument::fromJson(QString::fromUtf8(raw).trimmed().toUtf8()).object();
        const QJsonValue delay = object.value(QLatin1String("delay"));
        switch (line.kind) {
            case UrlTestLine::Kind::ignored:
                break;
            case UrlTestLine::Kind::end:
                if (line.total) {
                    const double total = object.value(QLatin1String("total")).toDouble();
                    fuzz::require(*line.total == std::trunc(total), "a total is what was written");
                }
                break;
            case UrlTestLine::Kind::badDelay:
                fuzz::require(!line.node.isEmpty() && !line.error.isEmpty(),
                              "a bad delay names its line");
                fuzz::require(!delay.isDouble() || !fitsInt(delay.toDouble()),
                              "only a delay an int cannot hold is bad");
                break;
            case UrlTestLine::Kind::result: {
                fuzz::require(!line.node.isEmpty(), "a result names its line");
                if (delay.isUndefined()) {
                    fuzz::require(line.delay == -1, "a missing delay is none");
                } else {
                    fuzz::require(line.delay == std::trunc(delay.toDouble()),
                                  "a delay is the whole part of what was written");
                }
                QJsonObject back{{"node", line.node}, {"delay", line.delay}};
                if (!line.reason.isEmpty()) back.insert(QStringLiteral("reason"), line.reason);
                const UrlTestLine again =
                    core_output::parseUrlTestLine(QJsonDocument(back).toJson());
                fuzz::require(again.kind == UrlTestLine::Kind::result && again.node == line.node &&
                                  again.delay == line.delay && again.reason == line.reason,
                              "a result written back reads to itself");
                break;
            }
        }
    }
}

void rates(int64_t total, int64_t last, int64_t ms) {
    const std::optional<int64_t> rate = core_output::trafficRate(total, last, ms);
    if (ms <= 0 || total < 0 || last < 0 || total < last) {
        fuzz::require(!rate, "no rate without time or from totals that went down");
        return;
    }
    // The rate is the quotient q of bytes * 1000 by ms: q * ms <= bytes * 1000 < (q + 1) * ms.
    __extension__ using Wide = __int128;
    const Wide scaled = Wide(total - last) * 1000;
    const Wide limit = Wide(std::numeric_limits<int64_t>::max());
    if (scaled >= (limit + 1) * ms) {
        fuzz::require(!rate, "a rate that does not fit is dropped");
        return;
    }
    fuzz::require(rate && *rate >= 0, "a rate that fits is given");
    fuzz::require(Wide(*rate) * ms <= scaled && scaled < (Wide(*rate) + 1) * ms,
                  "a rate is the exact quotient");
}

// An answer read whole and read in pieces of the sizes `steps` gives ends the same way, and
// never holds more body than its cap.
void answer(const QByteArray& wire, uint64_t steps, bool closed) {
    constexpr qsizetype kCap = 256;
    using Reader = core_output::HttpAnswerReader;
    Reader whole(kCap);
    whole.feed(wire);
    Reader pieces(kCap);
    for (qsizetype at = 0; at < wire.size();) {
        const qsizetype n = std::min<qsizetype>(1 + qsizetype(steps % 13), wire.size() - at);
        steps = steps / 13 + (steps % 13) * 0x9E3779B97F4A7C15ull;
        pieces.feed(QByteArrayView(wire).sliced(at, n));
        at += n;
    }
    if (closed) {
        whole.end();
        pieces.end();
    }
    fuzz::require(whole.state() == pieces.state() && whole.status() == pieces.status() &&
                      whole.body() == pieces.body() && whole.reusable() == pieces.reusable(),
                  "the pieces an answer comes in change nothing");
    fuzz::require(!whole.reusable() || whole.state() == Reader::State::done,
                  "only a finished answer leaves its connection for the next");
    fuzz::require(whole.body().size() <= kCap, "a body stays within its cap");
    fuzz::require(whole.state() != Reader::State::bad || whole.body().isEmpty(),
                  "a failed answer gives no body");
    fuzz::require(whole.state() != Reader::State::done || whole.status() >= 200,
                  "a finished answer has a final status");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const auto total = input.value<int64_t>();
    const auto last = input.value<int64_t>();
    rates(total, last, input.value<int64_t>());
    const QByteArray text(input.rest().data(), qsizetype(input.rest().size()));
    outputLines(text);
    answer(text, uint64_t(total) ^ uint64_t(last), (uint64_t(last) & 1) != 0);
    if (auto totals = core_output::parseTrafficTotals(text)) {
        fuzz::require(QJsonDocument::fromJson(text).isObject(), "totals come from an object");
    }
    return 0;
}
