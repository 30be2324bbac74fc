#include "app/diag/diag_scrub.h"

#include <QLatin1String>
#include <QStringView>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

// Every pass is a hand-written scan that reads each character a bounded number of times: a log
// line can hold megabytes of outside text (a line name, a panel's reply), and a pattern that
// backtracks would hold the caller's thread for minutes on a long run of dashes or digits.
namespace diag_scrub {
namespace {

// Large public services: readable names here help support and identify nobody.
constexpr std::array<QLatin1String, 12> kAllowedDomains{
    QLatin1String("google.com"),  QLatin1String("gstatic.com"),   QLatin1String("cloudflare.com"),
    QLatin1String("apple.com"),   QLatin1String("github.com"),    QLatin1String("openai.com"),
    QLatin1String("chatgpt.com"), QLatin1String("oaistatic.com"), QLatin1String("anthropic.com"),
    QLatin1String("claude.ai"),   QLatin1String("claude.com"),    QLatin1String("localhost"),
};

constexpr char16_t kMi = u'密';
constexpr char16_t kMa = u'码';

// The text as UTF-16 units, with 0 past either end so that a look around needs no bound check.
class Text {
  public:
    explicit Text(const QString& s)
        : m_s(s), m_p(reinterpret_cast<const char16_t*>(s.utf16())), m_n(s.size()) {}
    char16_t operator[](qsizetype i) const { return size_t(i) < size_t(m_n) ? m_p[i] : u'\0'; }
    qsizetype size() const { return m_n; }
    QStringView view(qsizetype from, qsizetype to) const {
        return QStringView(m_s).mid(from, to - from);
    }

  private:
    const QString& m_s;
    const char16_t* m_p;
    qsizetype m_n;
};

bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}
bool isLetter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool isAlnum(char16_t c) {
    return isDigit(c) || isLetter(c);
}
// The characters of a word, as a word boundary sees them.
bool isWord(char16_t c) {
    return isAlnum(c) || c == u'_';
}
bool isHex(char16_t c) {
    return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
// Blank, tab, line breaks, vertical tab and form feed.
bool isSpace(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}
char16_t lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}
bool isQuote(char16_t c) {
    return c == u'"' || c == u'\'';
}

// Counts code points, so that a character outside the basic plane counts once.
qsizetype codePoints(QStringView v) {
    qsizetype n = 0;
    for (const QChar c : v) n += c.isLowSurrogate() ? 0 : 1;
    return n;
}

// How long a value is as a secret: its stars do not count, so a masked value ("ab***yz", at most
// four characters besides its stars) is never masked again, and nor is a name another pass
// masked ("***.com").
qsizetype secretLength(QStringView v) {
    qsizetype n = 0;
    for (const QChar c : v) n += c.isLowSurrogate() || c == u'*' ? 0 : 1;
    return n;
}

QString maskView(QStringView value) {
    // Counted in code points so a character outside the BMP is never cut in half.
    if (codePoints(value) < 5) return QStringLiteral("***");
    qsizetype head = 0;
    for (int k = 0; k < 2; ++k) head += value.at(head).isHighSurrogate() ? 2 : 1;
    qsizetype tail = value.size();
    for (int k = 0; k < 2; ++k) tail -= value.at(tail - 1).isLowSurrogate() ? 2 : 1;
    QString out;
    out.reserve(head + 3 + value.size() - tail);
    out += value.left(head);
    out += QLatin1String("***");
    out += value.mid(tail);
    return out;
}

// Copies the text, replacing the ranges it is given in increasing order.
class Rewriter {
  public:
    explicit Rewriter(const QString& in) : m_in(in) {}
    void replace(qsizetype from, qsizetype to, QStringView with) {
        if (!m_changed) m_out.reserve(m_in.size() + 16);
        m_changed = true;
        m_out += QStringView(m_in).mid(m_copied, from - m_copied);
        m_out += with;
        m_copied = to;
    }
    QString finish() {
        if (!m_changed) return m_in;
        m_out += QStringView(m_in).mid(m_copied);
        return m_out;
    }

  private:
    const QString& m_in;
    QString m_out;
    qsizetype m_copied = 0;
    bool m_changed = false;
};

// ----- Secret values ------------------------------------------------------------------------

// A key word: its parts, which may be written together or joined by "_" or "-"
// ("api_key", "Api-Key", "apikey"). A glued word also ends a longer name ("accesstoken",
// "PHPSESSID"); the others must be a name's last word of their own: ordinary names end in
// "id" ("valid", "paid"), and "sign" and "session" start many words.
struct KeyWord {
    std::array<std::u16string_view, 2> parts;  // the second one empty for a word of one part
    bool glued;
    bool header;  // "Name: value" runs to the end of its line, as an HTTP header does
};

const KeyWord kKeyWords[] = {
    {{u"token"}, true, false},
    {{u"auth", u"data"}, true, false},
    {{u"authorization"}, true, true},
    {{u"password"}, true, false},
    {{u"passwd"}, true, false},
    {{u"pwd"}, true, false},
    {{u"passphrase"}, true, false},
    {{u"secret"}, true, false},
    {{u"secret", u"key"}, true, false},
    {{u"access", u"key"}, true, false},
    {{u"api", u"key"}, true, true},
    {{u"private", u"key"}, true, false},
    {{u"cookie"}, true, true},
    {{u"sess", u"id"}, true, false},
    {{u"session", u"id"}, true, false},
    {{u"密码"}, true, false},
    {{u"id"}, false, false},
    {{u"uuid"}, false, false},
    {{u"sign"}, false, false},
    {{u"signature"}, false, false},
    {{u"session"}, false, false},
};

// Characters a key's name is made of; "密码" is a key word of its own.
bool isNameChar(char16_t c) {
    return isAlnum(c) || c == kMi || c == kMa;
}

struct Key {
    qsizetype start = 0;  // where the key word starts
    bool header = false;
    bool glued = false;       // the key word continues a longer word
    bool workingDir = false;  // "PWD" or "OLDPWD": a folder, not a password, when one follows
};

// Where `part` ends at `end` (ignoring ASCII case): its start, or -1.
qsizetype partBefore(const Text& t, qsizetype end, std::u16string_view part, qsizetype floor) {
    const auto len = qsizetype(part.size());
    if (end - len < floor) return -1;
    for (qsizetype k = 0; k < len; ++k) {
        if (lower(t[end - len + k]) != part[size_t(k)]) return -1;
    }
    return end - len;
}

// The longest key word that ends at `end`, starting at `floor` or later.
std::optional<Key> keyWordEndingAt(const Text& t, qsizetype end, qsizetype floor) {
    std::optional<Key> best;
    const char16_t last = lower(t[end - 1]);
    for (const KeyWord& word : kKeyWords) {
        const qsizetype count = word.parts[1].empty() ? 1 : 2;
        if (word.parts[size_t(count - 1)].back() != last) continue;  // most names end otherwise
        qsizetype at = end;
        for (qsizetype k = count - 1; k >= 0 && at >= 0; --k) {
            at = partBefore(t, at, word.parts[size_t(k)], floor);
            if (at >= 0 && k > 0 && at > floor && (t[at - 1] == u'_' || t[at - 1] == u'-')) --at;
        }
        if (at < 0) continue;
        const bool glued = at > floor && isNameChar(t[at - 1]);
        if (!word.glued && at > 0 && isNameChar(t[at - 1])) continue;
        if (best && best->start <= at) continue;
        Key key;
        key.start = at;
        key.glued = glued;
        key.header = word.header;
        best = key;
    }
    if (!best) return best;
    // A name that ends a header's words ("X-Auth-Token") is a header too.
    qsizetype run = best->start;
    while (run > floor && isNameChar(t[run - 1])) --run;
    if (run > 0 && t[run - 1] == u'-') best->header = true;
    const QStringView name = t.view(run, end);
    best->workingDir = name.compare(QLatin1String("pwd"), Qt::CaseInsensitive) == 0 ||
                       name.compare(QLatin1String("oldpwd"), Qt::CaseInsensitive) == 0;
    return best;
}

// A key whose name ends at `end`: the end of a name, not followed by a word character.
std::optional<Key> keyEndingAt(const Text& t, qsizetype end, qsizetype floor) {
    if (end <= floor || !isNameChar(t[end - 1]) || isWord(t[end])) return std::nullopt;
    return keyWordEndingAt(t, end, floor);
}

// A key's "=" or ":" as written, or escaped in a URL ("token%3D..."): the character and how
// many units it takes.
struct Decoded {
    char16_t c;
    int width;
};
Decoded decodeAt(const Text& t, qsizetype i) {
    const char16_t c = t[i];
    if (c == u'%' && t[i + 1] == u'3') {
        const char16_t lo = lower(t[i + 2]);
        if (lo == u'd') return {u'=', 3};
        if (lo == u'a') return {u':', 3};
    }
    return {c, 1};
}

bool isAssign(char16_t c) {
    return c == u'=' || c == u':' || c == u'＝' || c == u'：';
}

struct Separator {
    qsizetype valueStart = 0;
    bool assign = false;  // "=" or ":" rather than blanks
    bool colon = false;
    char16_t quote = 0;  // the value's opening quote, or 0
    bool escapedQuote = false;
};

// What may stand between a key and its value: the key's closing quote, "=" or ":" with blanks
// around it or blanks alone, the value's opening quote (escaped or not) and an authorization
// scheme.
std::optional<Separator> separatorAt(const Text& t, qsizetype p) {
    if (t[p] == u'\\') ++p;
    if (isQuote(t[p])) ++p;
    const qsizetype blanks = p;
    while (isSpace(t[p])) ++p;
    Separator sep;
    const Decoded d = decodeAt(t, p);
    if (isAssign(d.c)) {
        sep.assign = true;
        sep.colon = d.c == u':' || d.c == u'：';
        p += d.width;
        while (isSpace(t[p])) ++p;
    } else {
        if (p == blanks) return std::nullopt;
        for (qsizetype i = blanks; i < p; ++i) {
            if (t[i] != u' ' && t[i] != u'\t') return std::nullopt;
        }
    }
    const bool escape = t[p] == u'\\';
    if (escape) ++p;
    if (isQuote(t[p])) {
        sep.quote = t[p];
        sep.escapedQuote = escape;
        ++p;
    }
    for (const QLatin1String scheme : {QLatin1String("bearer"), QLatin1String("basic")}) {
        if (t.view(p, p + scheme.size()).compare(scheme, Qt::CaseInsensitive) != 0) continue;
        qsizetype q = p + scheme.size();
        if (t[q] != u' ' && t[q] != u'\t') continue;
        while (t[q] == u' ' || t[q] == u'\t') ++q;
        p = q;
        break;
    }
    sep.valueStart = p;
    return sep;
}

// Characters that end a plain value wherever they stand: blanks, quotes, brackets, list
// separators, and white space and punctuation of other scripts.
bool endsValue(char16_t c) {
    if (c == 0 || isSpace(c) || c < 0x20 || c == 0x7f) return true;
    switch (c) {
        case u'"':
        case u'\'':
        case u'`':
        case u'\\':
        case u'(':
        case u')':
        case u'[':
        case u']':
        case u'{':
        case u'}':
        case u'<':
        case u'>':
        case u'|':
        case u',':
            return true;
        default:
            break;
    }
    if (c < 0x80 || QChar::isSurrogate(c)) return false;
    const QChar q(c);
    return q.isSpace() || q.isPunct();
}

// After "&", "?" or ";": a further "name=" of a query or a cookie list.
bool startsParameter(const Text& t, qsizetype p) {
    while (t[p] == u' ') ++p;
    const qsizetype start = p;
    while (p < t.size() && !endsValue(t[p]) && !isAssign(t[p]) && t[p] != u'&' && t[p] != u'?' &&
           t[p] != u';')
        ++p;
    return p > start && t[p] == u'=';
}

// A value that opens with a key of its own and its separator ("pwd= auth_data=..."): that key
// owns what follows. A key word glued to a longer word is no such key: the value chains it.
bool startsWithKey(const Text& t, qsizetype v) {
    // Stars stand for what another pass masked in the name ("***.uuid="), but never in its
    // last word: "ab***id" is a masked value.
    const auto inName = [&t](qsizetype i) { return isNameChar(t[i]) || t[i] == u'*'; };
    qsizetype p = v;
    bool starred = false;
    for (;;) {
        if (!inName(p)) return false;
        starred = false;
        for (; inName(p); ++p) starred = starred || t[p] == u'*';
        if ((t[p] == u'_' || t[p] == u'-' || t[p] == u'.') && inName(p + 1)) {
            ++p;
            continue;
        }
        break;
    }
    if (starred) return false;
    const std::optional<Key> key = keyEndingAt(t, p, v);
    if (!key || key->glued) return false;
    if (t[p] == u'\\') ++p;
    if (isQuote(t[p])) ++p;
    while (isSpace(t[p])) ++p;
    return isAssign(decodeAt(t, p).c);
}

// A folder after "PWD" or "OLDPWD" is the shell's working folder.
bool startsFolder(const Text& t, qsizetype v) {
    return t[v] == u'/' || t[v] == u'~' ||
           (isLetter(t[v]) && t[v + 1] == u':' && (t[v + 2] == u'\\' || t[v + 2] == u'/'));
}

struct Value {
    qsizetype end = 0;   // where the value's text ends (a chained key word stays readable)
    qsizetype next = 0;  // where the scan goes on: the end, or a chained key's separator
    std::optional<Key> chained;
};

// Where a value masked before ends ("ab***yz", then `endsAt`), or -1: read again, it is one
// value, even where its stars would end any other.
template <typename EndsAt>
qsizetype maskedFormEnd(const Text& t, qsizetype v, EndsAt endsAt) {
    qsizetype p = v;
    const auto point = [&t, &p] {
        if (endsValue(t[p])) return false;
        p += QChar::isHighSurrogate(t[p]) && QChar::isLowSurrogate(t[p + 1]) ? 2 : 1;
        return true;
    };
    if (!point() || !point()) return -1;
    if (t[p] != u'*' || t[p + 1] != u'*' || t[p + 2] != u'*') return -1;
    p += 3;
    const qsizetype tail = p;
    if (!point() || !point() || (t[tail] == u'*' && t[tail + 1] == u'*')) return -1;
    return endsAt(p) ? p : -1;
}

bool twoStars(const Text& t, qsizetype i) {
    return t[i] == u'*' && t[i + 1] == u'*';
}

// A plain value runs to a character that ends every value, or to a separator of its form: "&",
// "?" or ";" before a further "name=", "=" or ":" after a further key glued to it (the key
// then chains: its value is masked too). Any other "=" or ":" belongs to the value, unless six
// characters or more stand before it: then it starts something else ("pwd=abcdefuuid=...").
// Escaped separators ("%26") stay part of the value: another pass may rewrite the text after
// it ("%***.com"), and a second pass must find the value's end where the first did.
Value plainValue(const Text& t, qsizetype v) {
    const auto separatesParameters = [](char16_t c) { return c == u'&' || c == u'?' || c == u';'; };
    const qsizetype masked = maskedFormEnd(t, v, [&t](qsizetype q) {
        return endsValue(t[q]) || twoStars(t, q) || isAssign(t[q]) ||
               ((t[q] == u'&' || t[q] == u'?' || t[q] == u';') && startsParameter(t, q + 1));
    });
    qsizetype i = masked >= 0 ? masked : v;
    qsizetype count = masked >= 0 ? 7 : 0;
    for (; i < t.size(); ++i) {
        const char16_t c = t[i];
        // Past a masked head, two stars end a value: masking wrote them ("***.com"), and a
        // second pass must not take them for a secret.
        if (endsValue(c) || twoStars(t, i)) break;
        if (separatesParameters(c) && startsParameter(t, i + 1)) break;
        if (isAssign(c)) {
            // A value that ends in "id" keeps it in its masked tail, where it reads as the key
            // it is; any other key word stays out of the mask.
            if (i - v >= 2 && lower(t[i - 2]) == u'i' && lower(t[i - 1]) == u'd') {
                Key id;
                id.start = i - 2;
                return {i, i, id};
            }
            if (std::optional<Key> key = keyEndingAt(t, i, v)) return {key->start, i, key};
            // Only between two characters of the value: a value never ends in "=" or ":", so
            // its masked form ends where it did.
            const char16_t next = t[i + 1];
            if (count >= 6 || endsValue(next) || isAssign(next) || separatesParameters(next)) break;
        }
        count += QChar::isLowSurrogate(c) ? 0 : 1;
    }
    return {i, i, std::nullopt};
}

class SecretScan {
  public:
    explicit SecretScan(const QString& text) : m_t(text), m_out(text) {}

    QString run() {
        qsizetype floor = 0;
        for (qsizetype e = 1; e <= m_t.size(); ++e) {
            const std::optional<Key> key = keyEndingAt(m_t, e, floor);
            if (!key) continue;
            const qsizetype done = maskFrom(*key, e);
            if (done < 0) continue;
            floor = e = done;
        }
        return m_out.finish();
    }

  private:
    // Masks the value after the key that ends at `e` and those of the keys chained to it; where
    // the scan goes on, or -1 when nothing was masked.
    qsizetype maskFrom(Key key, qsizetype e) {
        qsizetype resume = -1;
        bool first = true;
        for (;;) {
            const std::optional<Separator> sep = separatorAt(m_t, e);
            if (!sep) break;
            const qsizetype v = sep->valueStart;
            if (key.workingDir && startsFolder(m_t, v)) break;
            if (sep->quote) {
                const qsizetype end = quotedEnd(*sep);
                if (!(first && isProse(*sep, v, end)) && maskWhole(v, end)) resume = end;
                break;
            }
            if (key.header && sep->colon) {
                qsizetype end = v;
                while (end < m_t.size() && m_t[end] != u'\n' && m_t[end] != u'\r') ++end;
                while (end > v && isSpace(m_t[end - 1])) --end;
                if (maskWhole(v, end)) resume = end;
                break;
            }
            if (startsWithKey(m_t, v)) break;
            const Value value = plainValue(m_t, v);
            // "token expired": a key and a word after a blank are prose.
            if (first && isProse(*sep, v, value.end)) break;
            if (mask(v, value.end)) {
                resume = value.next;
            } else if (!value.chained) {
                break;
            }
            if (!value.chained) break;
            key = *value.chained;
            e = value.next;
            // A chain walked through values too short to mask is not walked again from each of
            // its keys: "token=atoken=a..." would cost the square of its length.
            resume = std::max(resume, e);
            first = false;
        }
        return resume;
    }

    bool isProse(const Separator& sep, qsizetype v, qsizetype end) const {
        if (sep.assign) return false;
        for (qsizetype i = v; i < end; ++i) {
            if (!QChar(m_t[i]).isLetter()) return false;
        }
        return true;
    }

    // The closing quote, or the end of the line when there is none.
    qsizetype quotedEnd(const Separator& sep) const {
        for (qsizetype i = sep.valueStart; i < m_t.size(); ++i) {
            const char16_t c = m_t[i];
            if (c == u'\n' || c == u'\r') return i;
            if (sep.escapedQuote) {
                if (c == u'\\' && m_t[i + 1] == sep.quote) return i;
            } else if (c == sep.quote && (i == sep.valueStart || m_t[i - 1] != u'\\')) {
                return i;
            }
        }
        return m_t.size();
    }

    // The same for a quoted or header value, which holds any character: its stars do not
    // count, as another pass may have grown it ("x.io" to "***.io") or masked it before.
    bool maskWhole(qsizetype v, qsizetype end) {
        const QStringView value = m_t.view(v, end);
        if (codePoints(value) < 6) return false;
        if (secretLength(value) >= 6) m_out.replace(v, end, maskView(value));
        return true;
    }

    // Masks [v, end) when it is long enough to be a secret.
    bool mask(qsizetype v, qsizetype end) {
        const QStringView value = m_t.view(v, end);
        if (codePoints(value) < 6) return false;
        m_out.replace(v, end, maskView(value));
        return true;
    }

    Text m_t;
    Rewriter m_out;
};

// ----- Addresses and identifiers ------------------------------------------------------------

// Subscription and payment addresses that carry the token as a path segment.
QString maskPathTokens(const QString& text) {
    static constexpr std::array<std::u16string_view, 6> kSegments{u"link",      u"s",     u"sub",
                                                                  u"subscribe", u"token", u"pay"};
    const Text t(text);
    Rewriter out(text);
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (t[i] != u'/') continue;
        qsizetype p = i + 1;
        while (isLetter(t[p])) ++p;
        if (t[p] != u'/' || p == i + 1) continue;
        bool known = false;
        for (const std::u16string_view segment : kSegments) {
            known = known || partBefore(t, p, segment, i + 1) == i + 1;
        }
        if (!known) continue;
        const qsizetype v = p + 1;
        const auto endsSegment = [&t](qsizetype q) {
            const char16_t c = t[q];
            return c == 0 || c == u'/' || c == u'?' || c == u'#' || c == u',' || isQuote(c) ||
                   c == u'`' || c == u'<' || c == u'>' || c == u'\\' || isSpace(c) ||
                   QChar(c).isSpace() || twoStars(t, q);
        };
        qsizetype end = maskedFormEnd(t, v, endsSegment);
        if (end < 0) {
            end = v;
            while (end < t.size() && !endsSegment(end)) ++end;
        }
        const QStringView value = t.view(v, end);
        if (codePoints(value) >= 6) {
            out.replace(v, end, maskView(value));
            i = end - 1;
        } else {
            i = p - 1;
        }
    }
    return out.finish();
}

// The password in "scheme://user:password@host", or the whole user part without one.
QString maskUserInfo(const QString& text) {
    const Text t(text);
    Rewriter out(text);
    for (qsizetype i = 0; i + 2 < t.size(); ++i) {
        if (t[i] != u':' || t[i + 1] != u'/' || t[i + 2] != u'/') continue;
        const qsizetype start = i + 3;
        qsizetype end = start;
        qsizetype at = -1;
        qsizetype colon = -1;
        for (;; ++end) {
            const char16_t c = t[end];
            if (end >= t.size() || c == u'/' || c == u'?' || c == u'#' || isQuote(c) || c == u'<' ||
                c == u'>' || c == u'\\' || isSpace(c))
                break;
            if (c == u'@') at = end;
            if (c == u':' && colon < 0) colon = end;
        }
        if (at > start) {
            const qsizetype from = colon >= 0 && colon < at ? colon + 1 : start;
            if (at > from) out.replace(from, at, maskView(t.view(from, at)));
        }
        // The next address may start right at this one's end ("...:https://").
        i = std::max(i, end - 2);
    }
    return out.finish();
}

bool boundaryBefore(const Text& t, qsizetype i) {
    return i == 0 || !isWord(t[i - 1]);
}

QString maskUuids(const QString& text) {
    static const QString kMasked = QStringLiteral("********-****-****-****-************");
    const Text t(text);
    Rewriter out(text);
    for (qsizetype i = 0; i + 36 <= t.size(); ++i) {
        if (!isHex(t[i]) || !boundaryBefore(t, i)) continue;
        bool shape = !isWord(t[i + 36]);
        for (qsizetype k = 0; k < 36 && shape; ++k) {
            const bool dash = k == 8 || k == 13 || k == 18 || k == 23;
            shape = dash ? t[i + k] == u'-' : isHex(t[i + k]);
        }
        if (!shape) continue;
        out.replace(i, i + 36, kMasked);
        i += 35;
    }
    return out.finish();
}

// Proxy share links and payment-app addresses, whole up to the next white space.
QString hideLinks(const QString& text) {
    static constexpr std::array<std::u16string_view, 9> kShare{u"ss",       u"ssr",       u"vmess",
                                                               u"vless",    u"trojan",    u"anytls",
                                                               u"hysteria", u"hysteria2", u"tuic"};
    static constexpr std::array<std::u16string_view, 3> kPayApp{u"alipays", u"alipay", u"weixin"};
    static const QString kShareHidden = QStringLiteral("<节点链接已隐去>");
    static const QString kPayHidden = QStringLiteral("<支付链接已隐去>");
    const Text t(text);
    Rewriter out(text);
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (!isAlnum(t[i]) || !boundaryBefore(t, i)) continue;
        qsizetype j = i;
        while (isAlnum(t[j])) ++j;
        const bool link = t[j] == u':' && t[j + 1] == u'/' && t[j + 2] == u'/' &&
                          j + 3 < t.size() && !isSpace(t[j + 3]);
        const QString* hidden = nullptr;
        if (link) {
            for (const std::u16string_view s : kShare) {
                if (partBefore(t, j, s, i) == i) hidden = &kShareHidden;
            }
            for (const std::u16string_view s : kPayApp) {
                if (partBefore(t, j, s, i) == i) hidden = &kPayHidden;
            }
        }
        if (!hidden) {
            i = j - 1;
            continue;
        }
        qsizetype end = j + 3;
        while (end < t.size() && !isSpace(t[end])) ++end;
        out.replace(i, end, *hidden);
        i = end - 1;
    }
    return out.finish();
}

// The part of an e-mail address before "@"; "*" belongs to it so a masked one stays as is.
QString maskMailboxes(const QString& text) {
    const auto inMailbox = [](char16_t c) {
        return isAlnum(c) || c == u'.' || c == u'_' || c == u'%' || c == u'+' || c == u'-' ||
               c == u'*';
    };
    const Text t(text);
    Rewriter out(text);
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (!inMailbox(t[i])) continue;
        qsizetype end = i;
        while (inMailbox(t[end])) ++end;
        if (t[end] == u'@' && isAlnum(t[end + 1])) {
            qsizetype p = end + 1;
            while (isAlnum(t[p]) || t[p] == u'-') ++p;
            // A masked one, also when another pass took part of it ("ab:cd:ef:12:8.***26@"),
            // stays as it is.
            const QStringView mailbox = t.view(i, end);
            const bool masked = mailbox.contains(u'*') && secretLength(mailbox) <= 4;
            if (t[p] == u'.' && !masked) out.replace(i, end, maskView(mailbox));
        }
        i = end - 1;
    }
    return out.finish();
}

bool isPrivateIpv4(int a, int b) {
    return a == 10 || a == 127 || a == 0 || (a == 192 && b == 168) ||
           (a == 172 && b >= 16 && b <= 31) || (a == 169 && b == 254) ||
           (a == 198 && (b == 18 || b == 19));
}

// Four numbers of one to three digits joined by dots, standing as a word of their own.
QString maskIpv4(const QString& text) {
    const Text t(text);
    Rewriter out(text);
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (!isDigit(t[i]) || !boundaryBefore(t, i)) continue;
        int n[4];
        qsizetype p = i;
        bool shape = true;
        for (int k = 0; k < 4 && shape; ++k) {
            const qsizetype start = p;
            n[k] = 0;
            while (isDigit(t[p]) && p - start < 4) n[k] = n[k] * 10 + (t[p++] - u'0');
            const qsizetype digits = p - start;
            shape = digits >= 1 && digits <= 3 && !isDigit(t[p]);
            if (shape && k < 3) shape = t[p++] == u'.';
        }
        if (!shape || isWord(t[p])) continue;
        bool address = true;
        for (const int x : n) address = address && x <= 255;
        if (address && !isPrivateIpv4(n[0], n[1])) {
            out.replace(
                i, p,
                QString::number(n[0]) + u'.' + QString::number(n[1]) + QStringLiteral(".*.*"));
        }
        i = p - 1;
    }
    return out.finish();
}

// Four or more groups of one to four hexadecimal digits each ended by ":", and up to four
// more digits: an IPv6 address, or a hardware address.
QString maskIpv6(const QString& text) {
    static const QString kHidden = QStringLiteral("<IPv6已隐去>");
    const Text t(text);
    Rewriter out(text);
    const auto hexRun = [&t](qsizetype p) {
        qsizetype q = p;
        while (isHex(t[q]) && q - p < 5) ++q;  // five tell a group from a longer run
        return q - p;
    };
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (!isHex(t[i]) || !boundaryBefore(t, i)) continue;
        qsizetype p = i;
        int groups = 0;
        for (;;) {
            const qsizetype run = hexRun(p);
            if (run < 1 || run > 4 || t[p + run] != u':') break;
            p += run + 1;
            ++groups;
        }
        if (groups < 4) continue;
        const qsizetype run = hexRun(p);
        qsizetype end = -1;
        if (run >= 1 && run <= 4 && !isWord(t[p + run])) {
            end = p + run;
        } else if (isWord(t[p])) {
            end = p;
        } else if (groups > 4) {
            end = p - 1;  // the last group's digits end it
        }
        if (end < 0) continue;
        out.replace(i, end, kHidden);
        i = end - 1;
    }
    return out.finish();
}

bool isAllowedDomain(const QString& lower) {
    for (const QLatin1String& d : kAllowedDomains) {
        if (!lower.endsWith(d)) continue;
        const qsizetype rest = lower.size() - d.size();
        if (rest == 0 || lower.at(rest - 1) == u'.') return true;
    }
    return false;
}

// Labels of letters, digits and inner hyphens each ended by a dot, then a top-level label of
// 2 to 24 letters standing as a word's end; the most labels that make such a name.
QString maskDomains(const QString& text) {
    const Text t(text);
    Rewriter out(text);
    const auto inLabel = [](char16_t c) { return isAlnum(c) || c == u'-'; };
    const auto runEnd = [&](qsizetype p) {
        while (inLabel(t[p])) ++p;
        return p;
    };
    // The end of a top-level label at p, or -1.
    const auto topLevelEnd = [&t](qsizetype p) -> qsizetype {
        qsizetype q = p;
        while (isLetter(t[q]) && q - p <= 24) ++q;
        const qsizetype len = q - p;
        return len >= 2 && len <= 24 && !isWord(t[q]) ? q : -1;
    };
    std::vector<qsizetype> after;  // where each label of the current name ends, past its dot
    qsizetype i = 0;
    while (i < t.size()) {
        if (!inLabel(t[i])) {
            ++i;
            continue;
        }
        const qsizetype end = runEnd(i);
        // Where a name may start in this run: every start in it finds the same labels after it.
        qsizetype start = -1;
        for (qsizetype p = i; p < end && start < 0; ++p) {
            if (isAlnum(t[p]) && boundaryBefore(t, p)) start = p;
        }
        after.clear();
        qsizetype labelEnd = end;
        qsizetype labelStart = start;
        while (labelStart >= 0 && isAlnum(t[labelStart]) && isAlnum(t[labelEnd - 1]) &&
               t[labelEnd] == u'.') {
            after.push_back(labelEnd + 1);
            labelStart = labelEnd + 1;
            labelEnd = runEnd(labelStart);
        }
        if (after.empty()) {
            i = end;
            continue;
        }
        qsizetype matchEnd = -1;
        qsizetype top = -1;
        for (auto k = after.size(); k-- > 0 && matchEnd < 0;) {
            matchEnd = topLevelEnd(after[k]);
            top = after[k];
        }
        if (matchEnd < 0) {
            // No name starts in these labels either; the run after them may hold one.
            i = after.back();
            continue;
        }
        const QString name = t.view(start, matchEnd).toString();
        const QString lowerName = name.toLower();
        if (!isAllowedDomain(lowerName) && !lowerName.endsWith(QLatin1String(".exe"))) {
            out.replace(start, matchEnd, QStringLiteral("***.") + t.view(top, matchEnd).toString());
        }
        i = matchEnd;
    }
    return out.finish();
}

// A lone surrogate becomes U+FFFD, so no text that is not valid UTF-16 is ever written.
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
    return maskView(value);
}

QString scrubDiagnostics(const QString& text) {
    // Path tokens first: a key glued behind such a mask is then found by the secret pass.
    QString s = maskPathTokens(validUtf16(text));
    s = SecretScan(s).run();
    s = maskUserInfo(s);
    s = maskUuids(s);
    s = hideLinks(s);
    s = maskMailboxes(s);
    s = maskIpv4(s);
    s = maskIpv6(s);
    return maskDomains(s);
}

}  // namespace diag_scrub
