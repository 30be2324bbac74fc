/*
 * Builds the content of the dialog that adds or edits one routing rule, and checks what was typed
 * before answering with a rule. The editor's widgets write the kind, action and text into a shared
 * RuleEditorState, and redraw() copies that state back into the bars, the placeholder and the
 * note. Saving runs the state's check: a failure leaves an error in the state for redraw() to
 * show, while a success closes the route with the rule as JSON. A width change also leads to
 * redraw(), because the hint's place and the note's height depend on it.
 */
#include "app/home/custom_rule_editor.h"

#include <QLabel>
#include <QLineEdit>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

#include <algorithm>

#include "app/home/rule_parts.h"
#include "app/l10n/loc.h"
#include "app/ui/glass_route.h"
#include "app/ui/relabel.h"
#include "app/ui/segmented_bar.h"
#include "app/ui/tokens.h"

namespace {

using rule_parts::kDanger;
using rule_parts::text;

// The third item of an entry is the word the bar hands to its callback, which kindFrom() turns
// back into a kind. redraw() selects by ruleKindName(), so these words have to agree with that
// function too.
std::vector<Segment> kindSegments() {
    return {{icons::Glyph::servers, &AppLoc::rulesKindDomain, QStringLiteral("domain")},
            {icons::Glyph::tag, &AppLoc::rulesKindKeyword, QStringLiteral("keyword")},
            {icons::Glyph::devices, &AppLoc::rulesKindIp, QStringLiteral("ipCidr")}};
}

std::vector<Segment> actionSegments() {
    return {{icons::Glyph::bolt, &AppLoc::rulesActionProxy, QStringLiteral("proxy")},
            {icons::Glyph::chevronRight, &AppLoc::homeModeDirect, QStringLiteral("direct")},
            {icons::Glyph::cancel, &AppLoc::rulesActionReject, QStringLiteral("reject")}};
}

// A word that matches neither test becomes domain, so a new kind needs a line here as well as a
// segment, or choosing it would silently give a domain rule.
RuleKind kindFrom(const QString& word) {
    if (word == QStringLiteral("keyword")) return RuleKind::keyword;
    if (word == QStringLiteral("ipCidr")) return RuleKind::ipCidr;
    return RuleKind::domain;
}

// As with the kinds, an unmatched word falls back, here to proxy.
RuleAction actionFrom(const QString& word) {
    if (word == QStringLiteral("direct")) return RuleAction::direct;
    if (word == QStringLiteral("reject")) return RuleAction::reject;
    return RuleAction::proxy;
}

}  // namespace

// Members are initialised in the order the class declares them, so kind, action and text read the
// rule before m_rule takes it by move. Declaring m_rule above them would make them read a
// moved-from rule. Without a rule the dialog starts as an empty domain rule that goes through the
// proxy.
RuleEditorState::RuleEditorState(std::optional<CustomRule> rule, QList<CustomRule> others)
    : kind(rule ? rule->kind : RuleKind::domain),
      action(rule ? rule->action : RuleAction::proxy),
      text(rule ? rule->value : QString()),
      m_rule(std::move(rule)),
      m_others(std::move(others)) {}

LocText RuleEditorState::hintFor(RuleKind kind) {
    const AppLoc& l = loc::L();
    switch (kind) {
        case RuleKind::domain:
            return l.rulesValueHintDomain();
        case RuleKind::keyword:
            return l.rulesValueHintKeyword();
        case RuleKind::ipCidr:
            return l.rulesValueHintIp();
    }
    return {};
}

LocText RuleEditorState::errText(RuleInputError error) {
    const AppLoc& l = loc::L();
    switch (error) {
        case RuleInputError::empty:
            return l.rulesErrEmpty();
        case RuleInputError::tooLong:
            return l.rulesErrTooLong();
        case RuleInputError::notAscii:
            return l.rulesErrNotAscii();
        case RuleInputError::looksLikeIp:
            return l.rulesErrLooksLikeIp();
        case RuleInputError::badDomain:
            return l.rulesErrBadDomain();
        case RuleInputError::badKeyword:
            return l.rulesErrBadKeyword();
        case RuleInputError::badIp:
            return l.rulesErrBadIp();
        case RuleInputError::badPrefix:
            return l.rulesErrBadPrefix();
    }
    return l.rulesErrEmpty();
}

// Normalises first and compares afterwards, so that duplicates are found on the normalised value
// and not on the raw typing.
std::optional<CustomRule> RuleEditorState::save() {
    const NormalizeResult result = CustomRules::normalize(kind, text);
    const std::optional<QString> value = result.value();
    // A missing value, an empty value and a reported error are all refusals. When no error code
    // comes with the refusal, the message for empty input is used.
    if (!value || value->isEmpty() || result.error()) {
        error = errText(result.error().value_or(RuleInputError::empty));
        return std::nullopt;
    }
    // The action is left out of the comparison: with a keyword rule "abc" for proxy in the list, a
    // keyword rule "abc" for reject is refused. The rule being edited is not in m_others, so
    // saving it unchanged does not clash with itself.
    for (const CustomRule& other : m_others) {
        if (other.kind == kind && other.value == *value) {
            error = loc::L().rulesErrDuplicate();
            return std::nullopt;
        }
    }
    error.reset();
    return CustomRule{kind, *value, action};
}

RuleEditor::RuleEditor(std::shared_ptr<RuleEditorState> state, glass::DialogRoute& route,
                       QWidget* parent)
    : QWidget(parent), m_state(std::move(state)), m_route(route.shared_from_this()) {
    const AppLoc& l = loc::L();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(text(l.rulesKindLabel(), 13, QFont::DemiBold, tokens::kInk));
    m_kinds = new SegmentedBar(
        kindSegments(), ruleKindName(m_state->kind),
        [this](const QString& word) {
            // The old error was judged under the former kind, so it is dropped; the typed text
            // stays and is checked again on the next save.
            m_state->kind = kindFrom(word);
            m_state->error.reset();
            redraw();
        },
        2);
    m_kinds->setObjectName(QStringLiteral("ruleKindBar"));
    column->addWidget(m_kinds);
    m_field = new QLineEdit(m_state->text);
    m_field->setObjectName(QStringLiteral("ruleValue"));
    m_field->setFont(tokens::font(15));
    m_field->setMinimumHeight(44);
    m_field->setStyleSheet(QStringLiteral(
        "QLineEdit { background: #EDF2FA; border: 1.4px solid transparent; border-radius: 12px;"
        " padding: 0 12px; color: #253547; } QLineEdit:focus { border-color: #376FBC; }"));
    // textEdited reports the user's typing and not setText(). A redraw is needed just when an
    // error has to give way to the hint; other keystrokes change nothing else on view.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& typed) {
        m_state->text = typed;
        if (m_state->error) {
            m_state->error.reset();
            redraw();
        }
    });
    connect(m_field, &QLineEdit::returnPressed, this, &RuleEditor::save);
    column->addWidget(m_field);
    m_note = text(QString(), 12.5, QFont::Normal, tokens::kMuted);
    m_note->setObjectName(QStringLiteral("ruleNote"));
    m_note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(m_note);
    column->addSpacing(4);
    column->addWidget(text(l.rulesActionLabel(), 13, QFont::DemiBold, tokens::kInk));
    m_actions = new SegmentedBar(
        actionSegments(), ruleActionName(m_state->action),
        [this](const QString& word) {
            m_state->action = actionFrom(word);
            redraw();
        },
        2);
    m_actions->setObjectName(QStringLiteral("ruleActionBar"));
    column->addWidget(m_actions);
    redraw();
    // The error is kept as worded text, so it has to be worded again before the redraw, or it
    // would stay in the former language.
    relabel::onChange(this, [this] {
        if (m_state->error) m_state->error = relabel::again(*m_state->error);
        redraw();
    });
    m_field->setFocus();
}

void RuleEditor::save() {
    // Text put into the field by setText() does not pass through textEdited, so the field is read
    // once more before the check.
    m_state->text = m_field->text();
    if (std::optional<CustomRule> rule = m_state->save()) {
        // The route is held weakly, so the editor does not keep it alive. If it is gone or no
        // longer active, the rule is dropped without an answer.
        if (auto route = m_route.lock(); route && route->isActive())
            route->close(QVariant::fromValue(rule->toJson()));
        return;
    }
    redraw();
}

bool RuleEditor::hintFits(const QString& hint) const {
    // The room the field draws its text in, as it works it out: the style's contents rectangle
    // (the style sheet's padding and border taken off), less the text margins and the small
    // margin of 2 the field keeps on each side.
    m_field->ensurePolished();
    QStyleOptionFrame option;
    option.initFrom(m_field);
    option.rect = m_field->rect();
    option.lineWidth = m_field->hasFrame() ? m_field->style()->pixelMetric(
                                                 QStyle::PM_DefaultFrameWidth, &option, m_field)
                                           : 0;
    option.state |= QStyle::State_Sunken;
    const QRect contents =
        m_field->style()->subElementRect(QStyle::SE_LineEditContents, &option, m_field);
    // With a contents width of 300 and no text margins the room is 296, so a hint of up to 292
    // pixels passes the test below.
    const int room = contents.marginsRemoved(m_field->textMargins()).width() - 2 * 2;
    // A few pixels to spare: the field elides by a measure that can come out a little wider.
    return QFontMetrics(m_field->font()).horizontalAdvance(hint) <= room - 4;
}

// Gives up to two lines, and an empty string for a domain whose hint fits in the field.
QString RuleEditor::hintNote(RuleKind kind) const {
    const AppLoc& l = loc::L();
    QStringList lines;
    // A hint the field cannot show in full reads under it, rather than cut.
    const QString hint = RuleEditorState::hintFor(kind);
    if (!hintFits(hint)) lines << hint;
    if (kind == RuleKind::keyword) lines << l.rulesKeywordScopeHint();
    if (kind == RuleKind::ipCidr) lines << l.rulesIpScopeHint();
    return lines.join(QLatin1Char('\n'));
}

int RuleEditor::noteRoom() const {
    // As tall as the tallest text the note can hold at this width, so that an error appearing or
    // going, or another kind, never changes the dialog's height (it is centred: it would jump).
    const AppLoc& l = loc::L();
    // The duplicate message has no RuleInputError code, so it is added by hand. The loop below
    // depends on the codes running without gaps from empty to badPrefix; one placed outside that
    // range would not be measured.
    QStringList texts = {l.rulesErrDuplicate()};
    for (int e = int(RuleInputError::empty); e <= int(RuleInputError::badPrefix); ++e)
        texts << RuleEditorState::errText(RuleInputError(e));
    for (RuleKind kind : {RuleKind::domain, RuleKind::keyword, RuleKind::ipCidr})
        texts << hintNote(kind);
    // At least one pixel, so that the measuring rectangle is not empty before the note has a
    // width. Its height of 100000 is there to leave wrapped text unlimited.
    const int width = std::max(1, m_note->width());
    int tallest = 0;
    for (const QString& text : texts) {
        if (text.isEmpty()) continue;
        tallest =
            std::max(tallest, m_note->fontMetrics()
                                  .boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text)
                                  .height());
    }
    return tallest + 2;  // the label lays out its lines a little looser than the metrics
}

void RuleEditor::redraw() {
    m_kinds->setSelected(ruleKindName(m_state->kind));
    m_actions->setSelected(ruleActionName(m_state->action));
    const QString hint = RuleEditorState::hintFor(m_state->kind);
    // hintNote() makes the same hintFits() test, so without an error the hint is either the
    // placeholder or the first line of the note, not both.
    m_field->setPlaceholderText(hintFits(hint) ? hint : QString());
    QString note;
    QRgb colour = tokens::kMuted;
    if (m_state->error) {
        note = *m_state->error;
        colour = kDanger;
    } else {
        note = hintNote(m_state->kind);
    }
    m_note->setText(note);
    QPalette pal = m_note->palette();
    pal.setColor(QPalette::WindowText, tokens::color(colour));
    m_note->setPalette(pal);
    const int room = noteRoom();
    // redraw() also runs from resizeEvent(), so a new layout is requested just when the height
    // really differs; asking each time could set off resize after resize.
    if (m_note->minimumHeight() != room) {
        m_note->setMinimumHeight(room);
        // The dialog measures its content again.
        updateGeometry();
    }
}

void RuleEditor::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // What fits in the field and how tall the note must be depend on the width.
    redraw();
}
