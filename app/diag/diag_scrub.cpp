#include "app/diag/diag_scrub.h"

#include <QByteArray>
#include <QChar>
#include <QStringView>

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Each rule is a pattern run by RE2, whose matching time is linear in the text, and a few lines
// of code around its match. The rules run in turn over the UTF-8 text, and each records what it
// masks as a span of the original text: a later rule reads only the text between spans, so it
// never takes a mask's stars or placeholders for input. A mask written by an earlier pass is read
// the same way, which keeps the output stable under a second pass.
namespace diag_scrub {
namespace {

using Piece = re2::StringPiece;

// Large public services: readable names here help support and identify nobody.
constexpr std::array<std::string_view, 12> kAllowedDomains{
    "google.com",  "gstatic.com",   "cloudflare.com", "apple.com", "github.com", "openai.com",
    "chatgpt.com", "oaistatic.com", "anthropic.com",  "claude.ai", "claude.com", "localhost",
};

const std::string kShareHidden = "<节点链接已隐去>";
const std::string kPayHidden = "<支付链接已隐去>";
const std::string kIpv6Hidden = "<IPv6已隐去>";
const std::string kUuidMasked = "********-****-****-****-************";

// White space as the rules see it, for a character class: ASCII, no-break and wide spaces.
#define HV_SPACE                                                                            \
    R"(\t\n\x0B\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F})" \
    R"(\x{3000})"

// The schemes of proxy share links and payment-app addresses.
#define HV_LINK_SCHEME \
    R"((?i)\b(?:ss|ssr|vmess|vless|trojan|anytls|hysteria2?|tuic|alipays?|weixin)://)"

// ----- UTF-8 -----------------------------------------------------------------------------------

bool isContinuation(char c) {
    return (uint8_t(c) & 0xc0) == 0x80;
}

// The code point at `i` and its length in bytes; the text is valid UTF-8.
char32_t codePointAt(std::string_view t, size_t i, size_t* len) {
    const auto b = uint8_t(t[i]);
    size_t n = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
    n = std::min(n, t.size() - i);
    char32_t c = n == 1 ? b : n == 2 ? b & 0x1f : n == 3 ? b & 0x0f : b & 0x07;
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (uint8_t(t[i + k]) & 0x3f);
    *len = n;
    return c;
}

size_t codePoints(std::string_view v) {
    return size_t(std::count_if(v.begin(), v.end(), [](char c) { return !isContinuation(c); }));
}

// "***" for fewer than 5 code points, else the first two and last two around "***".
std::string maskText(std::string_view v) {
    if (codePoints(v) < 5) return "***";
    size_t head = 0;
    for (int k = 0; k < 2; ++k) {
        ++head;
        while (head < v.size() && isContinuation(v[head])) ++head;
    }
    size_t tail = v.size();
    for (int k = 0; k < 2; ++k) {
        --tail;
        while (tail > 0 && isContinuation(v[tail])) --tail;
    }
    std::string out(v.substr(0, head));
    out += "***";
    out += v.substr(tail);
    return out;
}

bool isAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiWord(char c) {
    return isAsciiAlnum(c) || c == '_';
}
bool isBlank(char32_t c) {
    return c == ' ' || c == '\t' || c == 0xa0 || c == 0x3000;
}
bool isSpace(char32_t c) {
    return c < 0x20 || c == 0x7f || c == ' ' || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}
// The log's own Chinese words and the punctuation around them.
bool isHanOrWide(char32_t c) {
    return (c >= 0x3000 && c <= 0x303f) || (c >= 0x3400 && c <= 0x4dbf) ||
           (c >= 0x4e00 && c <= 0x9fff) || (c >= 0xf900 && c <= 0xfaff) ||
           (c >= 0xff00 && c <= 0xffef);
}
// A character of a key's or a parameter's name.
bool isNameChar(char32_t c) {
    return c == '_' || c == '-' || QChar::isLetterOrNumber(c);
}
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c + 32) : c;
}
bool startsWithNoCase(std::string_view t, size_t at, std::string_view prefix) {
    if (t.size() - std::min(at, t.size()) < prefix.size()) return false;
    for (size_t k = 0; k < prefix.size(); ++k) {
        if (lower(t[at + k]) != prefix[k]) return false;
    }
    return true;
}

// ----- Spans -----------------------------------------------------------------------------------

// The patterns spell out ASCII classes ([A-Za-z]): under "(?i)" a class would also take the
// characters that fold to ASCII letters ("ſ", the Kelvin sign).
RE2::Options patternOptions() {
    RE2::Options o;
    o.set_log_errors(false);
    o.set_max_mem(64 << 20);  // room for the DFA of the Unicode classes
    return o;
}

// A stretch of the original text [from, to) and what it becomes: the text of `length` bytes at
// `offset` of the masks' own buffer, or the original text for a stretch kept as it is.
struct Span {
    size_t from;
    size_t to;
    uint32_t offset;
    uint32_t length;
};
constexpr uint32_t kKept = UINT32_MAX;

class Masker {
  public:
    explicit Masker(std::string text) : m_t(std::move(text)) {}

    std::string_view text() const { return m_t; }

    // Runs `re` over each stretch of text no span covers, when the text holds one of `needs` (a
    // search for a few bytes is far cheaper than a pattern's). `onMatch(from, to, stretchEnd)`
    // masks through `add` and returns where the search goes on (at or after `to`).
    template <typename OnMatch>
    void run(const RE2& re, std::initializer_list<std::string_view> needs, OnMatch&& onMatch) {
        const std::string_view t = m_t;
        if (std::none_of(needs.begin(), needs.end(),
                         [&](std::string_view n) { return t.find(n) != std::string_view::npos; }))
            return;
        const Piece whole(m_t.data(), m_t.size());
        size_t from = 0;
        for (size_t k = 0; k <= m_spans.size(); ++k) {
            const size_t end = k < m_spans.size() ? m_spans[k].from : m_t.size();
            size_t pos = from;
            Piece m;
            while (pos < end && re.Match(whole, pos, end, RE2::UNANCHORED, &m, 1)) {
                const size_t s = size_t(m.data() - m_t.data());
                const size_t e = s + m.size();
                pos = std::max(onMatch(s, e, end), e > pos ? e : pos + 1);
            }
            if (k < m_spans.size()) from = m_spans[k].to;
        }
        merge();
    }

    // Records a mask of [from, to), in the order the current rule finds them.
    void add(size_t from, size_t to, std::string_view with) {
        if (from >= to) return;
        m_new.push_back({from, to, uint32_t(m_masks.size()), uint32_t(with.size())});
        m_masks += with;
    }
    // Records [from, to) as read: it stays as it is, and no later rule reads it.
    void keep(size_t from, size_t to) {
        if (from < to) m_new.push_back({from, to, 0, kKept});
    }

    std::string result() const {
        std::string out;
        out.reserve(m_t.size() + 16);
        size_t copied = 0;
        for (const Span& s : m_spans) {
            out.append(m_t, copied, s.from - copied);
            if (s.length == kKept) {
                out.append(m_t, s.from, s.to - s.from);
            } else {
                out.append(m_masks, s.offset, s.length);
            }
            copied = s.to;
        }
        out.append(m_t, copied);
        return out;
    }

  private:
    void merge() {
        if (m_new.empty()) return;
        std::vector<Span> merged;
        merged.reserve(m_spans.size() + m_new.size());
        std::merge(m_spans.begin(), m_spans.end(), m_new.begin(), m_new.end(),
                   std::back_inserter(merged),
                   [](const Span& a, const Span& b) { return a.from < b.from; });
        m_spans = std::move(merged);
        m_new.clear();
    }

    std::string m_t;
    std::vector<Span> m_spans;  // sorted, apart from each other
    std::vector<Span> m_new;
    std::string m_masks;  // the masks' texts, one after the other
};

// ----- Rules -----------------------------------------------------------------------------------

// The rules' patterns, in the order of the rules below.
const char* const kRulePatterns[] = {
    R"(<节点链接已隐去>|<支付链接已隐去>|<IPv6已隐去>|\*{8}-\*{4}-\*{4}-\*{4}-\*{12})",
    HV_LINK_SCHEME R"([^)" HV_SPACE R"(]+)",
    R"(-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----)",
    R"((?i)/(?:link|s|sub|subscribe|token|pay)/[^/?#,"'`<>\\)" HV_SPACE R"(]+)",
    (R"((?i)[\p{L}\p{N}_\-]*(?:token|data|authorization|password|passwd|pwd|pass|pw|)"
     R"(passphrase|secret|key|psk|auth|cookie|id|session|sign|signature|code|captcha|)"
     R"(credentials?|confirmation|hash|word|jwt|otp|pin|密码|密碼|)"
     R"(пароль|パスワード|passwort|contraseña)(?:\\?["'`]|%2[27])?)"
     R"((?:[ \t\x{A0}\x{3000}]*(?:=>|:=|=|:|＝|：|%3[dDaA])|[ \t]+))"),
    R"((?i)\bbearer[ \t]+[A-Za-z0-9\-._~+/*]+=*)",
    R"([A-Za-z][A-Za-z0-9+.\-]*://[^/?#@<>\\"')" HV_SPACE R"(]+@)",
    R"(\b[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\b)",
    (R"([A-Za-z0-9._%+*\-]+@(?:\*\*\*\.|(?:[A-Za-z0-9](?:[A-Za-z0-9\-]*[A-Za-z0-9])?\.)+))"
     R"([A-Za-z]{2,24}\b)"),
    R"(\b\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}\b)",
    R"([0-9A-Fa-f]*:[0-9A-Fa-f]*:[0-9A-Fa-f:]*)",
    R"(\b(?:[A-Za-z0-9](?:[A-Za-z0-9\-]*[A-Za-z0-9])?\.)+[A-Za-z]{2,24}\b)",
};

const RE2& rule(size_t k) {
    static const std::vector<std::unique_ptr<RE2>> compiled = [] {
        std::vector<std::unique_ptr<RE2>> all;
        for (const char* p : kRulePatterns)
            all.push_back(std::make_unique<RE2>(p, patternOptions()));
        return all;
    }();
    return *compiled[k];
}

// All patterns in one: a single scan tells which rules can match at all, so an ordinary line
// pays for one scan rather than one per rule. None when it cannot be built.
const RE2::Set* ruleSet() {
    static const RE2::Set* set = [] {
        auto* s = new RE2::Set(patternOptions(), RE2::UNANCHORED);
        for (const char* p : kRulePatterns) {
            if (s->Add(p, nullptr) < 0) return static_cast<RE2::Set*>(nullptr);
        }
        return s->Compile() ? s : nullptr;
    }();
    return set;
}

// Masks an earlier pass wrote stay as they are.
void keepEarlierMasks(Masker& m) {
    const RE2& re = rule(0);
    m.run(re, {"<", "*"}, [&](size_t s, size_t e, size_t) {
        m.keep(s, e);
        return e;
    });
}

// Proxy share links and payment-app addresses, whole up to the next white space.
void hideLinks(Masker& m) {
    const RE2& re = rule(1);
    static const RE2 scheme(HV_LINK_SCHEME, patternOptions());
    const std::string_view t = m.text();
    const Piece whole(t.data(), t.size());
    m.run(re, {"://"}, [&](size_t s, size_t e, size_t) {
        // After a mask's stars the scheme is the end of a masked word ("io***ss://"); a link may
        // still start further on in the same run, up to the same end.
        while (s > 0 && t[s - 1] == '*') {
            Piece found;
            if (!scheme.Match(whole, s + 1, e, RE2::UNANCHORED, &found, 1)) return e;
            s = size_t(found.data() - t.data());
        }
        const bool pay = startsWithNoCase(t, s, "alipay") || startsWithNoCase(t, s, "weixin");
        m.add(s, e, pay ? kPayHidden : kShareHidden);
        return e;
    });
}

// The body of a private key block, up to its end line (or the end of the text).
void maskPrivateKeys(Masker& m) {
    const RE2& re = rule(2);
    m.run(re, {"-----BEGIN"}, [&](size_t s, size_t e, size_t end) {
        m.keep(s, e);
        const std::string_view t = m.text().substr(0, end);
        size_t close = t.find("-----END", e);
        if (close == std::string_view::npos) close = end;
        size_t from = e;
        size_t to = close;
        const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
        while (from < to && blank(t[from])) ++from;
        while (to > from && blank(t[to - 1])) --to;
        m.add(from, to, maskText(t.substr(from, to - from)));
        return close;
    });
}

// Subscription and payment addresses that carry the token as a path segment.
void maskPathTokens(Masker& m) {
    const RE2& re = rule(3);
    m.run(re, {"/"}, [&](size_t s, size_t e, size_t) {
        const size_t v = m.text().find('/', s + 1) + 1;
        const std::string_view value = m.text().substr(v, e - v);
        // A short one is kept whole too, so that no later rule makes it long enough to mask.
        if (codePoints(value) >= 6) {
            m.add(v, e, maskText(value));
        } else {
            m.keep(v, e);
        }
        return e;
    });
}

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

// File extensions no public domain ends in: support needs the names of the files a report is
// about ("helper.log", "Qt6Core.dll", a set-aside "….bad-<time>").
constexpr std::array<std::string_view, 18> kFileExtensions{
    "exe", "log", "txt", "json", "dll", "pem", "key", "conf", "yaml",
    "yml", "ini", "bad", "cfg",  "dat", "tmp", "old", "srs",  "lock",
};

bool isFileName(const std::string& lowerName, std::string_view after) {
    const std::string_view last = std::string_view(lowerName).substr(lowerName.rfind('.') + 1);
    if (std::find(kFileExtensions.begin(), kFileExtensions.end(), last) != kFileExtensions.end())
        return true;
    // ".so" is also a country's domain: a library only by its name or its version after it.
    return last == "so" && (lowerName.starts_with("lib") || (after.size() >= 2 && after[0] == '.' &&
                                                             after[1] >= '0' && after[1] <= '9'));
}

// A domain name as the mask writes it: "***." and its top-level label, unless allowed or the
// name of a file. `after` is the text that follows it.
std::string maskedDomain(std::string_view name, std::string_view after = {}) {
    std::string lowerName(name);
    for (char& c : lowerName) c = lower(c);
    if (name.starts_with("***.") || isAllowedDomain(lowerName) || isFileName(lowerName, after))
        return std::string(name);
    return "***." + std::string(name.substr(name.rfind('.') + 1));
}

// ----- Secret values ---------------------------------------------------------------------------

// How a key word may stand: ending any longer name ("accesstoken"), or only as a name's last word
// of its own ("id": ordinary names end in it, "valid", "paid").
enum class Glue { any, alone };

struct KeyWord {
    std::u16string_view word;
    Glue glue;
    bool password;  // a short value is hidden whole
    bool header;    // "Name: value" runs to the end of its line, as an HTTP header does
};

constexpr KeyWord kKeyWords[] = {
    {u"token", Glue::any, false, false},
    {u"auth_data", Glue::any, false, false},
    {u"auth-data", Glue::any, false, false},
    {u"authdata", Glue::any, false, false},
    {u"authorization", Glue::any, false, true},
    {u"password", Glue::any, true, false},
    {u"passwd", Glue::any, true, false},
    {u"pwd", Glue::any, true, false},
    {u"passphrase", Glue::any, true, false},
    {u"secret", Glue::any, false, false},
    {u"cookie", Glue::any, false, true},
    {u"sessid", Glue::any, false, false},
    {u"session_id", Glue::any, false, false},
    {u"sessionid", Glue::any, false, false},
    {u"session-id", Glue::any, false, false},
    {u"email_code", Glue::any, false, false},
    {u"emailcode", Glue::any, false, false},
    {u"email-code", Glue::any, false, false},
    {u"accesskey", Glue::any, false, false},
    {u"access_key", Glue::any, false, false},
    {u"access-key", Glue::any, false, false},
    {u"secretkey", Glue::any, false, false},
    {u"secret_key", Glue::any, false, false},
    {u"secret-key", Glue::any, false, false},
    {u"privatekey", Glue::any, false, false},
    {u"private_key", Glue::any, false, false},
    {u"private-key", Glue::any, false, false},
    {u"apikey", Glue::any, false, true},
    {u"api_key", Glue::any, false, true},
    {u"api-key", Glue::any, false, true},
    {u"pre_shared_key", Glue::any, true, false},
    {u"preshared_key", Glue::any, true, false},
    {u"presharedkey", Glue::any, true, false},
    {u"pre-shared-key", Glue::any, true, false},
    {u"password_confirmation", Glue::any, true, false},
    {u"passwordconfirmation", Glue::any, true, false},
    {u"password_hash", Glue::any, true, false},
    {u"passwordhash", Glue::any, true, false},
    {u"pass_word", Glue::any, true, false},
    {u"passcode", Glue::any, true, false},
    {u"verify_code", Glue::any, false, false},
    {u"verifycode", Glue::any, false, false},
    {u"verification_code", Glue::any, false, false},
    {u"captcha", Glue::any, false, false},
    {u"credential", Glue::any, false, false},
    {u"credentials", Glue::any, false, false},
    {u"privkey", Glue::any, false, false},
    // The password in the program's languages.
    {u"密码", Glue::any, true, false},
    {u"密碼", Glue::any, true, false},
    {u"пароль", Glue::any, true, false},
    {u"パスワード", Glue::any, true, false},
    {u"passwort", Glue::any, true, false},
    {u"contraseña", Glue::any, true, false},
    // Words that start or end many ordinary names.
    {u"key", Glue::alone, false, false},
    {u"pass", Glue::alone, true, false},
    {u"pw", Glue::alone, true, false},
    {u"psk", Glue::alone, true, false},
    {u"auth", Glue::alone, false, false},
    {u"id", Glue::alone, false, false},
    {u"uuid", Glue::alone, false, false},
    {u"sign", Glue::alone, false, false},
    {u"signature", Glue::alone, false, false},
    {u"session", Glue::alone, false, false},
    {u"jwt", Glue::alone, false, false},
    {u"otp", Glue::alone, true, false},
    {u"pin", Glue::alone, true, false},
};

struct Key {
    size_t start = 0;      // where the key word starts
    size_t nameStart = 0;  // where the key's name starts
    const KeyWord* word = nullptr;
    bool header = false;
    bool workingDir = false;  // "PWD" or "OLDPWD": a folder, not a password, when one follows
};

// The longest key word that ends the name [nameStart, end): a few dozen bytes are read at most.
// With `quoted`, a word after a URL-escaped quote ("%22auth") stands alone; within a value it
// does not, as a mask keeps only two characters before it.
std::optional<Key> keyEndingAt(std::string_view t, size_t nameStart, size_t end,
                               bool quoted = true) {
    size_t from = end - std::min<size_t>(end - nameStart, 48);
    while (from < end && isContinuation(t[from])) ++from;
    // Most names are ASCII: compared byte by byte; others with the toolkit's case folding.
    const bool ascii = std::all_of(t.begin() + qsizetype(from), t.begin() + qsizetype(end),
                                   [](char c) { return uint8_t(c) < 0x80; });
    const QString tail =
        ascii ? QString() : QString::fromUtf8(t.data() + from, qsizetype(end - from));
    const auto endsWith = [&](std::u16string_view word) -> std::optional<size_t> {
        if (!ascii) {
            const QStringView w(word.data(), qsizetype(word.size()));
            if (!tail.endsWith(w, Qt::CaseInsensitive)) return std::nullopt;
            return end - size_t(QStringView(tail).right(w.size()).toUtf8().size());
        }
        if (word.size() > end - from) return std::nullopt;
        const size_t start = end - word.size();
        for (size_t k = 0; k < word.size(); ++k) {
            if (char16_t(lower(t[start + k])) != word[k]) return std::nullopt;
        }
        return start;
    };
    std::optional<Key> best;
    size_t bestLength = 0;
    for (const KeyWord& w : kKeyWords) {
        if (w.word.size() <= bestLength) continue;
        const std::optional<size_t> found = endsWith(w.word);
        if (!found) continue;
        const size_t start = *found;
        // A mask's stars stand for letters or digits ("10***id").
        const bool glued = start > 0 && (isAsciiAlnum(t[start - 1]) || t[start - 1] == '*') &&
                           !(quoted && start >= 3 && t[start - 3] == '%' && t[start - 2] == '2' &&
                             (t[start - 1] == '2' || t[start - 1] == '7'));
        if (w.glue == Glue::alone && glued) continue;
        Key key;
        key.start = start;
        key.nameStart = nameStart;
        key.word = &w;
        best = key;
        bestLength = w.word.size();
    }
    if (!best) return best;
    const std::string_view name = t.substr(nameStart, end - nameStart);
    // A name that ends a header's words ("X-Auth-Token") is a header too. Only the window read
    // above counts: a name may start at the start of a value that never ends, and reading all of
    // it at each of its separators made a long line cost its length squared.
    best->header =
        best->word->header || t.substr(from, best->start - std::min(from, best->start)).find('-') !=
                                  std::string_view::npos;
    best->workingDir = (name.size() == 3 && startsWithNoCase(name, 0, "pwd")) ||
                       (name.size() == 6 && startsWithNoCase(name, 0, "oldpwd"));
    return best;
}

// Where the name that starts at `p` ends (at most `limit` bytes on).
size_t nameEnd(std::string_view t, size_t p, size_t limit) {
    const size_t stop = std::min(t.size(), p + limit);
    while (p < stop) {
        size_t len = 0;
        if (!isNameChar(codePointAt(t, p, &len))) break;
        p += len;
    }
    return p;
}

struct Separator {
    size_t valueStart = 0;
    bool assign = false;  // "=" or ":" rather than blanks
    bool colon = false;
    bool spaced = false;  // blanks before the value
};

// "=", ":", "=>", ":=", their full-width and URL-escaped forms, or blanks alone; the key's
// closing quote may stand before it.
std::optional<Separator> separatorAt(std::string_view t, size_t p, size_t end) {
    const auto at = [&](size_t i) { return i < end ? t[i] : '\0'; };
    if (at(p) == '\\' && (at(p + 1) == '"' || at(p + 1) == '\''))
        p += 2;
    else if (at(p) == '"' || at(p) == '\'' || at(p) == '`')
        ++p;
    else if (at(p) == '%' && at(p + 1) == '2' && (at(p + 2) == '2' || at(p + 2) == '7'))
        p += 3;
    const auto skipBlanks = [&](size_t q) {
        while (q < end) {
            size_t len = 0;
            if (!isBlank(codePointAt(t, q, &len))) break;
            q += len;
        }
        return q;
    };
    Separator sep;
    const size_t blanks = p;
    p = skipBlanks(p);
    if (at(p) == '=' || at(p) == ':') {
        sep.assign = true;
        sep.colon = at(p) == ':' && at(p + 1) != '=';
        p += (at(p + 1) == '>' && at(p) == '=') || (at(p) == ':' && at(p + 1) == '=') ? 2 : 1;
    } else if (at(p) == '%' && at(p + 1) == '3' &&
               (lower(at(p + 2)) == 'd' || lower(at(p + 2)) == 'a')) {
        sep.assign = true;
        sep.colon = lower(at(p + 2)) == 'a';
        p += 3;
    } else if (t.substr(p, 3) == "＝" || t.substr(p, 3) == "：") {
        sep.assign = true;
        sep.colon = t.substr(p, 3) == "：";
        p += 3;
    } else if (p == blanks) {
        return std::nullopt;
    }
    const size_t before = p;
    p = skipBlanks(p);
    sep.spaced = p > before || !sep.assign;
    sep.valueStart = p;
    return sep;
}

class SecretScan {
  public:
    SecretScan(Masker& m, size_t end) : m_m(m), m_t(m.text().substr(0, end)), m_end(end) {}

    // Masks the value after the key whose name is [nameStart, keyEnd) and those of the keys
    // chained to it; where the search goes on.
    size_t from(size_t nameStart, size_t keyEnd) {
        std::optional<Key> key = keyEndingAt(m_t, nameStart, keyEnd);
        size_t resume = keyEnd;
        bool first = true;
        while (key) {
            const std::optional<Separator> sep = separatorAt(m_t, keyEnd, m_end);
            if (!sep) break;
            size_t v = sep->valueStart;
            resume = std::max(resume, v);
            if (key->workingDir && startsFolder(v)) break;
            size_t closed = 0;
            if (const std::optional<size_t> end = quoted(v, &closed)) {
                maskValue(*key, v, *end);
                m_m.keep(*end, closed);
                return closed;
            }
            v = skipScheme(v);
            if (key->header && sep->colon) {
                size_t end = v;
                while (end < m_end && m_t[end] != '\n' && m_t[end] != '\r') ++end;
                resume = end;
                while (end > v && (m_t[end - 1] == ' ' || m_t[end - 1] == '\t')) --end;
                maskValue(*key, v, end);
                break;
            }
            // "pwd= token=...": a key that owns what follows, not a value. A key word glued to
            // more ("abcdef1yapi_key=") is a value with a key chained to it, whatever the
            // separator: read as a name, the value before the key word would stay readable.
            if (sep->spaced && startsWithKey(v, false)) return v;
            const Plain value = plainValue(v);
            // "token expired": prose, read again from its first word, which may name a key of its
            // own ("pwd PHPSESSID = ...").
            if (first && !sep->assign && isProse(v, value.end)) return v;
            resume = std::max(resume, value.end);
            maskValue(*key, v, value.end);
            if (!value.chained) break;
            key = value.chained;
            keyEnd = value.keyEnd;
            first = false;
        }
        return resume;
    }

  private:
    struct Plain {
        size_t end = 0;
        std::optional<Key> chained;  // a key glued to the value's end ("abcdefgh9token=")
        size_t keyEnd = 0;
    };

    char at(size_t i) const { return i < m_end ? m_t[i] : '\0'; }

    bool startsFolder(size_t v) const {
        return at(v) == '/' || at(v) == '~' ||
               (isAsciiAlnum(at(v)) && at(v + 1) == ':' && (at(v + 2) == '\\' || at(v + 2) == '/'));
    }

    size_t skipScheme(size_t v) const {
        for (const std::string_view scheme :
             {std::string_view("bearer"), std::string_view("basic")}) {
            if (!startsWithNoCase(m_t, v, scheme)) continue;
            size_t q = v + scheme.size();
            if (at(q) != ' ' && at(q) != '\t') continue;
            while (at(q) == ' ' || at(q) == '\t') ++q;
            return q;
        }
        return v;
    }

    // A quoted value's end (its closing quote, or the end of the line), or none when the value
    // has no opening quote. The opening quote is moved past in `v`; `closed` is past the closing
    // quote.
    std::optional<size_t> quoted(size_t& v, size_t* closed) const {
        std::string_view close;
        size_t open = 0;
        if (at(v) == '"' || at(v) == '\'' || at(v) == '`') {
            close = m_t.substr(v, 1);
            open = 1;
        } else if (at(v) == '\\' && (at(v + 1) == '"' || at(v + 1) == '\'')) {
            close = m_t.substr(v, 2);
            open = 2;
        } else if (at(v) == '%' && at(v + 1) == '2' && (at(v + 2) == '2' || at(v + 2) == '7')) {
            close = m_t.substr(v, 3);
            open = 3;
        } else {
            return std::nullopt;
        }
        v += open;
        for (size_t i = v; i < m_end; ++i) {
            *closed = i;
            if (m_t[i] == '\n' || m_t[i] == '\r') return i;
            if (m_t.substr(i, close.size()) != close) continue;
            if (open == 1 && i > v && m_t[i - 1] == '\\') continue;
            *closed = i + close.size();
            return i;
        }
        *closed = m_end;
        return m_end;
    }

    // Whether a key's name and separator start at `v`; with `glued`, also a key word that ends a
    // longer name ("apitoken=").
    bool startsWithKey(size_t v, bool glued) const {
        const size_t end = nameEnd(m_t, v, 64);
        if (end == v) return false;
        const std::optional<Key> key = keyEndingAt(m_t, v, end);
        return key && (glued || key->start == v) && separatorAt(m_t, end, m_end);
    }

    // A key glued before the "=" or ":" at `i`, within the value that starts at `v`.
    std::optional<Key> keyBefore(size_t v, size_t i) const {
        if (i == v) return std::nullopt;
        const char last = m_t[i - 1];
        if (!isContinuation(last) && !isNameChar(char32_t(uint8_t(last)))) return std::nullopt;
        // Only a word that may end a longer name: a word that must stand alone would depend on
        // the value's last character, which a short value's mask hides.
        std::optional<Key> key = keyEndingAt(m_t, v, i, false);
        if (!key || key->word->glue != Glue::any) return std::nullopt;
        key->nameStart = key->start;
        key->header = key->word->header;  // what stands before it is the value, not its name
        return key;
    }

    // After "&", "?" or ";": a further "name=" of a query or a cookie list.
    bool startsParameter(size_t p) const {
        while (at(p) == ' ') ++p;
        const size_t end = nameEnd(m_t, p, 64);
        return end > p && at(end) == '=';
    }

    // A plain value runs to white space, a quote, the log's own Chinese words, "&", "?" or ";"
    // before a further parameter, or a further key glued to it ("abcdefgh9token=...").
    Plain plainValue(size_t v) const {
        size_t i = v;
        while (i < m_end) {
            size_t len = 0;
            const char32_t c = codePointAt(m_t, i, &len);
            // A key glued before "=" or ":", in any of their forms, chains; a full-width sign with
            // no key before it ends the value like the log's other wide text.
            const bool escaped = c == '%' && at(i + 1) == '3' &&
                                 (lower(at(i + 2)) == 'd' || lower(at(i + 2)) == 'a');
            if (c == '=' || c == ':' || escaped || c == U'\uFF1D' || c == U'\uFF1A') {
                if (std::optional<Key> key = keyBefore(v, i)) {
                    return {key->start, key, i};
                }
            }
            if (isSpace(c)) {
                // "secret= PHPSESSID = ...": a name ending in a key word, then "=" or ":" after
                // blanks, is a key chained to the value glued before its key word.
                std::optional<Key> key = keyBefore(v, i);
                const std::optional<Separator> sep =
                    key ? separatorAt(m_t, i, m_end) : std::nullopt;
                if (sep && sep->assign) return {key->start, key, i};
                break;
            }
            if (c == '"' || c == '\'' || c == '`' || isHanOrWide(c)) break;
            if (c == '\\' && (at(i + 1) == '"' || at(i + 1) == '\'')) break;
            if ((c == '&' || c == '?' || c == ';') && startsParameter(i + 1)) break;
            i += len;
        }
        return {i, std::nullopt, 0};
    }

    // "token expired": a key and a word after a blank are prose.
    bool isProse(size_t v, size_t end) const {
        while (end > v && (m_t[end - 1] == ',' || m_t[end - 1] == '.' || m_t[end - 1] == ';' ||
                           m_t[end - 1] == '!' || m_t[end - 1] == '?'))
            --end;
        for (size_t i = v; i < end; ++i) {
            const char c = m_t[i];
            if (uint8_t(c) < 0x80 && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
                return false;
        }
        return true;
    }

    // The key and its value are taken whole, masked or not: no later rule changes part of them,
    // so a second pass finds the same key and the same value.
    void maskValue(const Key& key, size_t v, size_t end) {
        m_m.keep(key.nameStart, v);
        const std::string_view value = m_t.substr(v, end - v);
        const size_t n = codePoints(value);
        if (key.word->password && n < 6) {
            m_m.add(v, end, "***");
        } else if (n >= 6) {
            m_m.add(v, end, maskText(value));
        } else {
            m_m.keep(v, end);
        }
    }

    Masker& m_m;
    std::string_view m_t;
    size_t m_end;
};

// Values of secret-looking keys: "key=value", "key: value", JSON, query and cookie forms.
void maskSecrets(Masker& m) {
    const RE2& re = rule(4);
    m.run(re, {"=", ":", "%", " ", "\t", "＝", "："}, [&](size_t s, size_t, size_t end) {
        // The name as a whole: the pattern's key word ends it, and the separator follows.
        const size_t keyEnd = nameEnd(m.text(), s, end - s);
        return SecretScan(m, end).from(s, keyEnd);
    });
}

// "Bearer ..." without its header's name; "*" belongs to the token, so a masked one reads the
// same.
void maskBearerTokens(Masker& m) {
    const RE2& re = rule(5);
    m.run(re, {"r", "R"}, [&](size_t s, size_t e, size_t) {
        size_t v = s + 6;
        while (m.text()[v] == ' ' || m.text()[v] == '\t') ++v;
        const std::string_view token = m.text().substr(v, e - v);
        // A word after it is prose ("bearer authentication", "bearer expires=3600"); a token has
        // more than letters, and its padding does not count.
        const std::string_view body = token.substr(0, token.find_last_not_of('=') + 1);
        const bool mixed = std::any_of(body.begin(), body.end(), [](char c) {
            return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '*');
        });
        // The word and the token are taken whole, masked or not, so that no later rule changes
        // part of them.
        const bool secret = token.size() >= 6 && (mixed || token.size() >= 20);
        m.keep(s, v);
        if (secret) {
            m.add(v, e, maskText(token));
        } else {
            m.keep(v, e);
        }
        return e;
    });
}

// The password in "scheme://user:password@host", or the whole user part without one.
void maskUserInfo(Masker& m) {
    const RE2& re = rule(6);
    m.run(re, {"://"}, [&](size_t s, size_t e, size_t) {
        const size_t user = m.text().find("://", s) + 3;
        const size_t at = e - 1;
        const size_t colon = m.text().substr(0, at).find(':', user);
        const size_t from = colon == std::string_view::npos ? user : colon + 1;
        if (from < at) m.add(from, at, maskText(m.text().substr(from, at - from)));
        return e;
    });
}

void maskUuids(Masker& m) {
    const RE2& re = rule(7);
    m.run(re, {"-"}, [&](size_t s, size_t e, size_t) {
        m.add(s, e, kUuidMasked);
        return e;
    });
}

// An e-mail address: the part before "@" masked, the domain as the domain rule masks it, both
// in one, so that a second pass reads the masked address ("jo***th@***.com") as one too.
void maskMailboxes(Masker& m) {
    const RE2& re = rule(8);
    m.run(re, {"@"}, [&](size_t s, size_t e, size_t) {
        const size_t at = m.text().find('@', s);
        m.add(s, e,
              maskText(m.text().substr(s, at - s)) + '@' +
                  maskedDomain(m.text().substr(at + 1, e - at - 1)));
        return e;
    });
}

bool isPrivateIpv4(int a, int b) {
    return a == 10 || a == 127 || a == 0 || (a == 192 && b == 168) ||
           (a == 172 && b >= 16 && b <= 31) || (a == 169 && b == 254) ||
           (a == 198 && (b == 18 || b == 19));
}

void maskIpv4(Masker& m) {
    const RE2& re = rule(9);
    m.run(re, {"."}, [&](size_t s, size_t e, size_t) {
        int n[4] = {0, 0, 0, 0};
        int k = 0;
        for (size_t i = s; i < e; ++i) {
            const char c = m.text()[i];
            if (c == '.')
                ++k;
            else
                n[k] = n[k] * 10 + (c - '0');
        }
        if (std::all_of(n, n + 4, [](int x) { return x <= 255; }) && !isPrivateIpv4(n[0], n[1])) {
            m.add(s, e, std::to_string(n[0]) + '.' + std::to_string(n[1]) + ".*.*");
        }
        return e;
    });
}

// Whether a run of hexadecimal groups and colons is to be masked: an IPv6 address, full or
// compressed, that is not loopback, link-local or private, and any other run of four colons or
// more between groups (a hardware address).
bool isMaskedIpv6(std::string_view run) {
    if (run.size() >= 2 && run[0] == ':' && run[1] != ':') run.remove_prefix(1);
    const size_t gap = run.find("::");
    if (gap != std::string_view::npos && run.find("::", gap + 1) != std::string_view::npos)
        return false;
    std::vector<uint32_t> head;
    std::vector<uint32_t> tail;
    std::vector<uint32_t>* groups = &head;
    size_t i = 0;
    size_t colons = 0;
    bool trailingColon = false;
    while (i < run.size()) {
        if (i == gap) {
            groups = &tail;
            i += 2;
            colons += 2;
            continue;
        }
        size_t j = i;
        uint32_t value = 0;
        while (j < run.size() && run[j] != ':' && j - i < 5) {
            const char c = lower(run[j]);
            value = value * 16 + uint32_t(c <= '9' ? c - '0' : c - 'a' + 10);
            ++j;
        }
        if (j == i || j - i > 4) return false;
        groups->push_back(value);
        i = j;
        if (i < run.size() && i != gap) {
            ++colons;
            ++i;
            trailingColon = i == run.size();
        }
    }
    if (gap == std::string_view::npos) {
        if (colons < 4) return false;
        if (head.size() != 8 || trailingColon) return true;
    } else if (head.size() + tail.size() > 7 || head.size() + tail.size() == 0 || trailingColon) {
        return false;
    }
    std::array<uint32_t, 8> a{};
    std::copy(head.begin(), head.end(), a.begin());
    std::copy(tail.begin(), tail.end(), a.end() - qsizetype(tail.size()));
    const bool unspecified = std::all_of(a.begin(), a.begin() + 7, [](uint32_t g) { return !g; });
    if (unspecified && a[7] <= 1) return false;                                // "::" and "::1"
    if ((a[0] & 0xffc0) == 0xfe80 || (a[0] & 0xfe00) == 0xfc00) return false;  // local, private
    return true;
}

void maskIpv6(Masker& m) {
    const RE2& re = rule(10);
    m.run(re, {":"}, [&](size_t s, size_t e, size_t) {
        const std::string_view t = m.text();
        // Not a part of a name, a number or a mask ("a::cd.io", whose "cd.io" becomes "***.io";
        // "a::ss://x", whose link becomes a placeholder).
        const auto joins = [](char c) {
            return isAsciiWord(c) || c == '.' || c == '*' || c == '<';
        };
        const bool apart = (s == 0 || !joins(t[s - 1])) && (e == t.size() || !joins(t[e]));
        if (apart && isMaskedIpv6(t.substr(s, e - s))) m.add(s, e, kIpv6Hidden);
        return e;
    });
}

// Domain names outside the allow-list keep only their top-level label; program file names stay.
void maskDomains(Masker& m) {
    const RE2& re = rule(11);
    m.run(re, {"."}, [&](size_t s, size_t e, size_t) {
        const std::string_view t = m.text();
        // After a path's separator a name is a file's or a folder's, never a host's; "//" starts
        // an address's host.
        if (s > 0 && (t[s - 1] == '\\' || (t[s - 1] == '/' && (s < 2 || t[s - 2] != '/'))))
            return e;
        const std::string_view name = t.substr(s, e - s);
        const std::string masked = maskedDomain(name, t.substr(e, 2));
        if (masked != name) m.add(s, e, masked);
        return e;
    });
}

// A lone surrogate becomes U+FFFD, so the text is valid UTF-8 once converted.
QString validUtf16(const QString& text) {
    if (text.isValidUtf16()) return text;
    QString fixed = text;
    for (qsizetype i = 0; i < fixed.size(); ++i) {
        const QChar c = fixed.at(i);
        if (c.isHighSurrogate() && i + 1 < fixed.size() && fixed.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            fixed[i] = QChar::ReplacementCharacter;
        }
    }
    return fixed;
}

}  // namespace

QString mask(const QString& value) {
    const QByteArray utf8 = validUtf16(value).toUtf8();
    return QString::fromStdString(maskText(std::string_view(utf8.data(), size_t(utf8.size()))));
}

QString scrubDiagnostics(const QString& text) {
    if (text.isEmpty()) return text;
    const QString valid = validUtf16(text);
    Masker m(valid.toStdString());
    // Whole things first (links, key blocks), so no value or name inside them is judged on its
    // own; then values, before the tokens, addresses and names they may hold. A value ends where
    // an earlier rule's mask starts, so only masks a second pass reads alike (placeholders, key
    // blocks) come before the values.
    std::vector<int> hits;
    RE2::Set::ErrorInfo error{};
    const RE2::Set* set = ruleSet();
    const bool known =
        set && (set->Match(m.text(), &hits, &error) || error.kind == RE2::Set::kNoError);
    if (known && hits.empty()) return valid;
    const auto may = [&](void (*rule)(Masker&), int k) {
        if (!known || std::find(hits.begin(), hits.end(), k) != hits.end()) rule(m);
    };
    may(keepEarlierMasks, 0);
    may(hideLinks, 1);
    may(maskPrivateKeys, 2);
    may(maskSecrets, 4);
    may(maskBearerTokens, 5);
    may(maskPathTokens, 3);
    may(maskUserInfo, 6);
    may(maskUuids, 7);
    may(maskMailboxes, 8);
    may(maskIpv4, 9);
    may(maskIpv6, 10);
    may(maskDomains, 11);
    return QString::fromStdString(m.result());
}

}  // namespace diag_scrub
