#include "app/account/plan_content.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringView>

#include <algorithm>
#include <array>
#include <utility>

namespace plan_content {

namespace {

// Every reader below walks the text once. The descriptions come from the panel and may be of any
// length: a pattern tried again at each "<" that turns out not to close costs time quadratic in
// the text, and Qt's matching at an offset looks over the whole text each time.

using RE = QRegularExpression;

struct Span {
    qsizetype start = -1;
    qsizetype end = -1;
};

// Caseless as the pattern engine reads ASCII words: the long s and the Kelvin sign count as "s"
// and "k".
char16_t fold(QChar ch) {
    const char16_t c = ch.unicode();
    if (c >= u'A' && c <= u'Z') return char16_t(c + 32);
    if (c == 0x017F) return u's';
    if (c == 0x212A) return u'k';
    return c;
}

bool isWordChar(QChar ch) {
    const char16_t c = ch.unicode();
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'_';
}

bool isBlank(QChar ch) {
    const char16_t c = ch.unicode();
    return c == u' ' || c == u'\t' || c == u'\n' || c == 0x0B || c == u'\f' || c == u'\r';
}

// `word` (lower-case ASCII) at `pos`, caseless.
bool wordAt(QStringView text, qsizetype pos, QLatin1StringView word) {
    if (pos < 0 || text.size() - pos < word.size()) return false;
    for (qsizetype i = 0; i < word.size(); ++i) {
        if (fold(text[pos + i]) != char16_t(word[i].unicode())) return false;
    }
    return true;
}

bool wordEnds(QStringView text, qsizetype pos) {
    return pos >= text.size() || !isWordChar(text[pos]);
}

// A character of a tag's name as the pattern engine reads "[a-z][a-z0-9]*" caselessly.
bool isNameChar(QChar ch) {
    const char16_t c = fold(ch);
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
}

qsizetype findWord(QStringView text, qsizetype from, QLatin1StringView word) {
    for (qsizetype i = from; i + word.size() <= text.size(); ++i) {
        if (wordAt(text, i, word)) return i;
    }
    return -1;
}

// Each run of the characters `in` takes (at least one) replaced by one blank.
template <typename In>
QString collapse(QStringView text, In in) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        if (!in(text[i])) {
            out += text[i++];
            continue;
        }
        out += u' ';
        while (i < text.size() && in(text[i])) ++i;
    }
    return out;
}

qsizetype skipBlanks(QStringView text, qsizetype pos) {
    while (pos < text.size() && isBlank(text[pos])) ++pos;
    return pos;
}

// A closing tag of `name` ("</name", blanks, ">") at `pos`: its end, or -1.
qsizetype closingTagAt(QStringView text, qsizetype pos, QStringView name) {
    if (pos + 1 >= text.size() || text[pos] != u'<' || text[pos + 1] != u'/') return -1;
    qsizetype i = pos + 2;
    if (text.size() - i < name.size()) return -1;
    for (qsizetype k = 0; k < name.size(); ++k, ++i) {
        if (fold(text[i]) != name[k].unicode()) return -1;
    }
    i = skipBlanks(text, i);
    return i < text.size() && text[i] == u'>' ? i + 1 : -1;
}

QString folded(QStringView name) {
    QString out(name.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < name.size(); ++i) out[i] = QChar(fold(name[i]));
    return out;
}

// Each match removed (or replaced by `with`); `find` gives the next match at or after a position,
// or none when the rest of the text holds none.
template <typename Find>
QString replaceAll(const QString& text, Find&& find, QStringView with = {}) {
    const QStringView all(text);
    QString out;
    qsizetype pos = 0;
    for (Span m = find(all, pos); m.start >= 0; m = find(all, pos)) {
        out += all.mid(pos, m.start - pos);
        out += with;
        pos = m.end;
    }
    if (pos == 0) return text;
    out += all.mid(pos);
    return out;
}

// "<open[^>]*>", and with `close` what follows up to the first `close` (case aside): once an
// opening finds no ">" or no closing after it, no later one can.
auto element(QLatin1StringView open, QLatin1StringView close = {}) {
    return [open, close](QStringView text, qsizetype from) {
        const qsizetype s = findWord(text, from, open);
        if (s < 0) return Span{};
        const qsizetype gt = text.indexOf(u'>', s + open.size());
        if (gt < 0) return Span{};
        if (close.isEmpty()) return Span{s, gt + 1};
        const qsizetype c = findWord(text, gt + 1, close);
        return c < 0 ? Span{} : Span{s, c + close.size()};
    };
}

Span comment(QStringView text, qsizetype from) {
    const qsizetype s = text.indexOf(u"<!--", from);
    if (s < 0) return {};
    const qsizetype e = text.indexOf(u"-->", s + 4);
    return e < 0 ? Span{} : Span{s, e + 3};
}

// "</?(html|head|body)[^>]*>".
Span documentTag(QStringView text, qsizetype from) {
    for (qsizetype i = text.indexOf(u'<', from); i >= 0; i = text.indexOf(u'<', i + 1)) {
        const qsizetype n = i + 1 + (i + 1 < text.size() && text[i + 1] == u'/' ? 1 : 0);
        if (!wordAt(text, n, QLatin1StringView("html")) &&
            !wordAt(text, n, QLatin1StringView("head")) &&
            !wordAt(text, n, QLatin1StringView("body"))) {
            continue;
        }
        const qsizetype gt = text.indexOf(u'>', n + 4);
        return gt < 0 ? Span{} : Span{i, gt + 1};
    }
    return {};
}

// The length of a block tag's name ("p", "div", "li", "h1" to "h6", "section", "blockquote", as a
// whole word) at `pos`; 0 when none.
qsizetype blockNameAt(QStringView text, qsizetype pos) {
    static const QLatin1StringView names[] = {QLatin1StringView("p"), QLatin1StringView("div"),
                                              QLatin1StringView("li")};
    for (QLatin1StringView name : names) {
        if (wordAt(text, pos, name) && wordEnds(text, pos + name.size())) return name.size();
    }
    if (pos + 1 < text.size() && fold(text[pos]) == u'h' && text[pos + 1] >= u'1' &&
        text[pos + 1] <= u'6' && wordEnds(text, pos + 2)) {
        return 2;
    }
    for (QLatin1StringView name : {QLatin1StringView("section"), QLatin1StringView("blockquote")}) {
        if (wordAt(text, pos, name) && wordEnds(text, pos + name.size())) return name.size();
    }
    return 0;
}

// A block's opening tag: where it starts and ends, its name and its attributes.
struct BlockTag {
    Span span;
    QStringView name;
    QStringView attributes;
};

// The next "<(p|div|li|h[1-6]|section|blockquote)\b([^>]*)>" at or after `from`.
BlockTag nextBlockTag(QStringView text, qsizetype from) {
    for (qsizetype i = text.indexOf(u'<', from); i >= 0; i = text.indexOf(u'<', i + 1)) {
        const qsizetype length = blockNameAt(text, i + 1);
        if (length == 0) continue;
        const qsizetype nameEnd = i + 1 + length;
        const qsizetype gt = text.indexOf(u'>', nameEnd);
        if (gt < 0) return {};
        return BlockTag{{i, gt + 1}, text.mid(i + 1, length), text.mid(nameEnd, gt - nameEnd)};
    }
    return {};
}

bool hasBlockTag(QStringView text) {
    for (qsizetype i = text.indexOf(u'<'); i >= 0; i = text.indexOf(u'<', i + 1)) {
        if (blockNameAt(text, i + 1) > 0) return true;
    }
    return false;
}

// The next "<hr[^>]*>" at or after `from`.
Span nextRule(QStringView text, qsizetype from) {
    for (qsizetype i = text.indexOf(u'<', from); i >= 0; i = text.indexOf(u'<', i + 1)) {
        if (!wordAt(text, i + 1, QLatin1StringView("hr"))) continue;
        const qsizetype gt = text.indexOf(u'>', i + 3);
        return gt < 0 ? Span{} : Span{i, gt + 1};
    }
    return {};
}

// Matches in the order a global search gives them: each search starts where the last match
// ended, and `seek` skips those that start before `pos`.
class BlockTags {
  public:
    explicit BlockTags(QStringView text) : m_text(text) {}
    // The match, or one whose start is -1 when none is left.
    const BlockTag& seek(qsizetype pos) {
        while (!m_done && (m_current.span.start < 0 || m_current.span.start < pos)) {
            m_current = nextBlockTag(m_text, m_from);
            if (m_current.span.start < 0) {
                m_done = true;
                break;
            }
            m_from = m_current.span.end;
        }
        return m_current;
    }

  private:
    QStringView m_text;
    BlockTag m_current;
    qsizetype m_from = 0;
    bool m_done = false;
};

class Rules {
  public:
    explicit Rules(QStringView text) : m_text(text) {}
    const Span& seek(qsizetype pos) {
        while (!m_done && (m_current.start < 0 || m_current.start < pos)) {
            m_current = nextRule(m_text, m_from);
            if (m_current.start < 0) {
                m_done = true;
                break;
            }
            m_from = m_current.end;
        }
        return m_current;
    }

  private:
    QStringView m_text;
    Span m_current;
    qsizetype m_from = 0;
    bool m_done = false;
};

QString withoutSvg(const QString& html) {
    return replaceAll(html, element(QLatin1StringView("<svg"), QLatin1StringView("</svg>")));
}

// A class attribute at `pos` ("class", blanks, "=", blanks, a quoted value) whose value holds
// `word` caselessly, followed somewhere by a ">": the end of its value's closing quote, or -1.
// `lastQuote` and `lastGt` hold the last of each character in the text, so that a value that never
// closes is refused without a look at the rest.
struct ClassAttr {
    QStringView text;
    QLatin1StringView word;
    qsizetype lastDouble;
    qsizetype lastSingle;
    qsizetype lastGt;

    qsizetype at(qsizetype pos) const {
        if (pos <= 0 || isWordChar(text[pos - 1]) || !wordAt(text, pos, QLatin1StringView("class")))
            return -1;
        qsizetype i = skipBlanks(text, pos + 5);
        if (i >= text.size() || text[i] != u'=') return -1;
        i = skipBlanks(text, i + 1);
        if (i >= text.size() || (text[i] != u'"' && text[i] != u'\'')) return -1;
        const QChar quote = text[i];
        if ((quote == u'"' ? lastDouble : lastSingle) <= i) return -1;
        const qsizetype close = text.indexOf(quote, i + 1);
        if (close >= lastGt || findWord(text.mid(i + 1, close - i - 1), 0, word) < 0) return -1;
        return close + 1;
    }
};

ClassAttr classAttrIn(QStringView text, QLatin1StringView word) {
    return {text, word, text.lastIndexOf(u'"'), text.lastIndexOf(u'\''), text.lastIndexOf(u'>')};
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
    QString text = replaceAll(html, comment);
    text = replaceAll(text, element(QLatin1StringView("<style"), QLatin1StringView("</style>")));
    text = replaceAll(text, element(QLatin1StringView("<script"), QLatin1StringView("</script>")));
    text = replaceAll(text, element(QLatin1StringView("<title"), QLatin1StringView("</title>")));
    text = replaceAll(text, element(QLatin1StringView("<!doctype")));
    text = replaceAll(text, element(QLatin1StringView("<meta")));
    text = replaceAll(text, element(QLatin1StringView("<link")));
    return replaceAll(text, documentTag);
}

std::optional<HeaderCut> takeHeader(const QString& text) {
    // The first "<div" whose tag holds a class attribute naming the box; a position found not to
    // start one is not looked at again for a later "<div" in the same tag.
    const QStringView all(text);
    const ClassAttr box = classAttrIn(all, QLatin1StringView("subscription-container"));
    qsizetype start = -1;
    qsizetype checked = 0;
    qsizetype gt = -1;
    for (qsizetype i = all.indexOf(u'<'); i >= 0 && start < 0; i = all.indexOf(u'<', i + 1)) {
        if (!wordAt(all, i + 1, QLatin1StringView("div")) || !wordEnds(all, i + 4)) continue;
        if (gt < i + 4) gt = all.indexOf(u'>', i + 4);
        if (gt < 0) return std::nullopt;
        for (qsizetype p = std::max(checked, i + 5); p < gt; ++p) {
            if (box.at(p) >= 0) {
                start = i;
                break;
            }
        }
        checked = std::max(checked, gt);
    }
    if (start < 0) return std::nullopt;
    const std::optional<Balanced> b = balanced(text, start, QStringLiteral("div"));
    if (!b) return std::nullopt;
    PlanHeader header{classText(b->content, QStringLiteral("subscription-text")),
                      tagText(b->content), classText(b->content, QStringLiteral("price-text")),
                      classText(b->content, QStringLiteral("recommend-text"))};
    if (header.title.isEmpty() && header.tag.isEmpty() && header.price.isEmpty() &&
        header.recommend.isEmpty()) {
        return std::nullopt;
    }
    return HeaderCut{std::move(header), text.left(start), text.mid(b->end)};
}

namespace {

// The names of the closing tags ("</name", blanks, ">") of a text, folded, in a trie: the names
// that begin a tag's name are all found in one walk along that name, with no copy of it.
class ClosingNames {
  public:
    explicit ClosingNames(QStringView all) {
        m_last.append(-1);
        for (qsizetype i = all.indexOf(u"</"); i >= 0; i = all.indexOf(u"</", i + 1)) {
            qsizetype end = i + 2;
            while (end < all.size() && isNameChar(all[end])) ++end;
            if (end == i + 2) continue;
            const qsizetype after = skipBlanks(all, end);
            if (after >= all.size() || all[after] != u'>') continue;
            qsizetype node = 0;
            for (qsizetype k = i + 2; k < end; ++k) {
                const quint64 key = edge(node, fold(all[k]));
                auto it = m_edges.constFind(key);
                if (it == m_edges.cend()) {
                    it = m_edges.insert(key, m_last.size());
                    m_last.append(-1);
                }
                node = *it;
            }
            m_last[node] = i;
        }
    }
    // The node after `c`, or -1.
    qsizetype next(qsizetype node, QChar c) const { return m_edges.value(edge(node, fold(c)), -1); }
    // Where the last closing tag of the node's name starts, or -1.
    qsizetype last(qsizetype node) const { return m_last.at(node); }

  private:
    static quint64 edge(qsizetype node, char16_t c) { return (quint64(node) << 16) | c; }

    QHash<quint64, qsizetype> m_edges;
    QList<qsizetype> m_last;
};

}  // namespace

QString classText(const QString& html, const QString& word) {
    // The first element, of any name, whose tag holds a class attribute naming `word`, up to the
    // first closing tag of its name after its tag. When several class attributes of one tag name
    // the word, the last one with a closing tag after it decides where the content starts. Each
    // tag is read once: its class attributes when its "<" comes, its name in one walk.
    const QStringView all(html);
    const QByteArray wordBytes = word.toLatin1().toLower();
    const ClassAttr attr = classAttrIn(all, QLatin1StringView(wordBytes));
    auto nameEnd = [&all](qsizetype from) {
        while (from < all.size() && isNameChar(all[from])) ++from;
        return from;
    };
    const ClosingNames closings(all);
    // The first ">" at or after a position; [gtFrom, gtAt] holds no other, so that the values of
    // many attributes in one tag do not each look ahead to its end.
    qsizetype gtFrom = -1;
    qsizetype gtAt = -1;
    auto nextGt = [&](qsizetype from) {
        if (gtAt >= 0 && from >= gtFrom && from <= gtAt) return gtAt;
        if (gtAt >= 0 && from < gtFrom) {
            const qsizetype g = all.mid(from, gtFrom - from).indexOf(u'>');
            if (g >= 0) gtAt = from + g;
        } else {
            gtAt = all.indexOf(u'>', from);
        }
        gtFrom = from;
        return gtAt;
    };
    // The class attributes naming the word in the tag at hand, by position, with where the
    // content after each would start, and the least such start from each one on.
    struct Found {
        qsizetype pos;
        qsizetype contentStart;
        qsizetype leastStart;
    };
    QList<Found> found;
    // For each length of the tag's name, where the last closing tag of that name starts (-1:
    // none); as long as some closing tag's name begins the same way.
    QList<qsizetype> lastOfLength;
    qsizetype gt = -1;
    for (qsizetype i = all.indexOf(u'<'); i >= 0; i = all.indexOf(u'<', i + 1)) {
        if (i + 1 >= all.size()) break;
        const char16_t first = fold(all[i + 1]);
        if (first < u'a' || first > u'z') continue;
        const qsizetype runEnd = nameEnd(i + 2);
        if (gt < runEnd) {
            gt = all.indexOf(u'>', runEnd);
            if (gt < 0) return QString();
            found.clear();
            for (qsizetype p = i + 2; p < gt; ++p) {
                const qsizetype valueEnd = attr.at(p);
                if (valueEnd >= 0) found.append({p, nextGt(valueEnd) + 1, 0});
            }
            for (qsizetype k = found.size() - 1; k >= 0; --k) {
                found[k].leastStart = k + 1 < found.size()
                                          ? std::min(found[k].contentStart, found[k + 1].leastStart)
                                          : found[k].contentStart;
            }
        }
        if (found.isEmpty()) continue;
        lastOfLength = {-1};
        for (qsizetype k = i + 1, node = 0; k < runEnd; ++k) {
            node = closings.next(node, all[k]);
            if (node < 0) break;
            lastOfLength.append(closings.last(node));
        }
        // The name ends at a word boundary, the longest first. The long s and the Kelvin sign
        // take part in a name but are no word characters, so a name holding one may end early.
        for (qsizetype end = std::min(runEnd, i + lastOfLength.size()); end > i + 1; --end) {
            if (isWordChar(all[end - 1]) == (end < all.size() && isWordChar(all[end]))) continue;
            const qsizetype closing = lastOfLength.at(end - i - 1);
            if (closing < 0) continue;
            const auto next =
                std::upper_bound(found.cbegin(), found.cend(), end,
                                 [](qsizetype e, const Found& f) { return e < f.pos; });
            if (next == found.cend() || next->leastStart > closing) continue;
            const QString name = folded(all.mid(i + 1, end - i - 1));
            for (auto k = found.cend() - 1;; --k) {
                if (k->contentStart <= closing) {
                    for (qsizetype c = all.indexOf(u"</", k->contentStart); c >= 0;
                         c = all.indexOf(u"</", c + 1)) {
                        if (closingTagAt(all, c, name) >= 0) {
                            return plainText(
                                all.mid(k->contentStart, c - k->contentStart).toString());
                        }
                    }
                }
                if (k == next) break;
            }
        }
    }
    return QString();
}

QString tagText(const QString& html) {
    const QStringView all(html);
    for (qsizetype s = findWord(all, 0, QLatin1StringView("<text")); s >= 0;
         s = findWord(all, s + 1, QLatin1StringView("<text"))) {
        if (!wordEnds(all, s + 5)) continue;
        const qsizetype gt = all.indexOf(u'>', s + 5);
        if (gt < 0) return QString();
        // Once no closing tag follows this one's ">", none follows a later one's either.
        for (qsizetype c = all.indexOf(u"</", gt + 1); c >= 0; c = all.indexOf(u"</", c + 1)) {
            if (closingTagAt(all, c, u"text") >= 0) {
                return plainText(html.mid(gt + 1, c - gt - 1));
            }
        }
        return QString();
    }
    return QString();
}

namespace {

// Where an element's content starts and ends, and where the element ends.
struct Extent {
    qsizetype contentStart = -1;
    qsizetype contentEnd = -1;
    qsizetype end = -1;
};

// `name` folded to lower-case ASCII.
std::optional<Extent> extentOf(QStringView all, qsizetype start, QStringView name) {
    const qsizetype gt = all.indexOf(u'>', start);
    if (gt < 0) return std::nullopt;
    const qsizetype contentStart = gt + 1;
    int depth = 1;
    for (qsizetype i = all.indexOf(u'<', contentStart); i >= 0;) {
        if (const qsizetype end = closingTagAt(all, i, name); end >= 0) {
            if (depth == 1) return Extent{contentStart, i, end};
            --depth;
            i = all.indexOf(u'<', end);
            continue;
        }
        bool opening = i + 1 + name.size() <= all.size() && wordEnds(all, i + 1 + name.size());
        for (qsizetype k = 0; opening && k < name.size(); ++k) {
            opening = fold(all[i + 1 + k]) == name[k].unicode();
        }
        if (opening) {
            ++depth;
            i = all.indexOf(u'<', i + 1 + name.size());
        } else {
            i = all.indexOf(u'<', i + 1);
        }
    }
    return Extent{contentStart, all.size(), all.size()};
}

bool drawnAsBar(const QString& attributes) {
    const QString a = attributes.toLower();
    return a.contains(QLatin1String("grey-line")) || a.contains(QLatin1String("gray-line")) ||
           a.contains(QLatin1String("background-color")) ||
           a.contains(QLatin1String("background:"));
}

// The blocks of `html`, which is looked at in place: nested elements are read without a copy of
// their content at each level.
QList<PlanBlock> scanView(QStringView html, int depth) {
    QList<PlanBlock> blocks;
    BlockTags opens(html);
    Rules rules(html);
    qsizetype pos = 0;
    while (pos < html.size()) {
        const BlockTag& m = opens.seek(pos);
        const Span& hr = rules.seek(pos);
        const bool hasBlock = m.span.start >= pos;
        const bool hasHr = hr.start >= pos;
        if (!hasBlock && !hasHr) {
            addLoose(blocks, html.mid(pos).toString());
            break;
        }
        const bool blockFirst = hasBlock && (!hasHr || m.span.start < hr.start);
        const qsizetype s = blockFirst ? m.span.start : hr.start;
        if (s > pos) addLoose(blocks, html.mid(pos, s - pos).toString());
        if (!blockFirst) {
            blocks.append(PlanRule{});
            pos = hr.end;
            continue;
        }
        const std::optional<Extent> b = extentOf(html, s, folded(m.name));
        if (!b) {
            pos = m.span.end;
            continue;
        }
        const QStringView content = html.mid(b->contentStart, b->contentEnd - b->contentStart);
        const QString attributes = m.attributes.toString();
        if (drawnAsBar(attributes) && plainText(content.toString()).isEmpty()) {
            blocks.append(PlanRule{});
        } else if (hasBlockTag(content)) {
            if (depth < kMaxDepth) {
                blocks.append(scanView(content, depth + 1));
            } else {
                addLoose(blocks, content.toString());
            }
        } else if (std::optional<PlanLine> line = toLine(attributes, content.toString())) {
            blocks.append(*line);
        }
        pos = b->end;
    }
    return blocks;
}

}  // namespace

std::optional<Balanced> balanced(const QString& html, qsizetype start, const QString& tag) {
    const std::optional<Extent> e = extentOf(html, start, folded(tag));
    if (!e) return std::nullopt;
    return Balanced{html.mid(e->contentStart, e->contentEnd - e->contentStart), e->end};
}

QList<PlanBlock> scan(const QString& html, int depth) {
    return scanView(html, depth);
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
    // The attributes first: the text of a large element is not worth reading for most of them.
    return drawnAsBar(attributes) && plainText(inner).isEmpty();
}

bool isRedish(const QString& attributes) {
    static const RE colour(QStringLiteral(R"(color\s*:\s*([^;"']*))"), RE::CaseInsensitiveOption);
    static const RE hex(QStringLiteral(R"(^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$)"));
    if (!attributes.contains(QLatin1String("color"), Qt::CaseInsensitive)) return false;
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

namespace {

// A tag of a line's inner HTML ("<", an optional "/", an ASCII name, anything up to ">").
struct InlineTag {
    Span span;
    bool closing = false;
    QStringView name;
    QStringView attributes;
};

bool isAsciiAlnum(QChar ch) {
    const char16_t c = ch.unicode();
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

std::optional<InlineTag> nextInlineTag(QStringView text, qsizetype from) {
    for (qsizetype i = text.indexOf(u'<', from); i >= 0; i = text.indexOf(u'<', i + 1)) {
        const bool closing = i + 1 < text.size() && text[i + 1] == u'/';
        const qsizetype nameStart = i + 1 + (closing ? 1 : 0);
        qsizetype nameEnd = nameStart;
        while (nameEnd < text.size() && isAsciiAlnum(text[nameEnd])) ++nameEnd;
        if (nameEnd == nameStart) continue;
        const qsizetype gt = text.indexOf(u'>', nameEnd);
        if (gt < 0) return std::nullopt;
        return InlineTag{{i, gt + 1},
                         closing,
                         text.mid(nameStart, nameEnd - nameStart),
                         text.mid(nameEnd, gt - nameEnd)};
    }
    return std::nullopt;
}

// The value of the first class attribute (quoted either way) of a tag's attributes.
std::optional<QString> classOf(QStringView attributes) {
    const qsizetype lastDouble = attributes.lastIndexOf(u'"');
    const qsizetype lastSingle = attributes.lastIndexOf(u'\'');
    for (qsizetype p = findWord(attributes, 0, QLatin1StringView("class")); p >= 0;
         p = findWord(attributes, p + 1, QLatin1StringView("class"))) {
        if (p > 0 && isWordChar(attributes[p - 1])) continue;
        qsizetype i = skipBlanks(attributes, p + 5);
        if (i >= attributes.size() || attributes[i] != u'=') continue;
        i = skipBlanks(attributes, i + 1);
        if (i >= attributes.size() || (attributes[i] != u'"' && attributes[i] != u'\'')) continue;
        if ((attributes[i] == u'"' ? lastDouble : lastSingle) <= i) continue;
        const qsizetype close = attributes.indexOf(attributes[i], i + 1);
        return attributes.mid(i + 1, close - i - 1).toString();
    }
    return std::nullopt;
}

}  // namespace

InlineRuns inlineRuns(const QString& html) {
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
        buffer += decode(collapse(QStringView(html).mid(from, to - from), isBlank));
    };
    const QStringView all(html);
    qsizetype pos = 0;
    for (std::optional<InlineTag> m = nextInlineTag(all, 0); m;
         m = nextInlineTag(all, m->span.end)) {
        text(pos, m->span.start);
        pos = m->span.end;
        const QString name = m->name.toString().toLower();
        if (name == QLatin1String("br")) {
            buffer += QLatin1Char('\n');
        } else if (name == QLatin1String("b") || name == QLatin1String("strong")) {
            flush();
            bold = m->closing ? std::max(0, bold - 1) : bold + 1;
        } else if (!m->closing && !runs.icon &&
                   (name == QLatin1String("i") || name == QLatin1String("span"))) {
            const std::optional<QString> value = classOf(m->attributes);
            if (!value) continue;
            const QString cls = value->toLower();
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
    QString text = replaceAll(
        html,
        [](QStringView all, qsizetype from) {
            const qsizetype open = all.indexOf(u'<', from);
            if (open < 0) return Span{};
            const qsizetype close = all.indexOf(u'>', open + 1);
            return close < 0 ? Span{} : Span{open, close + 1};
        },
        u" ");
    text = collapse(decode(text), [](QChar c) { return c == u' ' || c == u'\t'; });
    // A run of white space that holds a line break becomes that one line break.
    QString out;
    out.reserve(text.size());
    const QStringView all(text);
    for (qsizetype i = 0; i < all.size();) {
        if (!isBlank(all[i])) {
            out += all[i++];
            continue;
        }
        const qsizetype end = skipBlanks(all, i);
        const QStringView run = all.mid(i, end - i);
        if (run.contains(u'\n')) {
            out += u'\n';
        } else {
            out += run;
        }
        i = end;
    }
    return out.trimmed();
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
