#include "app/diag/diag_scrub.h"

#include <QLatin1String>
#include <QList>
#include <QRegularExpression>
#include <QStringView>

#include <array>

namespace diag_scrub {
namespace {

// Large public services: readable names here help support and identify nobody.
constexpr std::array<QLatin1String, 12> kAllowedDomains{
    QLatin1String("google.com"),  QLatin1String("gstatic.com"),   QLatin1String("cloudflare.com"),
    QLatin1String("apple.com"),   QLatin1String("github.com"),    QLatin1String("openai.com"),
    QLatin1String("chatgpt.com"), QLatin1String("oaistatic.com"), QLatin1String("anthropic.com"),
    QLatin1String("claude.ai"),   QLatin1String("claude.com"),    QLatin1String("localhost"),
};

// Compiled once: every log line passes through here.
struct Patterns {
    QRegularExpression secret;
    QRegularExpression secretNoBoundary;  // the same without the leading boundary, for chained keys
    QRegularExpression uuid;
    QRegularExpression shareLink;
    QRegularExpression pathToken;
    QRegularExpression mailbox;
    QRegularExpression ipv4;
    QRegularExpression ipv6;
    QRegularExpression domain;

    Patterns() {
        const auto ci = QRegularExpression::CaseInsensitiveOption;
        // A key word that ends the key's name, also after prefixes ("access_token",
        // "x-auth-token") and glued to one ("apitoken", "userpassword", "clientsecret"). "id"
        // and "uuid" must stand as words of their own ("node_id"): ordinary names end in "id"
        // ("valid", "paid"), and a UUID is masked as such wherever it stands. A word that only
        // starts the name ("tokens", "token_type") is no key. Then a separator that may sit
        // between quotes (JSON members, escaped or not), may be a blank, and may carry an
        // authorization scheme; a value that may hold the symbols passwords are made of.
        const QString key = QStringLiteral(
            "(?:[A-Za-z0-9]++[_\\-.]){0,4}"
            "(?:[A-Za-z0-9]*?(?:token|auth_data|authorization|password|passwd|pwd|secret)|uuid|id)"
            "(?![A-Za-z0-9_])");
        // A value never starts with a further key and its separator: in "pwd= auth_data=..."
        // the second key owns the secret.
        const QString secretBody =
            QStringLiteral("(") + key +
            QStringLiteral(
                ")(\\\\?[\"']?(?:\\s*[=:]\\s*|[ \\t]+)\\\\?[\"']?"
                "(?:(?:bearer|basic)[ \\t]+)?+)(?!") +
            key + QStringLiteral("\\\\?[\"']?\\s*[=:])([A-Za-z0-9\\-_./+@!#$%^~]{6,})");
        secret = QRegularExpression(QStringLiteral("(?<![A-Za-z0-9_])") + secretBody, ci);
        secretNoBoundary = QRegularExpression(secretBody, ci);
        uuid = QRegularExpression(
            QStringLiteral("\\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\b"),
            ci);
        shareLink = QRegularExpression(
            QStringLiteral("\\b(ss|ssr|vmess|vless|trojan|anytls|hysteria2?|tuic)://\\S+"), ci);
        // Subscription addresses that carry the token as a path segment.
        pathToken = QRegularExpression(
            QStringLiteral("(/(?:link|s|sub|subscribe)/)([A-Za-z0-9\\-_.~%=+]{6,})"), ci);
        // The part of an e-mail address before "@"; "*" belongs to it so a masked one stays as is.
        mailbox = QRegularExpression(QStringLiteral(
            "(?<![A-Za-z0-9._%+\\-*])[A-Za-z0-9._%+\\-*]++(?=@[A-Za-z0-9][A-Za-z0-9\\-]*\\.)"));
        ipv4 = QRegularExpression(
            QStringLiteral("\\b(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\b"));
        ipv6 = QRegularExpression(QStringLiteral("\\b(?:[0-9a-f]{1,4}:){4,}[0-9a-f]{0,4}\\b"), ci);
        domain = QRegularExpression(
            QStringLiteral("\\b([a-z0-9](?:[a-z0-9\\-]*[a-z0-9])?\\.)+([a-z]{2,24})\\b"), ci);
        for (QRegularExpression* re : {&secret, &secretNoBoundary, &uuid, &shareLink, &pathToken,
                                       &mailbox, &ipv4, &ipv6, &domain}) {
            Q_ASSERT(re->isValid());
            re->optimize();
        }
    }
};

// A key and a plain word after a blank are ordinary prose ("token expired"), not a secret.
bool isProse(const QRegularExpressionMatch& m) {
    const QStringView separator = m.capturedView(2);
    if (separator.contains(u'=') || separator.contains(u':')) return false;
    for (const QChar c : m.capturedView(3)) {
        if (!c.isLetter()) return false;
    }
    return true;
}

const Patterns& patterns() {
    static const Patterns p;
    return p;
}

// Replaces every match of `re` in `text` by what `replacement` makes of it.
template <typename Fn>
QString replaceEach(const QString& text, const QRegularExpression& re, Fn replacement) {
    QRegularExpressionMatchIterator it = re.globalMatch(text);
    if (!it.hasNext()) return text;
    QString out;
    out.reserve(text.size());
    qsizetype last = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += replacement(m);
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

// Pass 1 as designed: one scan, each value masked. Notes where each mask's kept tail (the
// value's last two characters) lies in the result.
QString maskSecretsOnce(const QString& text, const Patterns& p, QList<qsizetype>& tails) {
    QRegularExpressionMatchIterator it = p.secret.globalMatch(text);
    if (!it.hasNext()) return text;
    QString out;
    out.reserve(text.size() + 8);
    qsizetype copied = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (isProse(m)) continue;
        out += QStringView(text).mid(copied, m.capturedStart() - copied);
        out += m.capturedView(1);
        out += m.capturedView(2);
        out += mask(m.captured(3));
        tails.append(out.size() - 2);  // ASCII value: the tail is 2 units
        copied = m.capturedEnd();
    }
    out += QStringView(text).mid(copied);
    return out;
}

// Pass 1, made stable under a second scrub. A masked value ends in "***" and its last two
// characters as written; when those are a key word glued to a further "key=value" (as in
// "pwd=abcdefuuid=12345678"), the stars give that key the word boundary it lacked. Such a chained
// key can only start at a kept tail, and a key word starts with a letter, so the boundary after
// the stars always holds there. Masking the chains as further rounds of pass 1 would find them,
// left to right, keeps the work linear in the text; lines without secrets cost one scan.
QString maskSecrets(const QString& text, const Patterns& p) {
    QList<qsizetype> tails;
    const QString once = maskSecretsOnce(text, p, tails);
    QString out;
    qsizetype copied = 0;
    for (const qsizetype tail : tails) {
        if (tail < copied) continue;
        for (qsizetype at = tail;;) {
            // The text was checked once up front; checking it again per call would be quadratic.
            const QRegularExpressionMatch m =
                p.secretNoBoundary.match(once, at, QRegularExpression::NormalMatch,
                                         QRegularExpression::AnchorAtOffsetMatchOption |
                                             QRegularExpression::DontCheckSubjectStringMatchOption);
            if (!m.hasMatch() || isProse(m)) break;
            out += QStringView(once).mid(copied, m.capturedStart(3) - copied);
            out += QStringView(mask(m.captured(3))).chopped(2);  // ASCII: the tail is 2 units
            copied = at = m.capturedEnd(3) - 2;
        }
    }
    if (copied == 0) return once;
    out += QStringView(once).mid(copied);
    return out;
}

// PCRE2 finds no match at all in text that is not valid UTF-16, which would leave a whole line
// unmasked; a lone surrogate becomes U+FFFD instead.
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

bool isPrivateIpv4(int a, int b) {
    return a == 10 || a == 127 || a == 0 || (a == 192 && b == 168) ||
           (a == 172 && b >= 16 && b <= 31) || (a == 169 && b == 254) ||
           (a == 198 && (b == 18 || b == 19));
}

QString scrubIpv4(const QRegularExpressionMatch& m) {
    int n[4];
    for (int i = 0; i < 4; ++i) {
        n[i] = m.capturedView(i + 1).toInt();  // at most three digits: always parses
        if (n[i] > 255) return m.captured(0);  // not an address
    }
    if (isPrivateIpv4(n[0], n[1])) return m.captured(0);
    return QString::number(n[0]) + u'.' + QString::number(n[1]) + QStringLiteral(".*.*");
}

bool isAllowedDomain(const QString& lower) {
    for (const QLatin1String& d : kAllowedDomains) {
        if (!lower.endsWith(d)) continue;
        const qsizetype rest = lower.size() - d.size();
        if (rest == 0 || lower.at(rest - 1) == u'.') return true;
    }
    return false;
}

QString scrubDomain(const QRegularExpressionMatch& m) {
    const QString lower = m.captured(0).toLower();
    if (isAllowedDomain(lower) || lower.endsWith(QLatin1String(".exe"))) return m.captured(0);
    return QStringLiteral("***.") + m.captured(2);
}

}  // namespace

QString mask(const QString& value) {
    // Counted in code points so a character outside the BMP is never cut in half.
    const QList<uint> cps = value.toUcs4();
    if (cps.size() < 5) return QStringLiteral("***");
    auto point = [&cps](qsizetype i) {
        const char32_t c = cps.at(i);
        return QString::fromUcs4(&c, 1);
    };
    const qsizetype n = cps.size();
    return point(0) + point(1) + QStringLiteral("***") + point(n - 2) + point(n - 1);
}

QString scrubDiagnostics(const QString& text) {
    const Patterns& p = patterns();
    // Path tokens first: a key glued behind such a mask is then found by the secret pass.
    QString s = replaceEach(validUtf16(text), p.pathToken, [](const QRegularExpressionMatch& m) {
        return m.captured(1) + mask(m.captured(2));
    });
    s = maskSecrets(s, p);
    s.replace(p.uuid, QStringLiteral("********-****-****-****-************"));
    s.replace(p.shareLink, QStringLiteral("<节点链接已隐去>"));
    s = replaceEach(s, p.mailbox,
                    [](const QRegularExpressionMatch& m) { return mask(m.captured(0)); });
    s = replaceEach(s, p.ipv4, scrubIpv4);
    s.replace(p.ipv6, QStringLiteral("<IPv6已隐去>"));
    return replaceEach(s, p.domain, scrubDomain);
}

}  // namespace diag_scrub
