#include "app/account/plan_content.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringView>

#include <algorithm>
#include <array>
#include <utility>

namespace plan_content {

namespace {

using RE = QRegularExpression;
constexpr auto kCi = RE::CaseInsensitiveOption;
constexpr auto kAll = RE::CaseInsensitiveOption | RE::DotMatchesEverythingOption;

const RE& blockOpen() {
    static const RE re(QStringLiteral(R"(<(p|div|li|h[1-6]|section|blockquote)\b([^>]*)>)"), kCi);
    return re;
}

const RE& blockStart() {
    static const RE re(QStringLiteral(R"(<(p|div|li|h[1-6]|section|blockquote)\b)"), kCi);
    return re;
}

const RE& hrTag() {
    static const RE re(QStringLiteral(R"(<hr[^>]*>)"), kCi);
    return re;
}

QString withoutSvg(QString html) {
    static const RE svg(QStringLiteral(R"(<svg[^>]*>.*?</svg>)"), kAll);
    return html.remove(svg);
}

// Opening and closing tags of one name, in one pattern, so that one walk sees both in order.
const RE& tagWalk(const QString& tag) {
    static QHash<QString, RE> cache;
    const QString key = tag.toLower();
    auto it = cache.find(key);
    if (it == cache.end()) {
        const QString name = RE::escape(key);
        it = cache.insert(key, RE(QStringLiteral(R"(<(?:(/%1\s*>)|%1\b))").arg(name), kCi));
    }
    return *it;
}

// Moves `current` to the first match of `matches` that starts at `pos` or later; none when the
// text has no more. Positions only grow, so the whole text is walked once.
void seek(QRegularExpressionMatchIterator& matches, std::optional<QRegularExpressionMatch>& current,
          qsizetype pos) {
    while (!current || current->capturedStart() < pos) {
        if (!matches.hasNext()) {
            current.reset();
            return;
        }
        current = matches.next();
    }
}

struct Entity {
    QStringView name;
    QStringView text;
};

}  // namespace

QList<PlanBlock> parsePlanHtml(const QString& html) {
    const QString text = dropNoise(html);
    QList<PlanBlock> blocks;
    if (std::optional<HeaderCut> cut = takeHeader(text)) {
        blocks = scan(withoutSvg(cut->before));
        blocks.append(cut->header);
        blocks.append(scan(withoutSvg(cut->after)));
    } else {
        blocks = scan(withoutSvg(text));
    }
    return tidy(blocks);
}

QString dropNoise(const QString& html) {
    static const std::array<RE, 8> noise = {
        RE(QStringLiteral(R"(<!--.*?-->)"), RE::DotMatchesEverythingOption),
        RE(QStringLiteral(R"(<style[^>]*>.*?</style>)"), kAll),
        RE(QStringLiteral(R"(<script[^>]*>.*?</script>)"), kAll),
        RE(QStringLiteral(R"(<title[^>]*>.*?</title>)"), kAll),
        RE(QStringLiteral(R"(<!DOCTYPE[^>]*>)"), kCi),
        RE(QStringLiteral(R"(<meta[^>]*>)"), kCi),
        RE(QStringLiteral(R"(<link[^>]*>)"), kCi),
        RE(QStringLiteral(R"(</?(html|head|body)[^>]*>)"), kCi),
    };
    QString text = html;
    for (const RE& re : noise) text.remove(re);
    return text;
}

std::optional<HeaderCut> takeHeader(const QString& text) {
    static const RE box(
        QStringLiteral(R"(<div\b[^>]*\bclass\s*=\s*(?:"[^"]*subscription-container[^"]*")"
                       R"(|'[^']*subscription-container[^']*')[^>]*>)"),
        kCi);
    const QRegularExpressionMatch m = box.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const std::optional<Balanced> b = balanced(text, m.capturedStart(), QStringLiteral("div"));
    if (!b) return std::nullopt;
    PlanHeader header{classText(b->content, QStringLiteral("subscription-text")),
                      tagText(b->content), classText(b->content, QStringLiteral("price-text")),
                      classText(b->content, QStringLiteral("recommend-text"))};
    if (header.title.isEmpty() && header.tag.isEmpty() && header.price.isEmpty() &&
        header.recommend.isEmpty()) {
        return std::nullopt;
    }
    return HeaderCut{std::move(header), text.left(m.capturedStart()), text.mid(b->end)};
}

QString classText(const QString& html, const QString& word) {
    // Compiled once per word: the three the header box asks for.
    static QHash<QString, RE> patterns;
    auto it = patterns.find(word);
    if (it == patterns.end()) {
        const QString w = RE::escape(word);
        it = patterns.insert(
            word, RE(QStringLiteral(R"(<([a-zA-Z][a-zA-Z0-9]*)\b[^>]*\bclass\s*=\s*)"
                                    R"((?:"[^"]*%1[^"]*"|'[^']*%1[^']*')[^>]*>(.*?)</\1\s*>)")
                         .arg(w),
                     kAll));
    }
    const QRegularExpressionMatch m = it->match(html);
    return m.hasMatch() ? plainText(m.captured(2)) : QString();
}

QString tagText(const QString& html) {
    static const RE re(QStringLiteral(R"(<text\b[^>]*>(.*?)</text\s*>)"), kAll);
    const QRegularExpressionMatch m = re.match(html);
    return m.hasMatch() ? plainText(m.captured(1)) : QString();
}

std::optional<Balanced> balanced(const QString& html, qsizetype start, const QString& tag) {
    const qsizetype gt = html.indexOf(QLatin1Char('>'), start);
    if (gt < 0) return std::nullopt;
    const qsizetype contentStart = gt + 1;
    int depth = 1;
    QRegularExpressionMatchIterator tags = tagWalk(tag).globalMatch(html, contentStart);
    while (tags.hasNext()) {
        const QRegularExpressionMatch m = tags.next();
        if (m.capturedLength(1) == 0) {
            ++depth;
        } else if (depth == 1) {
            return Balanced{html.mid(contentStart, m.capturedStart() - contentStart),
                            m.capturedEnd()};
        } else {
            --depth;
        }
    }
    return Balanced{html.mid(contentStart), html.size()};
}

QList<PlanBlock> scan(const QString& html, int depth) {
    QList<PlanBlock> blocks;
    QRegularExpressionMatchIterator opens = blockOpen().globalMatch(html);
    QRegularExpressionMatchIterator rules = hrTag().globalMatch(html);
    std::optional<QRegularExpressionMatch> m;
    std::optional<QRegularExpressionMatch> hr;
    qsizetype pos = 0;
    while (pos < html.size()) {
        seek(opens, m, pos);
        seek(rules, hr, pos);
        if (!m && !hr) {
            addLoose(blocks, html.mid(pos));
            break;
        }
        const bool blockFirst = m && (!hr || m->capturedStart() < hr->capturedStart());
        const qsizetype s = blockFirst ? m->capturedStart() : hr->capturedStart();
        addLoose(blocks, html.mid(pos, s - pos));
        if (!blockFirst) {
            blocks.append(PlanRule{});
            pos = hr->capturedEnd();
            continue;
        }
        const std::optional<Balanced> b = balanced(html, s, m->captured(1));
        if (!b) {
            pos = m->capturedEnd();
            continue;
        }
        const QString attributes = m->captured(2);
        if (isRule(attributes, b->content)) {
            blocks.append(PlanRule{});
        } else if (b->content.contains(blockStart())) {
            if (depth < kMaxDepth) {
                blocks.append(scan(b->content, depth + 1));
            } else {
                addLoose(blocks, b->content);
            }
        } else if (std::optional<PlanLine> line = toLine(attributes, b->content)) {
            blocks.append(*line);
        }
        pos = b->end;
    }
    return blocks;
}

void addLoose(QList<PlanBlock>& blocks, const QString& text) {
    const QString plain = plainText(text);
    if (!plain.isEmpty()) blocks.append(PlanLine{{PlanSpan{plain, false}}, std::nullopt, false});
}

std::optional<PlanLine> toLine(const QString& attributes, const QString& inner) {
    InlineRuns runs = inlineRuns(inner);
    QString joined;
    for (const PlanSpan& span : runs.spans) joined += span.text;
    if (joined.trimmed().isEmpty() && !runs.icon) return std::nullopt;
    return PlanLine{std::move(runs.spans), runs.icon, isRedish(attributes)};
}

bool isRule(const QString& attributes, const QString& inner) {
    const QString a = attributes.toLower();
    const bool bar =
        a.contains(QLatin1String("grey-line")) || a.contains(QLatin1String("gray-line")) ||
        a.contains(QLatin1String("background-color")) || a.contains(QLatin1String("background:"));
    // The attributes first: the text of a large element is not worth reading for most of them.
    return bar && plainText(inner).isEmpty();
}

bool isRedish(const QString& attributes) {
    static const RE colour(QStringLiteral(R"(color\s*:\s*([^;"']*))"), kCi);
    static const RE hex(QStringLiteral(R"(^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$)"));
    const QRegularExpressionMatch m = colour.match(attributes);
    if (!m.hasMatch()) return false;
    const QString v = m.captured(1).trimmed().toLower();
    if (v == QLatin1String("red") || v == QLatin1String("crimson") ||
        v == QLatin1String("orangered")) {
        return true;
    }
    const QRegularExpressionMatch h = hex.match(v);
    if (!h.hasMatch()) return false;
    const int r = h.captured(1).toInt(nullptr, 16);
    const int g = h.captured(2).toInt(nullptr, 16);
    const int b = h.captured(3).toInt(nullptr, 16);
    return r > 150 && g < 110 && b < 110;
}

InlineRuns inlineRuns(const QString& html) {
    static const RE tag(QStringLiteral(R"(<(/?)([a-zA-Z0-9]+)([^>]*)>)"));
    static const RE classAttr(QStringLiteral(R"re(\bclass\s*=\s*(?:"([^"]*)"|'([^']*)'))re"), kCi);
    static const RE blanks(QStringLiteral(R"(\s+)"));
    InlineRuns runs;
    QString buffer;
    int bold = 0;
    auto flush = [&] {
        if (buffer.isEmpty()) return;
        runs.spans.append(PlanSpan{buffer, bold > 0});
        buffer.clear();
    };
    // White space in the source is layout, as in a browser; line breaks come from <br>.
    auto text = [&](qsizetype from, qsizetype to) {
        QString chunk = html.mid(from, to - from);
        buffer += decode(chunk.replace(blanks, QStringLiteral(" ")));
    };
    qsizetype pos = 0;
    QRegularExpressionMatchIterator tags = tag.globalMatch(html);
    while (tags.hasNext()) {
        const QRegularExpressionMatch m = tags.next();
        text(pos, m.capturedStart());
        pos = m.capturedEnd();
        const QString name = m.captured(2).toLower();
        const bool closing = !m.captured(1).isEmpty();
        if (name == QLatin1String("br")) {
            buffer += QLatin1Char('\n');
        } else if (name == QLatin1String("b") || name == QLatin1String("strong")) {
            flush();
            bold = closing ? std::max(0, bold - 1) : bold + 1;
        } else if (!closing && !runs.icon &&
                   (name == QLatin1String("i") || name == QLatin1String("span"))) {
            const QRegularExpressionMatch c = classAttr.match(m.captured(3));
            if (!c.hasMatch()) continue;
            const QString cls = (c.capturedLength(1) ? c.captured(1) : c.captured(2)).toLower();
            if (cls.contains(QLatin1String("fa-")) || cls.contains(QLatin1String("fas ")) ||
                cls.contains(QLatin1String("si-")) || cls.contains(QLatin1String("icon"))) {
                runs.icon = iconFor(cls);
            }
        }
    }
    text(pos, html.size());
    flush();
    if (!runs.spans.isEmpty()) {
        QString& first = runs.spans.first().text;
        qsizetype lead = 0;
        while (lead < first.size() && first.at(lead).isSpace()) ++lead;
        first.remove(0, lead);
        QString& last = runs.spans.last().text;
        while (!last.isEmpty() && last.back().isSpace()) last.chop(1);
    }
    return runs;
}

PlanIcon iconFor(const QString& cls) {
    const QString c = cls.toLower();
    auto any = [&](std::initializer_list<const char*> words) {
        return std::any_of(words.begin(), words.end(),
                           [&](const char* w) { return c.contains(QLatin1String(w)); });
    };
    if (any({"yen", "dollar", "money", "coin"})) return PlanIcon::payments;
    if (any({"network", "wired", "globe", "earth"})) return PlanIcon::globe;
    if (any({"bolt", "flash", "rocket"})) return PlanIcon::bolt;
    if (any({"users", "user-friends", "people"})) return PlanIcon::devices;
    // "times" is the cross of group nine, not a clock.
    if (any({"history", "clock", "calendar"}) ||
        (c.contains(QLatin1String("time")) && !c.contains(QLatin1String("times")))) {
        return PlanIcon::history;
    }
    if (any({"tachometer", "speed", "gauge"})) return PlanIcon::speed;
    if (any({"tv", "film", "video", "play"})) return PlanIcon::tv;
    if (any({"shield", "lock", "secure"})) return PlanIcon::shield;
    if (any({"times", "ban", "close", "xmark"})) return PlanIcon::cancel;
    return PlanIcon::check;
}

QList<PlanBlock> tidy(const QList<PlanBlock>& blocks) {
    QList<PlanBlock> kept;
    for (const PlanBlock& block : blocks) {
        const bool rule = std::holds_alternative<PlanRule>(block);
        if (rule && (kept.isEmpty() || std::holds_alternative<PlanRule>(kept.back()))) continue;
        kept.append(block);
    }
    while (!kept.isEmpty() && std::holds_alternative<PlanRule>(kept.back())) kept.removeLast();
    return kept;
}

QString plainText(const QString& html) {
    static const RE tags(QStringLiteral(R"(<[^>]*>)"));
    static const RE blanks(QStringLiteral(R"([ \t]+)"));
    static const RE breaks(QStringLiteral(R"(\s*\n\s*)"));
    QString text = html;
    text.replace(tags, QStringLiteral(" "));
    text = decode(text);
    text.replace(blanks, QStringLiteral(" "));
    text.replace(breaks, QStringLiteral("\n"));
    return text.trimmed();
}

QString decode(const QString& text) {
    static const Entity entities[] = {
        {u"&nbsp;", u" "},        {u"&amp;", u"&"},         {u"&lt;", u"<"},
        {u"&gt;", u">"},          {u"&quot;", u"\""},       {u"&#39;", u"'"},
        {u"&apos;", u"'"},        {u"&middot;", u"\u00B7"}, {u"&yen;", u"\uFFE5"},
        {u"&hellip;", u"\u2026"}, {u"&mdash;", u"\u2014"},  {u"&ndash;", u"\u2013"},
    };
    const QStringView all(text);
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    for (;;) {
        const qsizetype amp = text.indexOf(QLatin1Char('&'), i);
        if (amp < 0) {
            out += all.mid(i);
            return out;
        }
        out += all.mid(i, amp - i);
        const QStringView rest = all.mid(amp);
        i = amp + 1;
        QStringView replacement = u"&";
        for (const Entity& e : entities) {
            if (rest.startsWith(e.name)) {
                replacement = e.text;
                i = amp + e.name.size();
                break;
            }
        }
        out += replacement;
    }
}

}  // namespace plan_content
