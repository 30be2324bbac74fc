#include "app/diag/diag_scrub.h"

#include <QByteArray>
#include <QChar>
#include <QStringView>

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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
// A scheme glued to the text before it still starts a link: "io***ss://…" is a link after a
// masked word, and reading it so keeps the link hidden on every pass.
#define HV_LINK_SCHEME \
    R"((?i)(?:ss|ssr|vmess|vless|trojan|anytls|hysteria2?|tuic|alipays?|weixin)://)"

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

// A value an earlier pass masked: "***", or two characters, "***" and two more.
bool isMasked(std::string_view v) {
    if (v == "***") return true;
    if (codePoints(v) != 7) return false;
    size_t head = 0;
    for (int k = 0; k < 2; ++k) {
        ++head;
        while (head < v.size() && isContinuation(v[head])) ++head;
    }
    return v.substr(head, 3) == "***";
}

// A secret value: two and two characters of a short one tell too much (four digits of a six-digit
// code), so under 8 it is hidden whole. A mask an earlier pass wrote stays as it is.
std::string maskSecret(std::string_view v) {
    if (isMasked(v)) return std::string(v);
    return codePoints(v) < 8 ? std::string("***") : maskText(v);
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

// ----- Rules -----------------------------------------------------------------------------------

// The key words as one alternation, longest first, for the patterns that find where a key may
// end; with `gluedOnly`, only those that may end a longer name, so may be glued to the value
// before them.
std::string keyWordAlternation(bool gluedOnly = false) {
    std::vector<std::string> words;
    for (const KeyWord& w : kKeyWords) {
        if (gluedOnly && w.glue != Glue::any) continue;
        const QByteArray utf8 =
            QString::fromUtf16(w.word.data(), qsizetype(w.word.size())).toUtf8();
        words.push_back(RE2::QuoteMeta(std::string_view(utf8.data(), size_t(utf8.size()))));
    }
    std::sort(words.begin(), words.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : "|") + w;
    return out;
}

enum RuleIndex {
    kEarlierMasks,
    kLinks,
    kPrivateKeys,
    kPathTokens,
    kMarkup,
    kSecrets,
    kBearer,
    kNamedTokens,
    kUserInfo,
    kUuids,
    kMailboxes,
    kIpv4,
    kIpv6,
    kDomains,
    kRuleCount
};

// The rules' patterns, by their index above.
// The compiled rules are never freed: the worker of prepareInBackground may still be compiling
// them while the process ends.
const std::vector<std::string>& rulePatterns() {
    static const std::vector<std::string>& patterns = *new std::vector<std::string>([] {
        std::vector<std::string> p(kRuleCount);
        p[kEarlierMasks] =
            R"(<节点链接已隐去>|<支付链接已隐去>|<IPv6已隐去>|\*{8}-\*{4}-\*{4}-\*{4}-\*{12})";
        p[kLinks] = HV_LINK_SCHEME R"([^)" HV_SPACE R"(]+)";
        p[kPrivateKeys] = R"(-----BEGIN [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----)";
        // The key segment, up to two short ones after it ("/sub/clash/"), then the token, with
        // "/" plain or URL-encoded.
        p[kPathTokens] = R"((?i)(?:/|%2F)(?:link|s|sub|subscribe|token|pay))"
                         R"((?:(?:/|%2F)[^/?#,"'`<>\\%*)" HV_SPACE R"(]{1,5}){0,2})"
                         R"((?:/|%2F)([^/?#,"'`<>\\%)" HV_SPACE R"(]+))";
        // "<password>value</password>": the names are compared in code.
        p[kMarkup] =
            R"(<([A-Za-z_][A-Za-z0-9_.\-]*)(?:[ \t][^<>]*)?>([^<>]*)</([A-Za-z_][A-Za-z0-9_.\-]*)>)";
        p[kSecrets] = R"((?i)([\p{L}\p{N}_\-]*(?:)" + keyWordAlternation() +
                      R"())(?:\\?["'`]|%2[27]|\*\*)?)"
                      R"((?:[ \t\x{A0}\x{3000}]*(?:=>|->|:=|=|:|＝|：|%3[dDaA]|是|为|為)|[ \t]+))";
        p[kBearer] = R"((?i)\bbearer[ \t]+[A-Za-z0-9\-._~+/*]+=*)";
        // Tokens that carry their kind: a JSON web token, code-hosting, AI-service and cloud keys.
        p[kNamedTokens] = R"(\beyJ[A-Za-z0-9_\-]{8,}\.eyJ[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]*|)"
                          R"(\b(?:gh[pousr]_[A-Za-z0-9]{20,}|github_pat_[A-Za-z0-9_]{20,}|)"
                          R"(sk-[A-Za-z0-9_\-]{32,}|AKIA[0-9A-Z]{16})\b)";
        p[kUserInfo] = R"([A-Za-z][A-Za-z0-9+.\-]*://[^/?#@<>\\"')" HV_SPACE R"(]+@)";
        // Glued to a word or not ("user_<uuid>"): a UUID's shape is enough.
        p[kUuids] =
            R"([0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12})";
        p[kMailboxes] =
            R"([A-Za-z0-9._%+*\-]+@(?:\*\*\*\.|(?:[A-Za-z0-9](?:[A-Za-z0-9\-]*[A-Za-z0-9])?\.)+))"
            R"([A-Za-z]{2,24}\b)";
        p[kIpv4] = R"(\b\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}\b)";
        p[kIpv6] = R"([0-9A-Fa-f]*:[0-9A-Fa-f]*:[0-9A-Fa-f:]*)";
        p[kDomains] = R"(\b(?:[A-Za-z0-9](?:[A-Za-z0-9\-]*[A-Za-z0-9])?\.)+[A-Za-z]{2,24}\b)";
        return p;
    }());
    return patterns;
}

const RE2& rule(size_t k) {
    static const std::vector<std::unique_ptr<RE2>>& compiled =
        *new std::vector<std::unique_ptr<RE2>>([] {
            std::vector<std::unique_ptr<RE2>> all;
            for (const std::string& p : rulePatterns())
                all.push_back(std::make_unique<RE2>(p, patternOptions()));
            return all;
        }());
    return *compiled[k];
}

// All patterns in one: a single scan tells which rules can match at all, so an ordinary line
// pays for one scan rather than one per rule. None when it cannot be built.
const RE2::Set* ruleSet() {
    static const RE2::Set* set = [] {
        auto* s = new RE2::Set(patternOptions(), RE2::UNANCHORED);
        for (const std::string& p : rulePatterns()) {
            if (s->Add(p, nullptr) < 0) return static_cast<RE2::Set*>(nullptr);
        }
        return s->Compile() ? s : nullptr;
    }();
    return set;
}

// Masks an earlier pass wrote stay as they are.
void keepEarlierMasks(Masker& m) {
    const RE2& re = rule(kEarlierMasks);
    m.run(re, {"<", "*"}, [&](size_t s, size_t e, size_t) {
        m.keep(s, e);
        return e;
    });
}

// Proxy share links and payment-app addresses, whole up to the next white space.
void hideLinks(Masker& m) {
    const RE2& re = rule(kLinks);
    const std::string_view t = m.text();
    m.run(re, {"://"}, [&](size_t s, size_t e, size_t) {
        const bool pay = startsWithNoCase(t, s, "alipay") || startsWithNoCase(t, s, "weixin");
        m.add(s, e, pay ? kPayHidden : kShareHidden);
        return e;
    });
}

// The body of a private key block, up to its end line (or the end of the text).
void maskPrivateKeys(Masker& m) {
    const RE2& re = rule(kPrivateKeys);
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
        // The end line is kept too, so that no later rule reads into it and a second pass finds
        // the block's end where the first did.
        if (close == end) return close;
        size_t closeEnd = close + 8;
        const size_t dashes = t.find("-----", closeEnd);
        if (dashes != std::string_view::npos && dashes - closeEnd <= 40 &&
            std::all_of(t.begin() + qsizetype(closeEnd), t.begin() + qsizetype(dashes),
                        [](char c) { return c == ' ' || (c >= 'A' && c <= 'Z'); }))
            closeEnd = dashes + 5;
        m.keep(close, closeEnd);
        return closeEnd;
    });
}

// Subscription and payment addresses that carry the token as a path segment.
void maskPathTokens(Masker& m) {
    const RE2& re = rule(kPathTokens);
    const std::string_view t = m.text();
    const Piece whole(t.data(), t.size());
    m.run(re, {"/", "%2F", "%2f"}, [&](size_t s, size_t e, size_t) {
        Piece token[2];
        if (!re.Match(whole, s, e, RE2::ANCHOR_BOTH, token, 2)) return e;
        const size_t v = size_t(token[1].data() - t.data());
        const std::string_view value = t.substr(v, e - v);
        // A short one is kept whole too, so that no later rule makes it long enough to mask.
        m.keep(s, v);
        // Two and two also under 8 characters: a short segment is a word more often than a token,
        // and the mask is read back the same way where a later rule's text follows it.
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
        // A mask's stars stand for letters or digits ("10***id"); a lone star is punctuation.
        const bool masked = start >= 3 && t.substr(start - 3, 3) == "***";
        const bool glued = start > 0 && (isAsciiAlnum(t[start - 1]) || masked) &&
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

// ----- A key's value, in each of its forms ----------------------------------------------------

// What follows a key is read one pattern at a time, each tried where the last one ended: the
// separator, then the value in one of its forms (quoted, a header's line, plain). Code decides
// between the forms and chains keys, one match at a time.

#define HV_BLANK R"([ \t\x{A0}\x{3000}])"
#define HV_CHAIN_SIGN R"((?:=|:|%3[dDaA]|＝|：))"
// What ends a plain value: white space and control characters, quotes, and the log's own Chinese
// words and wide punctuation.
#define HV_VALUE_STOP                                                                    \
    R"(\x00-\x20\x7F\x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F})"      \
    R"(\x{205F}"'`\x{3000}-\x{303F}\x{3400}-\x{4DBF}\x{4E00}-\x{9FFF}\x{F900}-\x{FAFF})" \
    R"(\x{FF00}-\x{FFEF})"

struct ValuePatterns {
    // The key's closing quote or a bold key's stars, blanks, the sign, blanks, control
    // characters, and a line break with the next line's indent.
    RE2 separator{R"((\\["']|["'`]|%2[27]|\*\*)?()" HV_BLANK
                  R"(*)((?:=>|->|:=|=|:|＝|：|%3[dDaA]|是|为|為)?)()" HV_BLANK
                  R"(*)([\x00-\x09\x0B\x0C\x0E-\x1F]*)((?:\r\n?|\n)[ \t]+)?)",
                  patternOptions()};
    // Quoted values, by their opening quote: up to the closing one or the end of the line. A
    // backslash escapes a plain quote.
    RE2 doubleQuoted{R"("((?:\\[^\r\n]|[^\r\n])*?)(?:(")|[\r\n]|\z))", patternOptions()};
    RE2 singleQuoted{R"('((?:\\[^\r\n]|[^\r\n])*?)(?:(')|[\r\n]|\z))", patternOptions()};
    RE2 backQuoted{R"(`((?:\\[^\r\n]|[^\r\n])*?)(?:(`)|[\r\n]|\z))", patternOptions()};
    RE2 escapedDouble{R"(\\"([^\r\n]*?)(?:(\\")|[\r\n]|\z))", patternOptions()};
    RE2 escapedSingle{R"(\\'([^\r\n]*?)(?:(\\')|[\r\n]|\z))", patternOptions()};
    RE2 encodedDouble{R"(%22([^\r\n]*?)(?:(%22)|[\r\n]|\z))", patternOptions()};
    RE2 encodedSingle{R"(%27([^\r\n]*?)(?:(%27)|[\r\n]|\z))", patternOptions()};
    // "Bearer "/"Basic " before a header's value.
    RE2 scheme{R"((?i)(?:bearer|basic)[ \t]+)", patternOptions()};
    // What ends a plain value, searched for from its start, so the first one found is its end:
    // a key word glued to it before a sign ("abcdefgh9token=", chained), "&", "?" or ";"
    // before a further parameter or an earlier mask, an escaped quote, a character that ends
    // values, or the end.
    RE2 plainEnd{R"((?i:)" + keyWordAlternation(true) +
                     R"()[ \t\x{A0}\x{3000}]*)" HV_CHAIN_SIGN
                     R"(|[&?;] *[\p{L}\p{N}_\-]+=|[&?;]\z|\\["']|[)" HV_VALUE_STOP R"(]|\z)",
                 patternOptions()};
    // The key of a chained value, where the end above starts with one.
    RE2 chainedKey{
        R"(((?i:)" + keyWordAlternation(true) + R"())[ \t\x{A0}\x{3000}]*)" HV_CHAIN_SIGN,
        patternOptions()};
    // A value in words: letters and other scripts, perhaps a stop at its end.
    RE2 words{R"((?:[A-Za-z]|[^\x00-\x7F])*[,.;!?]*)", patternOptions()};
    // A folder after "PWD=": an absolute path, the home folder, a drive.
    RE2 folder{R"([/~]|[A-Za-z0-9]:[\\/])", patternOptions()};
};

const ValuePatterns& valuePatterns() {
    static const ValuePatterns& p = *new ValuePatterns;
    return p;
}

struct Separator {
    size_t valueStart = 0;
    bool assign = false;  // "=" or ":" rather than blanks
    bool colon = false;
    bool spaced = false;  // blanks before the value
};

// The separator after a key that ends at `p`: "=", ":", "=>", ":=", "->", their full-width and
// URL-escaped forms, "是", or blanks alone; the key's closing quote may stand before it. A YAML
// value may start on the next, indented line.
std::optional<Separator> separatorAt(std::string_view t, size_t p, size_t end) {
    Piece g[7];
    const Piece whole(t.data(), end);
    if (!valuePatterns().separator.Match(whole, p, end, RE2::ANCHOR_START, g, 7))
        return std::nullopt;
    const auto endOf = [&](const Piece& piece) {
        return size_t(piece.data() - t.data()) + piece.size();
    };
    Separator sep;
    const std::string_view sign(g[3].data(), g[3].size());
    sep.assign = !sign.empty();
    if (!sep.assign && g[2].empty()) return std::nullopt;
    if (!sep.assign) {
        sep.spaced = true;
        sep.valueStart = endOf(g[2]);
        return sep;
    }
    sep.colon = sign == ":" || sign == "：" || sign == "%3a" || sign == "%3A";
    sep.spaced = !g[4].empty() || !g[5].empty();
    sep.valueStart = endOf(g[5]);
    if (!g[6].empty()) {
        const size_t next = endOf(g[6]);
        size_t len = 0;
        const auto blankRun = [&](size_t q) {
            while (q < end && isBlank(codePointAt(t, q, &len))) q += len;
            return q;
        };
        const size_t q = blankRun(next);
        if (q < end && !isSpace(codePointAt(t, q, &len))) sep.valueStart = q;
    }
    return sep;
}

// A key's value [v, end): a short one stays unless the key names a password; the value is taken
// whole either way, so no later rule changes part of it.
void maskKeyValue(Masker& m, const Key& key, size_t v, size_t end) {
    const std::string_view value = m.text().substr(v, end - v);
    if (!key.word->password && codePoints(value) < 6) {
        m.keep(v, end);
    } else if (value.find_first_of("\"'`\\") != std::string_view::npos) {
        // Characters kept beside a quote would be read apart from the mask the next time.
        m.add(v, end, isMasked(value) ? std::string(value) : std::string("***"));
    } else {
        m.add(v, end, maskSecret(value));
    }
}

class SecretScan {
  public:
    SecretScan(Masker& m, size_t end)
        : m_m(m), m_t(m.text().substr(0, end)), m_end(end), m_whole(m_t.data(), m_t.size()) {}

    // Masks the value after the key whose name is [nameStart, keyEnd) and those of the keys
    // chained to it; where the search goes on.
    size_t from(size_t nameStart, size_t keyEnd) {
        const ValuePatterns& p = valuePatterns();
        std::optional<Key> key = keyEndingAt(m_t, nameStart, keyEnd);
        size_t resume = keyEnd;
        bool first = true;
        while (key) {
            const std::optional<Separator> sep = separatorAt(m_t, keyEnd, m_end);
            if (!sep) break;
            size_t v = sep->valueStart;
            resume = std::max(resume, v);
            if (key->workingDir && matchAt(p.folder, v, 0, nullptr)) break;
            if (const std::optional<Quoted> q = quoted(v)) {
                maskValue(*key, q->from, q->to);
                m_m.keep(q->to, q->closed);
                return q->closed;
            }
            Piece g[2];
            if (v < m_end && (m_t[v] | 0x20) == 'b' && matchAt(p.scheme, v, 1, g)) v = endOf(g[0]);
            if (key->header && sep->colon) {
                // A header's value: the rest of the line, without its trailing blanks.
                const size_t lineEnd = std::min(m_t.find_first_of("\r\n", v), m_end);
                const size_t last = m_t.substr(0, lineEnd).find_last_not_of(" \t");
                maskValue(*key, v, last == std::string_view::npos ? v : std::max(v, last + 1));
                resume = lineEnd;
                break;
            }
            // "pwd= token=...": a key that owns what follows, not a value. A key word glued to
            // more ("abcdef1yapi_key=") is a value with a key chained to it, whatever the
            // separator: read as a name, the value before the key word would stay readable.
            if (sep->spaced && startsWithKey(v)) return v;
            Piece stop;
            if (!p.plainEnd.Match(m_whole, v, m_end, RE2::UNANCHORED, &stop, 1)) break;
            const size_t valueEnd = size_t(stop.data() - m_t.data());
            // "token expired": prose, read again from its first word, which may name a key of its
            // own ("pwd PHPSESSID = ...").
            if (first && !sep->assign && RE2::FullMatch(m_t.substr(v, valueEnd - v), p.words))
                return v;
            resume = std::max(resume, valueEnd);
            maskValue(*key, v, valueEnd);
            // A key glued to the value's end ("abcdefgh9token=") chains; any other end is one
            // character, or "&", "?" or ";" before a parameter.
            if (stop.size() < 3 || stop[0] == '&' || stop[0] == '?' || stop[0] == ';' ||
                !p.chainedKey.Match(m_whole, valueEnd, endOf(stop), RE2::ANCHOR_START, g, 2))
                break;
            keyEnd = endOf(g[1]);
            key = keyEndingAt(m_t, valueEnd, keyEnd, false);
            if (key) {
                key->nameStart = key->start;
                key->header = key->word->header;  // what stands before it is the value
            }
            first = false;
        }
        return resume;
    }

  private:
    struct Quoted {
        size_t from = 0;  // the value, without its quotes
        size_t to = 0;
        size_t closed = 0;  // past the closing quote, or the value's end without one
    };

    size_t endOf(const Piece& piece) const {
        return size_t(piece.data() - m_t.data()) + piece.size();
    }

    bool matchAt(const RE2& re, size_t at, int groups, Piece* g) const {
        Piece none;
        return re.Match(m_whole, at, m_end, RE2::ANCHOR_START, groups > 0 ? g : &none,
                        groups > 0 ? groups : 0);
    }

    // A quoted value after its opening quote, or none when the value has no opening quote.
    std::optional<Quoted> quoted(size_t v) const {
        const ValuePatterns& p = valuePatterns();
        // The opening quote's first character picks the forms to try.
        const char open = v < m_end ? m_t[v] : '\0';
        std::array<const RE2*, 2> forms{};
        if (open == '"') forms = {&p.doubleQuoted, nullptr};
        if (open == '\'') forms = {&p.singleQuoted, nullptr};
        if (open == '`') forms = {&p.backQuoted, nullptr};
        if (open == '\\') forms = {&p.escapedDouble, &p.escapedSingle};
        if (open == '%') forms = {&p.encodedDouble, &p.encodedSingle};
        for (const RE2* re : forms) {
            Piece g[3];
            if (!re || !matchAt(*re, v, 3, g)) continue;
            Quoted q;
            q.from = size_t(g[1].data() - m_t.data());
            q.to = endOf(g[1]);
            q.closed = g[2].data() ? endOf(g[2]) : q.to;
            return q;
        }
        return std::nullopt;
    }

    // Whether a key's name and separator start at `v`, its key word the whole name.
    bool startsWithKey(size_t v) const {
        Piece g[2];
        if (!matchAt(rule(kSecrets), v, 2, g)) return false;
        const std::optional<Key> key = keyEndingAt(m_t, v, endOf(g[1]));
        return key && key->start == v && separatorAt(m_t, endOf(g[1]), m_end);
    }

    // The key and its value are taken whole, masked or not: no later rule changes part of them,
    // so a second pass finds the same key and the same value.
    void maskValue(const Key& key, size_t v, size_t end) {
        m_m.keep(key.nameStart, v);
        maskKeyValue(m_m, key, v, end);
    }

    Masker& m_m;
    std::string_view m_t;
    size_t m_end;
    Piece m_whole;
};

// Values of secret-looking keys: "key=value", "key: value", JSON, query and cookie forms.
void maskSecrets(Masker& m) {
    const RE2& re = rule(kSecrets);
    const std::string_view t = m.text();
    const Piece whole(t.data(), t.size());
    m.run(re, {"=", ":", "%", " ", "\t", "＝", "：", "是", "为", "為"},
          [&](size_t s, size_t e, size_t end) {
              // The name as a whole: the pattern's key word ends it, and the separator follows
              // (a separator said in words, "密码是…", is itself a name's character).
              Piece name[2];
              if (!re.Match(whole, s, e, RE2::ANCHOR_BOTH, name, 2)) return e;
              const size_t keyEnd = size_t(name[1].data() - t.data()) + name[1].size();
              return SecretScan(m, end).from(s, keyEnd);
          });
}

// "<password>value</password>": a key's value between its tags; the attributes are read as any
// other text.
void maskMarkup(Masker& m) {
    const RE2& re = rule(kMarkup);
    const std::string_view t = m.text();
    const Piece whole(t.data(), t.size());
    m.run(re, {"</"}, [&](size_t s, size_t e, size_t) {
        Piece g[4];
        if (!re.Match(whole, s, e, RE2::ANCHOR_BOTH, g, 4)) return e;
        const std::string_view open = t.substr(size_t(g[1].data() - t.data()), g[1].size());
        const std::string_view close = t.substr(size_t(g[3].data() - t.data()), g[3].size());
        const auto same = [&] {
            if (open.size() != close.size()) return false;
            for (size_t k = 0; k < open.size(); ++k) {
                if (lower(open[k]) != lower(close[k])) return false;
            }
            return true;
        };
        const size_t nameStart = size_t(g[1].data() - t.data());
        const size_t nameEnd = nameStart + g[1].size();
        const std::optional<Key> key = same() ? keyEndingAt(t, nameStart, nameEnd) : std::nullopt;
        // The closing tag is left to the text after it: a markup that is not a key's goes on
        // being read as text from just after its name.
        if (!key) return nameEnd;
        const size_t v = size_t(g[2].data() - t.data());
        const size_t end = v + g[2].size();
        m.keep(s, nameEnd);
        m.keep(v - 1, v);
        maskKeyValue(m, *key, v, end);
        m.keep(end, e);
        return e;
    });
}

// Tokens whose shape says what they are, wherever they stand.
void maskNamedTokens(Masker& m) {
    const RE2& re = rule(kNamedTokens);
    m.run(re, {"eyJ", "gh", "github_pat_", "sk-", "AKIA"}, [&](size_t s, size_t e, size_t) {
        m.add(s, e, maskSecret(m.text().substr(s, e - s)));
        return e;
    });
}

// "Bearer ..." without its header's name; "*" belongs to the token, so a masked one reads the
// same.
void maskBearerTokens(Masker& m) {
    const RE2& re = rule(kBearer);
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
            m.add(v, e, maskSecret(token));
        } else {
            m.keep(v, e);
        }
        return e;
    });
}

// The password in "scheme://user:password@host", or the whole user part without one.
void maskUserInfo(Masker& m) {
    const RE2& re = rule(kUserInfo);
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
    const RE2& re = rule(kUuids);
    m.run(re, {"-"}, [&](size_t s, size_t e, size_t) {
        m.add(s, e, kUuidMasked);
        return e;
    });
}

// An e-mail address: the part before "@" masked, the domain as the domain rule masks it, both
// in one, so that a second pass reads the masked address ("jo***th@***.com") as one too.
void maskMailboxes(Masker& m) {
    const RE2& re = rule(kMailboxes);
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
    const RE2& re = rule(kIpv4);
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
    const RE2& re = rule(kIpv6);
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
    const RE2& re = rule(kDomains);
    m.run(re, {"."}, [&](size_t s, size_t e, size_t) {
        const std::string_view t = m.text();
        // After a path's separator a name is a file's or a folder's, never a host's; "//" starts
        // an address's host.
        if (s > 0 && (t[s - 1] == '\\' || (t[s - 1] == '/' && (s < 2 || t[s - 2] != '/'))))
            return e;
        // After a URL-encoded character ("%2F%2Fpanel.example.com") the name starts past its
        // two digits.
        if (s > 0 && t[s - 1] == '%' && e - s > 3 && std::isxdigit(uint8_t(t[s])) &&
            std::isxdigit(uint8_t(t[s + 1])) && isAsciiAlnum(t[s + 2]))
            s += 2;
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

// How much a line says, for its bound: letters, digits and other scripts, without the masks' own
// stars and placeholders. A mask keeps a part of what it replaces or nothing, so masking never
// makes a line say more, and a line cut to the bound is not cut again on a second pass.
constexpr std::array<std::u16string_view, 3> kPlaceholders{u"<节点链接已隐去>", u"<支付链接已隐去>",
                                                           u"<IPv6已隐去>"};

// Where the line that starts at `from` says `budget` characters (the line's end when it says
// fewer), and whether it says more than `limit`. Reads up to the line's end at most.
struct LineRead {
    qsizetype cut = 0;
    qsizetype end = 0;
    bool over = false;
};
LineRead readLine(QStringView text, qsizetype from, qsizetype budget, qsizetype limit) {
    LineRead r;
    qsizetype said = 0;
    qsizetype i = from;
    r.cut = -1;
    while (i < text.size() && text[i] != u'\n') {
        const char16_t c = text[i].unicode();
        if (c == u'<') {
            const QStringView rest = text.mid(i);
            const auto hit = std::find_if(kPlaceholders.begin(), kPlaceholders.end(), [&](auto p) {
                return rest.startsWith(QStringView(p.data(), qsizetype(p.size())));
            });
            if (hit != kPlaceholders.end()) {
                i += qsizetype(hit->size());
                continue;
            }
        }
        if (c >= 0x80 || (c < 0x80 && isAsciiAlnum(char(c)))) {
            if (said == budget && r.cut < 0) r.cut = i;
            if (++said > limit) r.over = true;
        }
        ++i;
    }
    r.end = i;
    if (r.cut < 0) r.cut = i;
    return r;
}

}  // namespace

QString boundLines(const QString& text) {
    // Room for the mark itself within the bound.
    constexpr qsizetype kBudget = kLineBound - 32;
    QString out;
    qsizetype copied = 0;
    qsizetype from = 0;
    while (from <= text.size()) {
        const LineRead line = readLine(text, from, kBudget, kLineBound);
        if (line.over) {
            if (out.isNull()) out.reserve(text.size());
            qsizetype cut = line.cut;
            // The cut goes back to the last white space near it, so no part of a value is left
            // short enough to pass for a whole one.
            for (qsizetype k = cut; k > std::max(from, cut - 256); --k) {
                if (text[k - 1].isSpace()) {
                    cut = k;
                    break;
                }
            }
            if (cut > from && text[cut - 1].isHighSurrogate()) --cut;
            out += QStringView(text).mid(copied, cut - copied);
            out += QStringLiteral("…(本行过长, 已截去 %1 字)").arg(line.end - cut);
            copied = line.end;
        }
        from = line.end + 1;
    }
    if (out.isNull()) return text;
    out += QStringView(text).mid(copied);
    return out;
}

QString mask(const QString& value) {
    const QByteArray utf8 = validUtf16(value).toUtf8();
    return QString::fromStdString(maskText(std::string_view(utf8.data(), size_t(utf8.size()))));
}

namespace {

// The worker of prepareInBackground. Never freed, and joined by the first line masked, so that no
// worker outlives it and nothing it uses is freed under it at exit.
struct WarmUp {
    std::mutex mutex;
    std::thread worker;
    bool started = false;
    std::atomic<bool> pending{false};
};

WarmUp& warmUp() {
    static WarmUp& w = *new WarmUp;
    return w;
}

void awaitWarmUp() {
    if (!warmUp().pending.load(std::memory_order_acquire)) return;
    std::lock_guard lock(warmUp().mutex);
    if (warmUp().worker.joinable()) warmUp().worker.join();
    warmUp().pending.store(false, std::memory_order_release);
}

}  // namespace

QString scrubUnbounded(const QString& text) {
    awaitWarmUp();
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
    may(keepEarlierMasks, kEarlierMasks);
    may(hideLinks, kLinks);
    may(maskPrivateKeys, kPrivateKeys);
    may(maskMarkup, kMarkup);
    may(maskSecrets, kSecrets);
    may(maskBearerTokens, kBearer);
    may(maskNamedTokens, kNamedTokens);
    may(maskPathTokens, kPathTokens);
    may(maskUserInfo, kUserInfo);
    may(maskUuids, kUuids);
    may(maskMailboxes, kMailboxes);
    may(maskIpv4, kIpv4);
    may(maskIpv6, kIpv6);
    may(maskDomains, kDomains);
    return QString::fromStdString(m.result());
}

QString scrubDiagnostics(const QString& text) {
    return scrubUnbounded(boundLines(text));
}

void prepareInBackground() {
    std::lock_guard lock(warmUp().mutex);
    if (warmUp().started) return;
    warmUp().started = true;
    warmUp().worker = std::thread([] {
        (void)rule(0);
        (void)ruleSet();
        (void)valuePatterns();
    });
    warmUp().pending.store(true, std::memory_order_release);
}

}  // namespace diag_scrub
