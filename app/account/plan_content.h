#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <variant>

// A plan's description as the panel operator wrote it, read into a few blocks that the plan
// cards draw natively: lines with an optional glyph, dividers and the template's header box. A
// forgiving scanner for the shapes panel templates use, not an HTML parser.

// The glyphs a line can carry.
enum class PlanIcon {
    payments,
    globe,
    bolt,
    devices,
    history,
    speed,
    tv,
    shield,
    cancel,
    check,
    offer
};

struct PlanSpan {
    QString text;
    bool bold = false;
    bool operator==(const PlanSpan&) const = default;
};

// One line or paragraph.
struct PlanLine {
    QList<PlanSpan> spans;
    std::optional<PlanIcon> icon;
    bool highlight = false;
    bool operator==(const PlanLine&) const = default;
};

// A horizontal divider.
struct PlanRule {
    bool operator==(const PlanRule&) const = default;
};

// The template's header box; each text may be empty.
struct PlanHeader {
    QString title;
    QString tag;
    QString price;
    QString recommend;
    bool operator==(const PlanHeader&) const = default;
};

using PlanBlock = std::variant<PlanLine, PlanRule, PlanHeader>;

namespace plan_content {

// Elements nested deeper than this are not taken apart: each becomes one line of its text. A
// description of thousands of nested elements would otherwise hold the UI thread for seconds.
inline constexpr int kMaxDepth = 32;

// The description's blocks in document order; empty when it has none worth drawing.
QList<PlanBlock> parsePlanHtml(const QString& html);

// Comments, styles, scripts, titles and the document's own tags removed.
QString dropNoise(const QString& html);

// The header box and the text before and after it. The two sides stay apart, so that loose text
// on either side never runs together into one line.
struct HeaderCut {
    PlanHeader header;
    QString before;
    QString after;
};
std::optional<HeaderCut> takeHeader(const QString& text);

// The plain text of the first element whose class contains `word`; empty when none.
QString classText(const QString& html, const QString& word);
// The plain text of the first <text> element; empty when none.
QString tagText(const QString& html);

// The element whose opening tag begins at `start`: its inner HTML and the index just past its
// closing tag (the end of the text when it is never closed).
struct Balanced {
    QString content;
    qsizetype end = 0;
};
std::optional<Balanced> balanced(const QString& html, qsizetype start, const QString& tag);

// The blocks of `html`; `depth` counts the elements already entered.
QList<PlanBlock> scan(const QString& html, int depth = 0);
// The plain text of `text` as one line, when there is any.
void addLoose(QList<PlanBlock>& blocks, const QString& text);
std::optional<PlanLine> toLine(const QString& attributes, const QString& inner);
// An empty element drawn as a coloured bar.
bool isRule(const QString& attributes, const QString& inner);
// A text colour that reads as red.
bool isRedish(const QString& attributes);

// The glyph and the text runs of a line's inner HTML.
struct InlineRuns {
    std::optional<PlanIcon> icon;
    QList<PlanSpan> spans;
};
InlineRuns inlineRuns(const QString& html);
// The glyph an icon font's class names.
PlanIcon iconFor(const QString& cls);

// No divider first, last or right after another.
QList<PlanBlock> tidy(const QList<PlanBlock>& blocks);
QString plainText(const QString& html);
// The common entities in one pass, as a browser reads them ("&amp;nbsp;" is "&nbsp;").
QString decode(const QString& text);

}  // namespace plan_content
