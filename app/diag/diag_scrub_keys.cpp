// The key rule: "name=value" in its forms. A forward scan, not a pattern per key: a line of keys
// each followed by a blank ("pw pw pw …") holds a key every few bytes, and a pattern match with
// its groups at each cost about a microsecond. Every step reads forward from where the last one
// ended; nothing walks back over more than a key word's length.
#include <QChar>

#include <array>
#include <cctype>
#include <cstddef>
#include <optional>

#include "app/diag/diag_scrub_names.h"

namespace diag_scrub::detail {
namespace {

// ----- Separators and values ---------------------------------------------------------------

struct Separator {
    size_t valueStart = 0;
    size_t signEnd = 0;    // past the sign, or past the blanks that stand for one
    bool assign = false;   // a sign rather than blanks alone
    bool colon = false;    // ":" in one of its forms
    bool spaced = false;   // blanks or control characters after the sign
    bool keyForm = false;  // a key may end here: a sign, or an ASCII blank right after the name
};

size_t blanksFrom(std::string_view t, size_t q, size_t end) {
    while (q < end) {
        size_t len = 0;
        if (!isBlank(codePointAt(t, q, &len))) break;
        q += len;
    }
    return q;
}

// The sign at `q` and its length: "=>", "->", ":=", "=", ":", their full-width and URL-escaped
// forms, and "是", "为", "為".
size_t signAt(std::string_view t, size_t q, size_t end, bool* colon) {
    const std::string_view s = t.substr(q, end - q);
    *colon = false;
    for (std::string_view two : {"=>", "->", ":="}) {
        if (s.starts_with(two)) return 2;
    }
    if (s.starts_with("=")) return 1;
    if (s.starts_with(":")) {
        *colon = true;
        return 1;
    }
    if (s.size() >= 3 && s[0] == '%' && s[1] == '3' && (lower(s[2]) == 'd' || lower(s[2]) == 'a')) {
        *colon = lower(s[2]) == 'a';
        return 3;
    }
    for (std::string_view wide : {"＝", "：", "是", "为", "為"}) {
        if (s.starts_with(wide)) {
            *colon = wide == "：";
            return wide.size();
        }
    }
    return 0;
}

// The separator after a key's name that ends at `p`: the name's closing quote or a bold name's
// stars, blanks, the sign, blanks and control characters; or blanks alone. A YAML value may start
// on the next, indented line.
std::optional<Separator> separatorAt(std::string_view t, size_t p, size_t end) {
    size_t q = p;
    const std::string_view s = t.substr(p, end - p);
    if (s.size() >= 2 && s[0] == '\\' && (s[1] == '"' || s[1] == '\'')) {
        q += 2;
    } else if (!s.empty() && (s[0] == '"' || s[0] == '\'' || s[0] == '`')) {
        q += 1;
    } else if (s.starts_with("%22") || s.starts_with("%27")) {
        q += 3;
    } else if (s.starts_with("**")) {
        q += 2;
    }
    const size_t blanks = q;
    q = blanksFrom(t, q, end);
    Separator sep;
    const size_t sign = signAt(t, q, end, &sep.colon);
    if (sign == 0) {
        if (q == blanks) return std::nullopt;
        sep.valueStart = q;
        sep.spaced = true;
        sep.keyForm = t[blanks] == ' ' || t[blanks] == '\t';
        sep.signEnd = blanks;
        while (sep.signEnd < q && (t[sep.signEnd] == ' ' || t[sep.signEnd] == '\t')) ++sep.signEnd;
        return sep;
    }
    sep.assign = sep.keyForm = true;
    sep.signEnd = q + sign;
    q = blanksFrom(t, sep.signEnd, end);
    while (q < end && uint8_t(t[q]) < 0x20 && t[q] != '\n' && t[q] != '\r') ++q;
    sep.spaced = q > sep.signEnd;
    sep.valueStart = q;
    // "key:" then a line break and the next line's indent.
    size_t next = q;
    if (next < end && t[next] == '\r') ++next;
    if (next < end && t[next] == '\n') ++next;
    if (next > q && next < end && (t[next] == ' ' || t[next] == '\t')) {
        const size_t indented = blanksFrom(t, next, end);
        size_t len = 0;
        if (indented < end && !isSpace(codePointAt(t, indented, &len))) sep.valueStart = indented;
    }
    return sep;
}

// What ends a plain value: white space and control characters, quotes, and the log's own Chinese
// words and wide punctuation.
bool endsValue(char32_t c) {
    return c <= 0x20 || c == 0x7f || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == '"' || c == '\'' || c == '`' || (c >= 0x3000 && c <= 0x303f) ||
           (c >= 0x3400 && c <= 0x4dbf) || (c >= 0x4e00 && c <= 0x9fff) ||
           (c >= 0xf900 && c <= 0xfaff) || (c >= 0xff00 && c <= 0xffef);
}

// "=", ":" or one of their URL-escaped and full-width forms at `q`: what follows a key glued to
// the end of a value.
bool chainSignAt(std::string_view t, size_t q, size_t end) {
    const std::string_view s = t.substr(q, end - q);
    if (s.starts_with("=") || s.starts_with(":") || s.starts_with("＝") || s.starts_with("："))
        return true;
    return s.size() >= 3 && s[0] == '%' && s[1] == '3' &&
           (lower(s[2]) == 'd' || lower(s[2]) == 'a');
}

struct ValueEnd {
    size_t at = 0;
    std::optional<Key> chained;  // a key glued to the value's end ("abcdefgh9token=")
    size_t keyEnd = 0;
};

// What stands before it is the value, not the chained key's name.
ValueEnd chainedAt(size_t at, const KeyWord& word, size_t keyEnd) {
    Key key;
    key.nameStart = at;
    key.password = word.password;
    key.header = word.header;
    key.code = word.code;
    return {at, key, keyEnd};
}

// Where a plain value that starts at `v` ends: before a key word glued to it and followed by a
// sign, before "&", "?" or ";" and a further parameter (or at the text's end), before an escaped
// quote, at a character that ends values, or at the end.
ValueEnd plainValueEnd(std::string_view t, size_t v, size_t end) {
    // Where the first key word of the run of name characters that reaches `p` starts.
    size_t firstWord = std::string_view::npos;
    for (size_t p = v; p < end;) {
        const KeyWordsAt found = keyWordsAt(t, p, end, true);
        for (size_t k = found.count; k-- > 0;) {
            if (chainSignAt(t, blanksFrom(t, found.words[k].end, end), end))
                return chainedAt(p, *found.words[k].word, found.words[k].end);
        }
        if (found.count > 0 && firstWord == std::string_view::npos) firstWord = p;
        const char c = t[p];
        if (c == '&' || c == '?' || c == ';') {
            if (p + 1 == end) return {p};
            size_t q = p + 1;
            while (q < end && t[q] == ' ') ++q;
            const size_t name = q;
            while (q < end) {
                size_t len = 0;
                if (!isNamePart(codePointAt(t, q, &len))) break;
                q += len;
            }
            if (q > name && q < end && t[q] == '=') return {p};
        }
        if (c == '\\' && p + 1 < end && (t[p + 1] == '"' || t[p + 1] == '\'')) return {p};
        size_t len = 0;
        const char32_t cp = codePointAt(t, p, &len);
        // A key glued before a full-width "=" or ":" chains, with the words after its key word
        // ("abcdef1ypasswd_new："), as before the ASCII ones; otherwise the full-width sign ends
        // the value like the log's other wide text.
        if ((cp == U'\uFF1D' || cp == U'\uFF1A') && firstWord != std::string_view::npos) {
            if (std::optional<Key> key = keyOfName(t, firstWord, p, gluedBefore(t, firstWord))) {
                key->nameStart = firstWord;
                key->workingDir = false;
                return {firstWord, key, p};
            }
        }
        if (endsValue(cp)) return {p};
        if (!isNamePart(cp)) firstWord = std::string_view::npos;
        p += len;
    }
    return {end};
}

// A value in words: ASCII letters and other scripts, perhaps a stop at its end.
bool isWords(std::string_view v) {
    size_t i = 0;
    while (i < v.size() &&
           ((v[i] >= 'a' && v[i] <= 'z') || (v[i] >= 'A' && v[i] <= 'Z') || uint8_t(v[i]) >= 0x80))
        ++i;
    return std::all_of(v.begin() + std::ptrdiff_t(i), v.end(), [](char c) {
        return c == ',' || c == '.' || c == ';' || c == '!' || c == '?';
    });
}

// Where the sign ends when an ordinary name, a sign and a value start at `v` ("expires_in=3600"):
// lower-case ASCII words joined by "_" or "-", not a token that ends in Base64 padding ("YWJj="
// before a blank). The name and sign lie before `end`; the value's first character is read in the
// whole text `t`, also where a later mask starts, so that a second pass reads it alike. 0 when no
// such name is there.
size_t ordinaryNameSignEnd(std::string_view t, size_t v, size_t end) {
    size_t q = v;
    bool letter = false;
    while (q < end && ((t[q] >= 'a' && t[q] <= 'z') || ((t[q] == '_' || t[q] == '-') && letter))) {
        letter = t[q] != '_' && t[q] != '-';
        ++q;
    }
    if (q == v || !letter) return 0;
    const std::optional<Separator> sep = separatorAt(t, q, t.size());
    if (!sep || !sep->assign || sep->signEnd > end || sep->valueStart >= t.size()) return 0;
    const char first = t[sep->valueStart];
    size_t len = 0;
    const bool value =
        first == '"' || first == '\'' || !endsValue(codePointAt(t, sep->valueStart, &len));
    return value ? sep->signEnd : 0;
}

// "Bearer " or "Basic " before a value: where the value after it starts, or `v`.
size_t afterScheme(std::string_view t, size_t v, size_t end) {
    for (std::string_view scheme : {"bearer", "basic"}) {
        if (!startsWithNoCase(t.substr(0, end), v, scheme)) continue;
        const size_t q = v + scheme.size();
        size_t b = q;
        while (b < end && (t[b] == ' ' || t[b] == '\t')) ++b;
        if (b > q) return b;
    }
    return v;
}

bool isSchemeWord(std::string_view v) {
    return (v.size() == 6 && startsWithNoCase(v, 0, "bearer")) ||
           (v.size() == 5 && startsWithNoCase(v, 0, "basic"));
}

// A folder after "PWD=": an absolute path, the home folder, a drive.
bool isFolderAt(std::string_view t, size_t v, size_t end) {
    if (v >= end) return false;
    if (t[v] == '/' || t[v] == '~') return true;
    return v + 2 < end && isAsciiAlnum(t[v]) && t[v + 1] == ':' &&
           (t[v + 2] == '\\' || t[v + 2] == '/');
}

struct Quoted {
    size_t from = 0;  // the value, without its quotes
    size_t to = 0;
    size_t closed = 0;  // past the closing quote, or the value's end without one
};

// A quoted value up to its closing quote or the end of its line: in plain quotes a backslash
// escapes the next character; escaped and URL-escaped quotes close on their first repeat.
std::optional<Quoted> quotedAt(std::string_view t, size_t v, size_t end) {
    const std::string_view s = t.substr(v, end - v);
    std::string_view open;
    bool plain = false;
    for (std::string_view q : {"\"", "'", "`"}) {
        if (s.starts_with(q)) open = q, plain = true;
    }
    for (std::string_view q : {"\\\"", "\\'", "%22", "%27"}) {
        if (s.starts_with(q)) open = q;
    }
    if (open.empty()) return std::nullopt;
    Quoted r;
    r.from = v + open.size();
    size_t p = r.from;
    while (p < end && t[p] != '\r' && t[p] != '\n') {
        if (t.substr(p, end - p).starts_with(open)) {
            r.to = p;
            r.closed = p + open.size();
            return r;
        }
        p += plain && t[p] == '\\' && p + 1 < end && t[p + 1] != '\r' && t[p + 1] != '\n' ? 2 : 1;
    }
    r.to = r.closed = p;
    return r;
}

// A key's value [v, end): a short one stays unless the key names a password or a code; the
// value is taken whole either way, so no later rule changes part of it.
// What a key's value becomes, or none when it stays.
std::optional<std::string> maskedValue(const Key& key, std::string_view value) {
    if (value.empty()) return std::nullopt;
    if (!key.password && !key.code && codePoints(value) < 6) return std::nullopt;
    if (key.code || value.find_first_of("\"'`\\") != std::string_view::npos) {
        // Characters kept beside a quote would be read apart from the mask the next time.
        return isMasked(value) ? std::string(value) : std::string("***");
    }
    return maskSecret(value);
}

class SecretScan {
  public:
    SecretScan(Masker& m, size_t end) : m_m(m), m_t(m.text().substr(0, end)), m_end(end) {}

    // Masks the value after `key`, whose name ends at `keyEnd`, and those of the keys chained to
    // it; where the search goes on.
    size_t from(Key key, size_t keyEnd) {
        size_t resume = keyEnd;
        for (bool first = true;; first = false) {
            const std::optional<Separator> sep = separatorAt(m_t, keyEnd, m_end);
            if (!sep) break;
            size_t v = sep->valueStart;
            resume = std::max(resume, v);
            if (key.workingDir && isFolderAt(m_t, v, m_end)) break;
            if (const std::optional<Quoted> q = quotedAt(m_t, v, m_end)) {
                maskValue(key, q->from, q->to);
                m_m.keep(q->to, q->closed);
                return q->closed;
            }
            const bool header = key.header && sep->colon;
            const size_t scheme = afterScheme(m_t, v, m_end);
            // "Bearer expires_in=3600": a value is what follows a separator, not the next name.
            if (scheme > v && !header) {
                if (const std::optional<size_t> after = passNameAt(key, scheme)) return *after;
            }
            v = scheme;
            if (header) {
                // A header's value: the rest of the line, without its trailing blanks.
                const size_t lineEnd = std::min(m_t.find_first_of("\r\n", v), m_end);
                const size_t last = m_t.substr(0, lineEnd).find_last_not_of(" \t");
                maskValue(key, v, last == std::string_view::npos ? v : std::max(v, last + 1));
                resume = lineEnd;
                break;
            }
            // "pwd= token=...", "token expires_in=3600": a key or a name that owns what follows,
            // not a value.
            if (sep->spaced && exactKeyAt(v)) return v;
            if (sep->spaced && !sep->assign) {
                if (const std::optional<size_t> after = passNameAt(key, v)) return *after;
            }
            const ValueEnd stop = plainValueEnd(m_t, v, m_end);
            const std::string_view value = m_t.substr(v, stop.at - v);
            // "token expired": prose, read again from its first word, which may name a key of its
            // own ("pwd PHPSESSID = ...").
            if (first && !sep->assign && isWords(value)) return v;
            resume = std::max(resume, stop.at);
            if (isSchemeWord(value)) {
                // "token_type=bearer" names a scheme, and holds no secret.
                m_m.keep(key.nameStart, stop.at);
            } else {
                maskValue(key, v, stop.at);
            }
            if (!stop.chained) break;
            key = *stop.chained;
            keyEnd = stop.keyEnd;
        }
        return resume;
    }

  private:
    // Whether a name that is a key word as a whole, and its separator, start at `v`.
    bool exactKeyAt(size_t v) const {
        const size_t nameEnd = nameEndFrom(m_t, v, m_end);
        const KeyWordsAt found = keyWordsAt(m_t, v, nameEnd, false);
        if (found.count == 0) return false;
        const KeyWordEnd& longest = found.words[found.count - 1];
        if (longest.end != nameEnd || (longest.word->glue == Glue::alone && gluedBefore(m_t, v)))
            return false;
        const std::optional<Separator> sep = separatorAt(m_t, nameEnd, m_end);
        return sep && sep->keyForm;
    }

    // Whether an ordinary name, a sign and a value after it ("expires_in=3600") start at `v`:
    // lower-case words joined by "_" or "-". Base64 padding ("YWJj=") is followed by no value.
    // An ordinary name and its sign at `v` ("expires_in=") own what follows: where the search goes
    // on, or none when no such name is there. A name that is a key is left to the search, which
    // masks its value; any other is kept with its sign and `key`, so that no later rule changes
    // what this was told by.
    std::optional<size_t> passNameAt(const Key& key, size_t v) {
        const size_t signEnd = ordinaryNameSignEnd(m_m.text(), v, m_end);
        if (signEnd == 0) return std::nullopt;
        if (keyOfName(m_t, v, nameEndFrom(m_t, v, m_end), gluedBefore(m_t, v))) {
            m_m.keep(key.nameStart, v);
            return v;
        }
        m_m.keep(key.nameStart, signEnd);
        return signEnd;
    }

    // The key and its value are taken whole, masked or not: no later rule changes part of them,
    // so a second pass finds the same key and the same value.
    // One span for both: a line of keys holds one every few bytes.
    void maskValue(const Key& key, size_t v, size_t end) {
        const std::optional<std::string> masked = maskedValue(key, m_t.substr(v, end - v));
        if (!masked) {
            m_m.keep(key.nameStart, end);
            return;
        }
        std::string both(m_t.substr(key.nameStart, v - key.nameStart));
        both += *masked;
        m_m.add(key.nameStart, end, both);
    }

    Masker& m_m;
    std::string_view m_t;
    size_t m_end;
};

// Where a name that starts at `at` really starts: past the two digits of a URL escape before it
// ("%22auth", "%2Fpassword").
size_t nameStartAt(std::string_view t, size_t at, size_t end) {
    if (at > 0 && t[at - 1] == '%' && at + 2 < end && std::isxdigit(uint8_t(t[at])) &&
        std::isxdigit(uint8_t(t[at + 1])))
        return at + 2;
    return at;
}

}  // namespace

void maskSecrets(Masker& m, const RE2&) {
    const std::string_view t = m.text();
    m.eachStretch({"=", ":", "->", "%", " ", "\t", "＝", "：", "是", "为", "為"},
                  [&](size_t from, size_t end) {
                      SecretScan scan(m, end);
                      size_t p = from;
                      while (p < end) {
                          size_t len = 0;
                          if (!isNamePart(codePointAt(t, p, &len))) {
                              p += len;
                              continue;
                          }
                          const size_t runEnd = nameEndFrom(t, p, end);
                          const size_t nameStart = std::min(nameStartAt(t, p, end), runEnd);
                          const std::optional<Separator> sep = separatorAt(t, runEnd, end);
                          std::optional<Key> key;
                          if (sep && sep->keyForm && nameStart < runEnd)
                              key = keyOfName(t, nameStart, runEnd, gluedBefore(t, nameStart));
                          if (!key) {
                              p = std::max(runEnd, p + len);
                              continue;
                          }
                          p = std::max(scan.from(*key, runEnd), sep->signEnd);
                      }
                  });
}

// "Bearer …" without its header's name; "*" belongs to the token, so a masked one reads the same.
void maskBearerTokens(Masker& m, const RE2& re) {
    const std::string_view t = m.text();
    m.run(re, {"r", "R"}, [&](size_t s, size_t e, size_t end) {
        size_t v = s + 6;
        while (t[v] == ' ' || t[v] == '\t') ++v;
        // "Bearer expires_in=3600": what follows is a name and its value, not a token. The name
        // and its sign are kept, so that no later rule changes what this was told by.
        if (const size_t signEnd = ordinaryNameSignEnd(t, v, end)) {
            m.keep(s, signEnd);
            return signEnd;
        }
        const std::string_view token = t.substr(v, e - v);
        // A word after it is prose ("bearer authentication", "Bearer invalid_token"): a token has
        // more than letters, and its padding does not count.
        const std::string_view body = token.substr(0, token.find_last_not_of('=') + 1);
        const bool mixed = std::any_of(body.begin(), body.end(), [](char c) {
            return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '*');
        });
        const bool name =
            !body.empty() &&
            std::all_of(body.begin(), body.end(),
                        [](char c) { return (c >= 'a' && c <= 'z') || c == '_' || c == '-'; }) &&
            body.front() != '_' && body.front() != '-' && body.back() != '_' && body.back() != '-';
        // A token cut short by an earlier rule's span ("Bearer x.y+pwd=…", whose "pwd" is a key's;
        // a link glued to it) is the start of that text, not a token: its stars would be read
        // with what follows.
        const bool cut = e == end && end < t.size();
        // The word and the token are taken whole, masked or not, so that no later rule changes
        // part of them.
        const bool secret = token.size() >= 6 && !name && !cut && (mixed || token.size() >= 20);
        m.keep(s, v);
        if (secret) {
            m.add(v, e, maskSecret(token));
        } else {
            m.keep(v, e);
        }
        return e;
    });
}

void maskMarkup(Masker& m, const RE2& re) {
    const std::string_view t = m.text();
    m.run(re, {"</"}, [&](size_t s, size_t e, size_t) {
        // The match is "<name attributes>value</name>", and neither the attributes nor the value
        // hold "<" or ">": its parts are found by those.
        const size_t nameStart = s + 1;
        size_t nameEnd = nameStart;
        while (nameEnd < e && (isAsciiWord(t[nameEnd]) || t[nameEnd] == '.' || t[nameEnd] == '-'))
            ++nameEnd;
        const size_t v = t.find('>', nameEnd) + 1;
        const size_t end = t.find('<', v);
        const std::string_view open = t.substr(nameStart, nameEnd - nameStart);
        const std::string_view close = t.substr(end + 2, e - 1 - (end + 2));
        const bool same = open.size() == close.size() &&
                          std::equal(open.begin(), open.end(), close.begin(),
                                     [](char a, char b) { return lower(a) == lower(b); });
        const std::optional<Key> key =
            same ? keyOfName(t, nameStart, nameEnd, false) : std::nullopt;
        // The closing tag is left to the text after it: a markup that is not a key's goes on
        // being read as text from just after its name.
        if (!key) return nameEnd;
        // The tags and the value in one span; the attributes are kept as they are.
        const std::optional<std::string> masked = maskedValue(*key, t.substr(v, end - v));
        if (!masked) {
            m.keep(s, e);
        } else {
            m.add(s, e,
                  std::string(t.substr(s, v - s)) + *masked + std::string(t.substr(end, e - end)));
        }
        return e;
    });
}

}  // namespace diag_scrub::detail
