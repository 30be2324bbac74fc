/*
 * Turns what the proxy core sends into values: latency-test lines, traffic totals with the rate
 * between two of them, and a whole HTTP/1.x answer. The parsing functions at the top keep no
 * state. HttpAnswerReader is a state machine: feed() takes body bytes straight into m_body and
 * cuts everything else into lines, and line() hands each one to the reader for the current phase,
 * which picks the next phase. finish() and fail() close the machine; after that, feed() only notes
 * surplus bytes. The caller must report the connection's close through end(), since an answer with
 * no stated length is complete only then.
 */
#include "app/services/core_output.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include <cmath>
#include <limits>

namespace core_output {
namespace {

// A JSON number as an int, its fraction dropped; nothing when the whole part does not fit (a
// cast would be undefined then).
std::optional<int> wholeInt(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    // The fraction goes before the range check, so 2147483647.9 still fits as 2147483647. The
    // negated test below also turns away NaN, for which both comparisons are false.
    const double whole = std::trunc(value.toDouble());
    if (!(whole >= double(std::numeric_limits<int>::min()) &&
          whole <= double(std::numeric_limits<int>::max())))
        return std::nullopt;
    return int(whole);
}

// A whole number under `key` that fits, else nothing.
std::optional<int64_t> integerAt(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble()) return std::nullopt;
    // toInteger() hands back its default for a value that is not whole or does not fit. The lowest
    // qint64 serves as that mark, so a real value equal to it also reads as nothing.
    constexpr qint64 kNone = std::numeric_limits<qint64>::min();
    const qint64 number = value.toInteger(kNone);
    if (number == kNone) return std::nullopt;
    return number;
}

int64_t totalOf(const QJsonObject& object, const char* total, const char* plain) {
    // The plain key also steps in when the total key is there but unusable: "upTotal": "x" with
    // "up": 5 gives 5.
    return integerAt(object, total).value_or(integerAt(object, plain).value_or(0));
}

}  // namespace

int storedDelay(const UrlTestLine& line) {
    if (line.delay >= 0) return line.delay;
    static const QStringList kDialFailures = {
        QStringLiteral("DIAL_REFUSED"), QStringLiteral("DIAL_UNREACHABLE"),
        QStringLiteral("DIAL_RESET"), QStringLiteral("DIAL_ERR")};
    // Cuts the details off at the first '|' and then at the first ':', so a reason shaped like
    // "DIAL_ERR:a|b" is looked up as "DIAL_ERR". The lookup compares the whole code, not a prefix.
    const QString key = line.reason.section(QLatin1Char('|'), 0, 0).section(QLatin1Char(':'), 0, 0);
    return kDialFailures.contains(key) ? kUnreachable : line.delay;
}

UrlTestLine parseUrlTestLine(const QByteArray& raw) {
    UrlTestLine line;
    const QString text = QString::fromUtf8(raw).trimmed();
    if (text.isEmpty()) return line;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject()) return line;
    const QJsonObject object = doc.object();
    // Tested before the node, so a line with "done": true ends the test whatever else it holds. A
    // "done" that is not a JSON boolean counts as false.
    if (object.value(QStringLiteral("done")).toBool(false)) {
        line.kind = UrlTestLine::Kind::end;
        line.total = wholeInt(object.value(QStringLiteral("total")));
        line.timeout = object.value(QStringLiteral("timeout")).toBool(false);
        return line;
    }
    line.node = object.value(QStringLiteral("node")).toString();
    // A missing node and one that is not a string both arrive here as empty text, and the line
    // stays ignored.
    if (line.node.isEmpty()) return line;
    const QJsonValue delay = object.value(QStringLiteral("delay"));
    const std::optional<int> ms = wholeInt(delay);
    // A missing delay is no error: the line becomes a result with -1. A delay of null is present
    // yet no number, so it is a bad delay.
    if (!delay.isUndefined() && !ms) {
        line.kind = UrlTestLine::Kind::badDelay;
        // The value is wrapped in an object because a QJsonDocument holds only an object or an
        // array at its top; the log then shows, for example, {"delay":"abc"}.
        line.error =
            QStringLiteral("「") + line.node + QStringLiteral("」的延迟不是数字: ") +
            QString::fromUtf8(
                QJsonDocument(QJsonObject{{"delay", delay}}).toJson(QJsonDocument::Compact));
        return line;
    }
    line.kind = UrlTestLine::Kind::result;
    line.delay = ms.value_or(-1);
    line.reason = object.value(QStringLiteral("reason")).toString();
    return line;
}

std::optional<TrafficTotals> parseTrafficTotals(const QByteArray& body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) return std::nullopt;
    const QJsonObject totals = document.object();
    return TrafficTotals{totalOf(totals, "upTotal", "up"), totalOf(totals, "downTotal", "down")};
}

std::optional<int64_t> trafficRate(int64_t total, int64_t last, int64_t ms) {
    // Besides refusing readings that make no sense, this keeps the division below from dividing by
    // zero.
    if (ms <= 0 || total < 0 || last < 0 || total < last) return std::nullopt;
    // Wide enough that neither the difference nor its thousandfold can overflow.
    __extension__ using Wide = __int128;
    // From 1000 to 1500 bytes in 250 ms: 500 * 1000 / 250 = 2000 bytes per second. Integer
    // division drops any fraction.
    const Wide rate = Wide(total - last) * 1000 / ms;
    // Under 1000 ms the rate is larger than the difference itself, so it can pass int64_t even
    // though both totals fit.
    if (rate > std::numeric_limits<int64_t>::max()) return std::nullopt;
    return int64_t(rate);
}

}  // namespace core_output

// ---- one HTTP/1.x answer

namespace core_output {
namespace {

// Counted in m_headBytes, which is not set back between heads: interim answers, the final head and
// the trailers draw on the same 16 KiB, so an endless run of 1xx answers ends as bad.
constexpr qsizetype kHeadCap = 16 * 1024;
constexpr qsizetype kLineCap = 4 * 1024;  // a chunk's size line with its extensions

// Gives a view into the same bytes, without a copy; it is good only as long as the buffer behind
// it is unchanged.
QByteArrayView trimmed(QByteArrayView text) {
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t')) text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t')) text.chop(1);
    return text;
}

bool sameWord(QByteArrayView a, const char* b) {
    return a.compare(QByteArrayView(b), Qt::CaseInsensitive) == 0;
}

// A decimal length of at most 18 digits (no sign, nothing else), else nothing.
std::optional<int64_t> decimal(QByteArrayView text) {
    // The largest 18-digit number, 999999999999999999, is below the int64_t limit, so the loop
    // cannot overflow. Leading zeros count as digits.
    if (text.isEmpty() || text.size() > 18) return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The partial body is dropped so that nobody takes it for a whole one; a status already read
// stays.
HttpAnswerReader::State HttpAnswerReader::fail() {
    m_state = State::bad;
    m_phase = Phase::over;
    m_body.clear();
    return m_state;
}

HttpAnswerReader::State HttpAnswerReader::finish() {
    m_state = State::done;
    m_phase = Phase::over;
    return m_state;
}

bool HttpAnswerReader::headLine(QByteArrayView text) {
    if (m_firstLine) {
        m_firstLine = false;
        // "HTTP/1.x NNN" and a reason, or nothing, after a blank.
        if (text.size() < 12 || !text.startsWith("HTTP/1.") || text[7] < '0' || text[7] > '9' ||
            text[8] != ' ' || (text.size() > 12 && text[12] != ' ')) {
            return false;
        }
        // In "HTTP/1.1 200 OK" the version digit is at 7, the blank at 8 and the status at 9 to
        // 11.
        const std::optional<int64_t> status = decimal(text.sliced(9, 3));
        if (!status || *status < 100) return false;
        // Held apart from m_status until the head ends, so status() does not show an interim
        // answer's code.
        m_headStatus = int(*status);
        // HTTP/1.0 starts as not persistent, and no header turns that on again: the Connection
        // header below can only clear the flag.
        m_persistent = text[7] != '0';
        return true;
    }
    if (text.isEmpty()) return endHead();
    // A folded line continues no header we could still trust.
    if (text.front() == ' ' || text.front() == '\t') return false;
    const qsizetype colon = text.indexOf(':');
    if (colon <= 0) return false;
    const QByteArrayView name = text.first(colon);
    const QByteArrayView value = trimmed(text.sliced(colon + 1));
    if (sameWord(name, "Content-Length")) {
        const std::optional<int64_t> length = decimal(value);
        // The same length given twice passes; 5 and then 6 is bad, for the body's end would be
        // ambiguous.
        if (!length || (m_length && *m_length != *length)) return false;
        m_length = length;
    } else if (sameWord(name, "Transfer-Encoding")) {
        // The last coding counts; a coding after chunked leaves the body to the connection's end.
        const qsizetype comma = value.lastIndexOf(',');
        const QByteArrayView last = trimmed(comma < 0 ? value : value.sliced(comma + 1));
        // "gzip, chunked" is read by chunks; "chunked, gzip" is read to the connection's end.
        m_chunked = sameWord(last, "chunked");
        m_encoded = !m_chunked;
    } else if (sameWord(name, "Connection")) {
        // The value is a comma list: "keep-alive, Close" is walked item by item, and the second
        // item clears the flag.
        for (QByteArrayView rest = value; !rest.isEmpty();) {
            const qsizetype comma = rest.indexOf(',');
            if (sameWord(trimmed(comma < 0 ? rest : rest.first(comma)), "close"))
                m_persistent = false;
            rest = comma < 0 ? QByteArrayView() : rest.sliced(comma + 1);
        }
    }
    return true;
}

bool HttpAnswerReader::endHead() {
    if (m_headStatus < 200) {
        // An interim answer: the final one follows with a head of its own.
        m_firstLine = true;
        // The interim head's framing must not carry over to the final answer. The status and the
        // persistent flag need no reset, as the next status line sets both.
        m_length.reset();
        m_chunked = m_encoded = false;
        return true;
    }
    m_status = m_headStatus;
    // These two have no body whatever their headers say; a 304 may give the length of the body it
    // leaves out, and waiting for that would hang the reader.
    if (m_status == 204 || m_status == 304) {
        finish();
    } else if (m_chunked) {
        m_phase = Phase::chunkSize;
    } else if (m_encoded || !m_length) {
        m_phase = Phase::toClose;
    } else if (*m_length > m_cap) {
        // Refused from the head alone, before any body byte is stored. A length equal to the cap
        // passes.
        return false;
    } else {
        m_left = *m_length;
        m_phase = Phase::sized;
        // feed() acts only on bytes that arrive, so an empty body must be finished here or the
        // reader would stay at "more".
        if (m_left == 0) finish();
    }
    return true;
}

bool HttpAnswerReader::chunkSizeLine(QByteArrayView text) {
    qsizetype digits = 0;
    int64_t size = 0;
    while (digits < text.size() && hexDigit(text[digits]) >= 0) {
        // Fifteen hex digits are 60 bits, so the size cannot overflow; a sixteenth is refused even
        // after leading zeros. "1a" gives 1 * 16 + 10 = 26.
        if (digits == 15) return false;
        size = size * 16 + hexDigit(text[digits]);
        ++digits;
    }
    if (digits == 0) return false;
    const QByteArrayView rest = trimmed(text.sliced(digits));
    if (!rest.isEmpty() && rest.front() != ';') return false;
    if (size == 0) {
        m_phase = Phase::trailers;
        return true;
    }
    // Compared with the room left: with a cap of 100 and 90 bytes held, a chunk of 10 fits and one
    // of 11 is bad. feed() relies on this and does not check the cap again for chunk data.
    if (size > m_cap - m_body.size()) return false;
    m_left = size;
    m_phase = Phase::chunkData;
    return true;
}

bool HttpAnswerReader::line(QByteArrayView text) {
    switch (m_phase) {
        case Phase::head:
            return headLine(text);
        case Phase::chunkSize:
            return chunkSizeLine(text);
        case Phase::chunkEnd:
            // Right after a chunk's data only its line end may come; anything else means the
            // stated size and the data disagree.
            if (!text.isEmpty()) return false;
            m_phase = Phase::chunkSize;
            return true;
        case Phase::trailers:
            // Trailer lines are dropped unread; the blank one ends the answer.
            if (text.isEmpty()) finish();
            return true;
        default:
            return false;
    }
}

HttpAnswerReader::State HttpAnswerReader::feed(QByteArrayView bytes) {
    while (!bytes.isEmpty() && m_state == State::more) {
        switch (m_phase) {
            case Phase::sized:
            case Phase::chunkData: {
                // Takes no more than this body or chunk still needs; what remains in `bytes` goes
                // to the next phase on the next turn of the loop.
                const qsizetype take = qsizetype(std::min<int64_t>(m_left, bytes.size()));
                m_body.append(bytes.first(take));
                bytes = bytes.sliced(take);
                m_left -= take;
                if (m_left == 0) {
                    if (m_phase == Phase::sized) {
                        finish();
                        break;
                    }
                    m_phase = Phase::chunkEnd;
                }
                break;
            }
            case Phase::toClose:
                // No length was announced here, so the cap is checked as the bytes come.
                if (bytes.size() > m_cap - m_body.size()) return fail();
                m_body.append(bytes);
                bytes = {};
                break;
            case Phase::over:
                bytes = {};
                break;
            default: {
                // Line by line: only the new bytes are looked at, once.
                const qsizetype newline = bytes.indexOf('\n');
                const QByteArrayView piece = newline < 0 ? bytes : bytes.first(newline);
                // The head and the trailers have one cap for all their lines, a chunk's lines
                // one each.
                const bool head = m_phase == Phase::head || m_phase == Phase::trailers;
                if (head) m_headBytes += piece.size() + (newline < 0 ? 0 : 1);
                if (head ? m_headBytes > kHeadCap : m_line.size() + piece.size() > kLineCap)
                    return fail();
                // A line may be split over calls: "Content-Le" waits here until "ngth: 5" and the
                // newline arrive.
                m_line.append(piece);
                if (newline < 0) {
                    bytes = {};
                    break;
                }
                bytes = bytes.sliced(newline + 1);
                // A view into m_line, which is why m_line is cleared only after line() has
                // returned. A lone newline ends a line as well as CR LF does.
                QByteArrayView text(m_line);
                if (text.endsWith('\r')) text.chop(1);
                const bool ok = line(text);
                m_line.clear();
                if (!ok) return fail();
                break;
            }
        }
    }
    // Whatever comes after the answer's end belongs to no request we made.
    if (!bytes.isEmpty() && m_state == State::done) m_trailing = true;
    return m_state;
}

bool HttpAnswerReader::reusable() const {
    // Bytes fed after the end turn this false later on, so ask once all received bytes have been
    // fed.
    return m_state == State::done && m_persistent && !m_trailing && !m_encoded &&
           (m_chunked || m_length || m_status == 204 || m_status == 304);
}

HttpAnswerReader::State HttpAnswerReader::end() {
    if (m_state != State::more) return m_state;
    // Only a body that runs to the close is complete now. Closing in any other open phase, even
    // before the first byte, is bad.
    if (m_phase == Phase::toClose) return finish();
    return fail();
}

}  // namespace core_output
