#pragma once

#include <QByteArray>

#include <re2/re2.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// What the mask's rules share: the UTF-8 text they read, the spans they record, and the small
// helpers their code calls. Each rule is a pattern run by RE2 (linear in the text) or a forward
// scan, and a few lines of code around what it finds. The rules run in turn over the UTF-8 text,
// and each records what it masks as a span of the original text: a later rule reads only the text
// between spans, so it never takes a mask's stars or placeholders for input.
namespace diag_scrub::detail {

using Piece = re2::StringPiece;

inline const std::string kShareHidden = "<节点链接已隐去>";
inline const std::string kPayHidden = "<支付链接已隐去>";
inline const std::string kIpv6Hidden = "<IPv6已隐去>";
inline const std::string kUuidMasked = "********-****-****-****-************";

// ----- Characters --------------------------------------------------------------------------

inline bool isContinuation(char c) {
    return (uint8_t(c) & 0xc0) == 0x80;
}
inline bool isAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool isAsciiWord(char c) {
    return isAsciiAlnum(c) || c == '_';
}
inline char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c + 32) : c;
}
// Blanks within a line: ASCII, no-break and wide spaces.
inline bool isBlank(char32_t c) {
    return c == ' ' || c == '\t' || c == 0xa0 || c == 0x3000;
}
bool isSpace(char32_t c);
bool isLetterOrNumberBeyondAscii(char32_t c);
// A character of a name: a letter or digit of any script, "_" or "-".
inline bool isNameChar(char32_t c) {
    if (c < 0x80) return isAsciiAlnum(char(c)) || c == '_' || c == '-';
    return isLetterOrNumberBeyondAscii(c);
}
char32_t codePointBeyondAscii(std::string_view t, size_t i, size_t* len);
// The code point at `i` and its length in bytes; the text is valid UTF-8.
inline char32_t codePointAt(std::string_view t, size_t i, size_t* len) {
    if (uint8_t(t[i]) < 0x80) {
        *len = 1;
        return char32_t(t[i]);
    }
    return codePointBeyondAscii(t, i, len);
}
// The code point that ends just before `i`, and where it starts.
char32_t codePointBefore(std::string_view t, size_t i, size_t* start);
size_t codePoints(std::string_view v);
bool startsWithNoCase(std::string_view t, size_t at, std::string_view lowerPrefix);

// ----- Masks -------------------------------------------------------------------------------

// "***" for fewer than 5 code points, else the first two and last two around "***".
std::string maskText(std::string_view v);
// A value an earlier pass masked: "***", or two characters, "***" and two more.
bool isMasked(std::string_view v);
// A secret value: under 8 code points, or a number of up to 8 digits (a code), hidden whole; a
// mask an earlier pass wrote stays.
std::string maskSecret(std::string_view v);
// A domain name as the mask writes it: "***." and its top-level label, unless allowed or the
// name of a file. `after` is the text that follows it.
std::string maskedDomain(std::string_view name, std::string_view after = {});

// The options every pattern is compiled with. The patterns spell out ASCII classes ([A-Za-z]):
// under "(?i)" a class would also take the characters that fold to ASCII letters ("ſ", "K").
RE2::Options patternOptions();

// ----- Spans -------------------------------------------------------------------------------

// A stretch of the original text [from, to) and what it becomes: the text of `length` bytes at
// `offset` of the masks' own buffer, or the original text for a stretch kept as it is. A line of
// keys holds a span every few bytes, so they are small: the text is well under 4 GiB.
struct Span {
    uint32_t from;
    uint32_t to;
    uint32_t offset;
    uint32_t length;
};
inline constexpr uint32_t kKept = UINT32_MAX;

class Masker {
  public:
    explicit Masker(QByteArray text) : m_t(std::move(text)) {}

    std::string_view text() const { return {m_t.constData(), size_t(m_t.size())}; }

    // Calls `scan(from, end)` for each stretch of text no span covers, when the text holds one of
    // `needs` (a search for a few bytes is far cheaper than a pattern's).
    template <typename Scan>
    void eachStretch(std::initializer_list<std::string_view> needs, Scan&& scan) {
        const std::string_view t = text();
        if (std::none_of(needs.begin(), needs.end(),
                         [&](std::string_view n) { return t.find(n) != std::string_view::npos; }))
            return;
        size_t from = 0;
        for (size_t k = 0; k <= m_spans.size(); ++k) {
            const size_t end = k < m_spans.size() ? m_spans[k].from : t.size();
            if (from < end) scan(from, end);
            if (k < m_spans.size()) from = m_spans[k].to;
        }
        merge();
    }

    // Runs `re` over each stretch of text no span covers. `onMatch(from, to, stretchEnd)` masks
    // through `add` and returns where the search goes on (at or after `to`).
    template <typename OnMatch>
    void run(const RE2& re, std::initializer_list<std::string_view> needs, OnMatch&& onMatch) {
        const Piece whole(m_t.constData(), size_t(m_t.size()));
        eachStretch(needs, [&](size_t from, size_t end) {
            size_t pos = from;
            Piece m;
            while (pos < end && re.Match(whole, pos, end, RE2::UNANCHORED, &m, 1)) {
                const size_t s = size_t(m.data() - m_t.constData());
                const size_t e = s + m.size();
                pos = std::max(onMatch(s, e, end), e > pos ? e : pos + 1);
            }
        });
    }

    // Records a mask of [from, to), in the order the current rule finds them.
    void add(size_t from, size_t to, std::string_view with);
    // Records [from, to) as read: it stays as it is, and no later rule reads it. Joins the stretch
    // recorded just before when the two meet.
    void keep(size_t from, size_t to);

    // The masked text, UTF-8.
    QByteArray result() const;
    // Whether the result differs from the text.
    bool changes() const {
        return std::any_of(m_spans.begin(), m_spans.end(),
                           [](const Span& s) { return s.length != kKept; });
    }
    // Where the masked text of the original text before `at` ends, with `at` moved back to the
    // start of a mask that covers it: a cut there splits no mask.
    size_t resultOffsetBefore(size_t* at) const;

  private:
    void reserve();
    void merge();

    QByteArray m_t;             // UTF-8
    std::vector<Span> m_spans;  // sorted, apart from each other
    std::vector<Span> m_new;
    std::vector<Span> m_spare;  // the merge's buffer, kept for the next rule
    std::string m_masks;        // the masks' texts, one after the other
};

// ----- The rules' code -----------------------------------------------------------------------

void keepEarlierMasks(Masker& m, const RE2& re);
void hideLinks(Masker& m, const RE2& re);
void maskPrivateKeys(Masker& m, const RE2& re);
void maskMarkup(Masker& m, const RE2& re);
void maskSecrets(Masker& m, const RE2& re);
void maskBearerTokens(Masker& m, const RE2& re);
void maskNamedTokens(Masker& m, const RE2& re);
void maskPathTokens(Masker& m, const RE2& re);
void maskHexSegments(Masker& m, const RE2& re);
void maskUserInfo(Masker& m, const RE2& re);
void maskUuids(Masker& m, const RE2& re);
void maskMailboxes(Masker& m, const RE2& re);
void maskIpv4(Masker& m, const RE2& re);
void maskIpv6(Masker& m, const RE2& re);
void maskDomains(Masker& m, const RE2& re);

}  // namespace diag_scrub::detail
