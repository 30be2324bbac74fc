#include "app/diag/diag_scrub_engine.h"

#include <QChar>

#include <array>
#include <cstring>
#include <iterator>

namespace diag_scrub::detail {

bool isSpace(char32_t c) {
    return c < 0x20 || c == 0x7f || c == ' ' || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

bool isLetterOrNumberBeyondAscii(char32_t c) {
    // Chinese ideographs (the log's own words) and the Japanese syllables, without asking the
    // toolkit's tables.
    if ((c >= 0x4e00 && c <= 0x9fff) || (c >= 0x3041 && c <= 0x3096) ||
        (c >= 0x30a1 && c <= 0x30fa) || (c >= 0x30fc && c <= 0x30fe))
        return true;
    return QChar::isLetterOrNumber(c);
}

char32_t codePointBeyondAscii(std::string_view t, size_t i, size_t* len) {
    const auto b = uint8_t(t[i]);
    size_t n = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
    n = std::min(n, t.size() - i);
    char32_t c = n == 1 ? b : n == 2 ? b & 0x1f : n == 3 ? b & 0x0f : b & 0x07;
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (uint8_t(t[i + k]) & 0x3f);
    *len = n;
    return c;
}

char32_t codePointBefore(std::string_view t, size_t i, size_t* start) {
    size_t s = i - 1;
    while (s > 0 && i - s < 4 && isContinuation(t[s])) --s;
    *start = s;
    size_t len = 0;
    return codePointAt(t, s, &len);
}

size_t codePoints(std::string_view v) {
    return size_t(std::count_if(v.begin(), v.end(), [](char c) { return !isContinuation(c); }));
}

bool startsWithNoCase(std::string_view t, size_t at, std::string_view lowerPrefix) {
    if (t.size() - std::min(at, t.size()) < lowerPrefix.size()) return false;
    for (size_t k = 0; k < lowerPrefix.size(); ++k) {
        if (lower(t[at + k]) != lowerPrefix[k]) return false;
    }
    return true;
}

namespace {

// Past the first `count` code points of `v`.
size_t headBytes(std::string_view v, int count) {
    size_t head = 0;
    for (int k = 0; k < count && head < v.size(); ++k) {
        ++head;
        while (head < v.size() && isContinuation(v[head])) ++head;
    }
    return head;
}

}  // namespace

std::string maskText(std::string_view v) {
    if (codePoints(v) < 5) return "***";
    size_t tail = v.size();
    for (int k = 0; k < 2; ++k) {
        --tail;
        while (tail > 0 && isContinuation(v[tail])) --tail;
    }
    std::string out(v.substr(0, headBytes(v, 2)));
    out += "***";
    out += v.substr(tail);
    return out;
}

bool isMasked(std::string_view v) {
    if (v == "***") return true;
    if (codePoints(v) != 7) return false;
    return v.substr(headBytes(v, 2), 3) == "***";
}

std::string maskSecret(std::string_view v) {
    if (isMasked(v)) return std::string(v);
    // Up to eight digits is a one-time code's length: two and two would show half of it.
    const bool code = v.size() <= 8 &&
                      std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
    return code || codePoints(v) < 8 ? std::string("***") : maskText(v);
}

namespace {

// Large public services: readable names here help support and identify nobody.
constexpr std::array<std::string_view, 12> kAllowedDomains{
    "google.com",  "gstatic.com",   "cloudflare.com", "apple.com", "github.com", "openai.com",
    "chatgpt.com", "oaistatic.com", "anthropic.com",  "claude.ai", "claude.com", "localhost",
};

// File extensions no public domain ends in: support needs the names of the files a report is
// about ("helper.log", "Qt6Core.dll", a set-aside "….bad-<time>").
constexpr std::array<std::string_view, 18> kFileExtensions{
    "exe", "log", "txt", "json", "dll", "pem", "key", "conf", "yaml",
    "yml", "ini", "bad", "cfg",  "dat", "tmp", "old", "srs",  "lock",
};

bool isAllowedDomain(const std::string& lowerName) {
    for (const std::string_view d : kAllowedDomains) {
        if (lowerName.size() < d.size() ||
            lowerName.compare(lowerName.size() - d.size(), d.size(), d) != 0)
            continue;
        const size_t rest = lowerName.size() - d.size();
        if (rest == 0 || lowerName[rest - 1] == '.') return true;
    }
    return false;
}

bool isFileName(const std::string& lowerName, std::string_view after) {
    const std::string_view last = std::string_view(lowerName).substr(lowerName.rfind('.') + 1);
    if (std::find(kFileExtensions.begin(), kFileExtensions.end(), last) != kFileExtensions.end())
        return true;
    // ".so" is also a country's domain: a library only by its name or its version after it.
    return last == "so" && (lowerName.starts_with("lib") || (after.size() >= 2 && after[0] == '.' &&
                                                             after[1] >= '0' && after[1] <= '9'));
}

}  // namespace

std::string maskedDomain(std::string_view name, std::string_view after) {
    std::string lowerName(name);
    for (char& c : lowerName) c = lower(c);
    if (name.starts_with("***.") || isAllowedDomain(lowerName) || isFileName(lowerName, after))
        return std::string(name);
    return "***." + std::string(name.substr(name.rfind('.') + 1));
}

RE2::Options patternOptions() {
    RE2::Options o;
    o.set_log_errors(false);
    o.set_max_mem(64 << 20);  // room for the DFA of the Unicode classes
    return o;
}

// ----- Masker --------------------------------------------------------------------------------

// Room for a long text's spans and masks at the first one, so that a line of keys does not copy
// them over and over as they grow.
void Masker::reserve() {
    if (m_new.capacity() > 0) return;
    const size_t size = size_t(m_t.size());
    m_new.reserve(std::max<size_t>(8, size / 32));
    m_masks.reserve(std::max<size_t>(32, size / 4));
}

void Masker::add(size_t from, size_t to, std::string_view with) {
    if (from >= to) return;
    reserve();
    m_new.push_back(
        {uint32_t(from), uint32_t(to), uint32_t(m_masks.size()), uint32_t(with.size())});
    m_masks += with;
}

void Masker::keep(size_t from, size_t to) {
    if (from >= to) return;
    reserve();
    if (!m_new.empty() && m_new.back().length == kKept && m_new.back().to == from) {
        m_new.back().to = uint32_t(to);
        return;
    }
    m_new.push_back({uint32_t(from), uint32_t(to), 0, kKept});
}

QByteArray Masker::result() const {
    const std::string_view t = text();
    size_t size = t.size();
    for (const Span& s : m_spans) {
        if (s.length != kKept) size = size - (s.to - s.from) + s.length;
    }
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    char* to = out.data();
    const auto put = [&to](const char* from, size_t n) {
        std::memcpy(to, from, n);
        to += n;
    };
    size_t copied = 0;
    for (const Span& s : m_spans) {
        if (s.length == kKept) continue;
        put(t.data() + copied, s.from - copied);
        put(m_masks.data() + s.offset, s.length);
        copied = s.to;
    }
    put(t.data() + copied, t.size() - copied);
    return out;
}

size_t Masker::resultOffsetBefore(size_t* at) const {
    size_t out = 0;
    size_t copied = 0;
    for (const Span& s : m_spans) {
        if (s.from >= *at) break;
        if (s.to > *at) {
            // Kept text is the text itself: cut there as anywhere else.
            if (s.length == kKept) break;
            *at = s.from;
            break;
        }
        out += s.from - copied + (s.length == kKept ? s.to - s.from : s.length);
        copied = s.to;
    }
    return out + (*at - copied);
}

void Masker::merge() {
    if (m_new.empty()) return;
    if (m_spans.empty()) {
        m_spans.swap(m_new);
        return;
    }
    m_spare.clear();
    m_spare.reserve(m_spans.size() + m_new.size());
    std::merge(m_spans.begin(), m_spans.end(), m_new.begin(), m_new.end(),
               std::back_inserter(m_spare),
               [](const Span& a, const Span& b) { return a.from < b.from; });
    m_spans.swap(m_spare);
    m_new.clear();
}

}  // namespace diag_scrub::detail
