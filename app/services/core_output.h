#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

// What the proxy core writes back: one line of its latency-test output and the totals its
// "/traffic" endpoint answers. Pure readers; the controller acts on what they give.
namespace core_output {

// One output line of the latency test.
struct UrlTestLine {
    enum class Kind { ignored, result, end, badDelay };
    Kind kind = Kind::ignored;
    // result and badDelay: the outbound tag.
    QString node;
    // result: the latency in ms, -1 when the line gave none.
    int delay = -1;
    // result: the reason code and its details, empty when none.
    QString reason;
    // end: the number of lines the core tested, when the line gave one that fits.
    std::optional<int> total;
    // end: the core stopped the test at its own limit.
    bool timeout = false;
    // badDelay: why the line could not be taken, as the log writes it.
    QString error;
};

// Blank lines, lines that are not a JSON object and results without a node are ignored. A delay
// that is not a number, or not one of whole milliseconds an int holds, is a bad delay.
UrlTestLine parseUrlTestLine(const QByteArray& raw);

// The latency kept for a line without a result whose dial failed outright (refused, no route,
// reset, handshake error): the screens then say "unreachable", not "timeout". Any other line
// without a result keeps -1.
inline constexpr int kUnreachable = -2;
// The latency to keep for a result line.
int storedDelay(const UrlTestLine& line);

// Byte totals since the core started.
struct TrafficTotals {
    int64_t up = 0;
    int64_t down = 0;
};

// "upTotal", else "up", else 0; "downTotal", else "down", else 0; each taken only when it is a
// whole number that fits. Nothing unless the body is a JSON object.
std::optional<TrafficTotals> parseTrafficTotals(const QByteArray& body);

// Bytes per second between two readings `ms` apart: (total - last) * 1000 / ms, exactly. Nothing
// when no time passed, when either total is negative or the total went down (a new core: the
// total is only the new base), or when the rate would not fit.
std::optional<int64_t> trafficRate(int64_t total, int64_t last, int64_t ms);

}  // namespace core_output

namespace core_output {

// One HTTP/1.x answer read as its bytes arrive, in time linear in the bytes whatever the pieces:
// the head (at most 16 KiB; interim 1xx answers skipped), then the body by chunks, by
// Content-Length, or to the end of the connection, at most `cap` bytes. A body cut by the end of
// the connection, a malformed head or chunk, or a body over the cap is bad.
class HttpAnswerReader {
  public:
    enum class State { more, done, bad };

    explicit HttpAnswerReader(qsizetype cap) : m_cap(cap) {}
    State feed(QByteArrayView bytes);
    // The peer closed the connection.
    State end();

    State state() const { return m_state; }
    // The final answer's status, once its head is read; 0 before.
    int status() const { return m_status; }
    const QByteArray& body() const { return m_body; }
    // The answer ended and left the connection fit for the next request: an HTTP/1.1 answer
    // framed by its length or chunks, no "Connection: close", and no byte after its end.
    bool reusable() const;

  private:
    enum class Phase { head, sized, toClose, chunkSize, chunkData, chunkEnd, trailers, over };
    // One line of the head, the chunk sizes or the trailers, without its line end.
    bool line(QByteArrayView text);
    bool headLine(QByteArrayView text);
    bool endHead();
    bool chunkSizeLine(QByteArrayView text);
    State fail();
    State finish();

    qsizetype m_cap;
    State m_state = State::more;
    Phase m_phase = Phase::head;
    QByteArray m_line;  // the line read so far
    qsizetype m_headBytes = 0;
    bool m_firstLine = true;
    int m_status = 0;
    int m_headStatus = 0;
    std::optional<int64_t> m_length;
    bool m_chunked = false;
    bool m_encoded = false;     // a transfer coding other than chunked last: read to the end
    bool m_persistent = false;  // HTTP/1.1 and no "Connection: close" in the final head
    bool m_trailing = false;    // bytes came after the answer's end
    int64_t m_left = 0;         // body or chunk bytes still to come
    QByteArray m_body;
};

}  // namespace core_output
