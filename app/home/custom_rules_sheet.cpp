/*
 * Shows the user's rules in a bottom sheet and stores changes to them through the controller.
 * CustomRulesSheetState keeps a working copy of the rules and of the on/off mode, and redraw()
 * rebuilds the hints and rows from that copy. Adding, editing and deleting are coroutines that
 * wait for a dialog, change the copy, redraw and then call persist(), which saves and reads the
 * rules back from the controller. The sheet or the controller may go away during a wait, so the
 * code holds weak pointers and tests them again before touching members.
 */
#include "app/home/custom_rules_sheet.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/async/async.h"
#include "app/home/custom_rule_editor.h"
#include "app/home/rule_parts.h"
#include "app/l10n/loc.h"
#include "app/services/vpn_controller.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/glass_route.h"
#include "app/ui/glass_sheet.h"
#include "app/ui/glyph_icon.h"
#include "app/ui/relabel.h"
#include "app/ui/segmented_bar.h"
#include "app/ui/tokens.h"

namespace {

using rule_parts::kDanger;
using rule_parts::text;

constexpr QRgb kGreen = 0xFF3C7860;
constexpr QRgb kAmber = 0xFFAD6835;

// The same icons as the kind bar in the rule editor, so a row and the bar show a kind alike;
// change them together.
icons::Glyph kindIcon(RuleKind kind) {
    switch (kind) {
        case RuleKind::domain:
            return icons::Glyph::servers;
        case RuleKind::keyword:
            return icons::Glyph::tag;
        case RuleKind::ipCidr:
            return icons::Glyph::devices;
    }
    return icons::Glyph::servers;
}

QRgb actionColour(RuleAction action) {
    switch (action) {
        case RuleAction::proxy:
            return tokens::kBrandBlue;
        case RuleAction::direct:
            return kGreen;
        case RuleAction::reject:
            return kDanger;
    }
    return tokens::kBrandBlue;
}

// The action's label in its colour on a faint pill of the same colour.
class ActionPill : public QWidget {
  public:
    // The label is worded once, here. A language change reaches the pill because the sheet's
    // redraw() replaces the rows. The fixed size follows the text: a label 40 pixels wide gives a
    // pill of 60 by 24.
    explicit ActionPill(RuleAction action) : m_text(custom_rules_sheet::actionLabel(action)) {
        m_colour = tokens::color(actionColour(action));
        setFont(tokens::font(12, QFont::Bold));
        setFixedSize(fontMetrics().horizontalAdvance(m_text) + 20, 24);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor faint = m_colour;
        faint.setAlphaF(0.10);
        p.setPen(Qt::NoPen);
        p.setBrush(faint);
        // Half the height as the radius gives fully round ends.
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.setPen(m_colour);
        p.drawText(rect(), Qt::AlignCenter, m_text);
    }

  private:
    QString m_text;
    QColor m_colour;
};

// One rule: a soft tile that edits it on a tap, with a delete button.
class RuleRow : public QWidget {
  public:
    // A row that is not live still shows its rule, but its delete button is disabled and taps on
    // it are ignored. The sheet passes its on/off mode as this flag.
    RuleRow(const CustomRule& rule, bool live, std::function<void()> onEdit,
            std::function<void()> onDelete)
        : m_onEdit(std::move(onEdit)), m_live(live) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 10, 8, 10);
        row->setSpacing(12);
        row->addWidget(new GlyphIcon(kindIcon(rule.kind), tokens::color(tokens::kBrandBlue), 20), 0,
                       Qt::AlignVCenter);
        auto* words = new QVBoxLayout;
        words->setSpacing(1);
        QLabel* value = text(rule.value, 14.5, QFont::DemiBold, tokens::kInk);
        value->setWordWrap(false);
        words->addWidget(value);
        words->addWidget(
            text(custom_rules_sheet::kindLabel(rule.kind), 12, QFont::Normal, tokens::kMuted));
        row->addLayout(words, 1);
        row->addWidget(new ActionPill(rule.action), 0, Qt::AlignVCenter);
        m_delete = new QToolButton;
        m_delete->setObjectName(QStringLiteral("ruleDelete"));
        m_delete->setAutoRaise(true);
        relabel::keepTip(m_delete, loc::L().rulesDelete());
        m_delete->setIcon(QIcon(icons::pixmap(icons::Glyph::cancel, tokens::color(tokens::kMuted),
                                              18, devicePixelRatioF())));
        m_delete->setEnabled(live);
        QObject::connect(m_delete, &QToolButton::clicked, this, std::move(onDelete));
        row->addWidget(m_delete, 0, Qt::AlignVCenter);
        if (live) setCursor(Qt::PointingHandCursor);
    }
    QToolButton* deleteButton() const { return m_delete; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(tokens::color(tokens::kSoftTint));
        p.drawRoundedRect(QRectF(rect()), 14, 14);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // A release outside the row does not edit, so a press can be called off by dragging away.
        // m_live is tested because the row widget itself stays enabled while custom rules are off.
        if (m_live && rect().contains(event->position().toPoint()) && m_onEdit) m_onEdit();
    }

  private:
    std::function<void()> m_onEdit;
    bool m_live;
    QToolButton* m_delete;
};

// The filled accent button under the list.
class AddButton : public QAbstractButton {
  public:
    AddButton() {
        relabel::keep(this, loc::L().rulesAdd());
        setFont(tokens::font(15, QFont::Bold));
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(48);
    }
    QSize sizeHint() const override { return {200, 48}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The button paints itself entirely, so the disabled look has to be made here by fading
        // the whole drawing.
        p.setOpacity(isEnabled() ? 1.0 : 0.45);
        p.setPen(Qt::NoPen);
        p.setBrush(tokens::color(tokens::kBrandBlue));
        p.drawRoundedRect(QRectF(rect()), 14, 14);
        // The plus and the text are centred as one block, with 26 pixels kept for the plus. For a
        // text of 74 in a button 200 wide, w is 100 and x is 50: the plus spans 52 to 66 and the
        // text runs from 76 to 150.
        const int w = fontMetrics().horizontalAdvance(text()) + 26;
        const int x = (width() - w) / 2;
        // A plus: the icon set has none.
        const QPointF centre(x + 9, height() / 2.0);
        p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(centre - QPointF(7, 0), centre + QPointF(7, 0));
        p.drawLine(centre - QPointF(0, 7), centre + QPointF(0, 7));
        p.setPen(Qt::white);
        p.drawText(QRect(x + 26, 0, w, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
};

// A hint: a small icon beside the text; the strong one warns in amber.
QWidget* hint(const QString& words, bool strong) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(8);
    const QRgb colour = strong ? kAmber : tokens::kMuted;
    row->addWidget(
        new GlyphIcon(strong ? icons::Glyph::clock : icons::Glyph::info, tokens::color(colour), 16),
        0, Qt::AlignTop);
    QLabel* label = text(words, 13, strong ? QFont::DemiBold : QFont::Normal, colour);
    // CustomRulesSheetState::hints() finds the label inside the box by this name.
    label->setObjectName(QStringLiteral("rulesHint"));
    row->addWidget(label, 1);
    return box;
}

// The sheet at the rules' own width.
class RulesSheet : public glass::GlassSheet {
  public:
    using GlassSheet::GlassSheet;
    // Asks for the rules' width and for the height the content needs at that width, since wrapped
    // text makes the height depend on it.
    QSize sizeHint() const override {
        return {custom_rules_sheet::kMaxWidth, heightForWidth(custom_rules_sheet::kMaxWidth)};
    }
};

}  // namespace

namespace custom_rules_sheet {

QString kindLabel(RuleKind kind) {
    const AppLoc& l = loc::L();
    switch (kind) {
        case RuleKind::domain:
            return l.rulesKindDomain();
        case RuleKind::keyword:
            return l.rulesKindKeyword();
        case RuleKind::ipCidr:
            return l.rulesKindIp();
    }
    return {};
}

// Uses the same strings as the action bar in the rule editor, so a pill and the delete question
// name an action as the editor does.
QString actionLabel(RuleAction action) {
    const AppLoc& l = loc::L();
    switch (action) {
        case RuleAction::proxy:
            return l.rulesActionProxy();
        case RuleAction::direct:
            return l.homeModeDirect();
        case RuleAction::reject:
            return l.rulesActionReject();
    }
    return {};
}

QCoro::Task<> showCustomRulesSheet(QWidget* context, VpnController* controller) {
    // The builder captures this guarded pointer, so a controller destroyed before the body is
    // built arrives as null, which the body accepts.
    QPointer<VpnController> c(controller);
    std::shared_ptr<glass::DialogRoute> route =
        glass::pushGlassSheet(context, [c](glass::DialogRoute& r) -> QWidget* {
            // The body comes first because its constructor also makes the head and the add button,
            // which the sheet then places outside the body.
            auto* body = new CustomRulesSheetState(c, r);
            auto* sheet = new RulesSheet(QString(), QString(), body, body->addButton());
            sheet->setObjectName(QStringLiteral("customRulesSheet"));
            sheet->setHead(body->head());
            sheet->setSidePadding(18);
            sheet->setDragHeights(kOpenHeight, kMinHeight, kMaxHeight);
            // With the body as the context object, the connection ends when the body is destroyed,
            // so the lambda cannot run on a dead pointer.
            QObject::connect(sheet, &glass::GlassSheet::dragDismissed, body,
                             [body] { body->closeSheet(); });
            return sheet;
        });
    auto closed = route->result();
    co_await std::move(closed);
}

}  // namespace custom_rules_sheet

CustomRulesSheetState::CustomRulesSheetState(VpnController* controller, glass::DialogRoute& route,
                                             QWidget* parent)
    : QWidget(parent), m_c(controller), m_route(route.shared_from_this()) {
    setObjectName(QStringLiteral("customRulesBody"));
    const AppLoc& l = loc::L();
    // Without a controller the sheet opens with no rules and in default mode.
    if (m_c) {
        m_rules = m_c->customRules();
        m_on = m_c->customRulesOn();
    }

    m_head = new QWidget;
    auto* head = new QHBoxLayout(m_head);
    head->setContentsMargins(0, 4, 0, 4);
    head->addWidget(text(l.setRulesTitle(), 17, QFont::ExtraBold, tokens::kInk), 1);
    auto* close = new QToolButton;
    close->setObjectName(QStringLiteral("rulesClose"));
    close->setAutoRaise(true);
    relabel::keepTip(close, l.rulesClose());
    close->setIcon(QIcon(icons::pixmap(icons::Glyph::cancel, tokens::color(tokens::kMuted), 22)));
    close->setIconSize({22, 22});
    connect(close, &QToolButton::clicked, this, &CustomRulesSheetState::closeSheet);
    head->addWidget(close);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(8);
    m_mode = new SegmentedBar(
        {{icons::Glyph::shield, &AppLoc::rulesModeDefault, QStringLiteral("default")},
         {icons::Glyph::settings, &AppLoc::rulesModeCustom, QStringLiteral("custom")}},
        m_on ? QStringLiteral("custom") : QStringLiteral("default"),
        [this](const QString& word) { setOn(word == QStringLiteral("custom")); }, 2);
    m_mode->setObjectName(QStringLiteral("rulesModeBar"));
    column->addWidget(m_mode);
    m_list = new QVBoxLayout;
    m_list->setSpacing(8);
    column->addLayout(m_list);
    column->addStretch(1);

    auto* add = new AddButton;
    add->setObjectName(QStringLiteral("rulesAdd"));
    // A clicked handler cannot wait for a coroutine, so spawn() starts it and the handler returns.
    // No index means a new rule.
    connect(add, &QAbstractButton::clicked, this, [this] { spawn(edit(std::nullopt)); });
    m_add = add;

    // A change in the controller redraws from the copy held here and does not read the rules
    // again; what it can alter is the hint that the saved rules differ from the running ones.
    if (m_c) connect(m_c, &VpnController::changed, this, &CustomRulesSheetState::redraw);
    redraw();
    relabel::onChange(this, [this] { redraw(); });
}

// The test used before drawing and after waits: false once the route is gone or no longer active.
bool CustomRulesSheetState::shown() const {
    auto route = m_route.lock();
    return route && route->isActive();
}

void CustomRulesSheetState::closeSheet() {
    if (auto route = m_route.lock(); route && route->isActive()) route->remove();
}

QStringList CustomRulesSheetState::hints() const {
    QStringList out;
    for (QWidget* box : m_hints) {
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("rulesHint")))
            out << label->text();
    }
    return out;
}

QWidget* CustomRulesSheetState::row(int index) const {
    return index >= 0 && index < m_rows.size() ? m_rows.at(index) : nullptr;
}

// Rebuilds the list from m_rules and m_on rather than updating rows in place, so code that changes
// either of them has to call it afterwards. After the route has closed it does nothing.
void CustomRulesSheetState::redraw() {
    if (!shown()) return;
    const AppLoc& l = loc::L();
    m_mode->setSelected(m_on ? QStringLiteral("custom") : QStringLiteral("default"));
    m_add->setEnabled(m_on);
    // takeAt() hands over the layout item but not its widget, so both need deleting; a spacer has
    // no widget. deleteLater() keeps a row alive until control is back in the event loop, as one
    // of its handlers may still be running.
    while (QLayoutItem* item = m_list->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    m_rows.clear();
    m_hints.clear();
    // Up to three hints in a fixed order. With custom rules on, three rules and a running
    // connection that uses others, they are the smart-mode hint, the order hint and the amber one
    // about the next connection.
    m_hints << hint(m_on ? l.rulesSmartOnlyHint() : l.rulesDefaultHint(), false);
    if (m_on && m_rules.size() >= 2) m_hints << hint(l.rulesOrderHint(), false);
    if (m_c && m_c->rulesDifferFromRunning()) m_hints << hint(l.rulesSavedNextConn(), true);
    for (QWidget* box : m_hints) m_list->addWidget(box);
    m_list->addSpacing(6);
    if (m_on && m_rules.isEmpty()) {
        QLabel* empty = text(l.rulesEmpty(), 14, QFont::Normal, tokens::kMuted);
        empty->setObjectName(QStringLiteral("rulesEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        m_list->addWidget(empty);
        return;
    }
    for (int i = 0; i < m_rules.size(); ++i) {
        // The row's index is captured by value. It stays right because changes to m_rules are
        // followed by a redraw, which makes new rows with new indexes.
        auto* row = new RuleRow(
            m_rules.at(i), m_on, [this, i] { spawn(edit(i)); }, [this, i] { spawn(remove(i)); });
        row->setObjectName(QStringLiteral("ruleRow:%1").arg(i));
        if (!m_on) {
            auto* dim = new QGraphicsOpacityEffect(row);
            dim->setOpacity(0.45);
            // The row takes ownership of the effect, which fades its children along with it.
            row->setGraphicsEffect(dim);
        }
        m_list->addWidget(row);
        m_rows << row;
    }
}

void CustomRulesSheetState::setOn(bool on) {
    // Choosing the mode already in use must not cause another save.
    if (on == m_on) return;
    m_on = on;
    redraw();
    spawn(persist());
}

// Adds a rule when there is no index, otherwise edits the one at it. The limit on the number of
// rules is tested for adding alone, so a full list can still be edited.
QCoro::Task<> CustomRulesSheetState::edit(std::optional<int> index) {
    QPointer<CustomRulesSheetState> self(this);
    if (!index && m_rules.size() >= CustomRules::maxRules) {
        auto told = tell(loc::L().rulesErrTooMany(CustomRules::maxRules));
        co_await std::move(told);
        co_return;
    }
    if (index && (*index < 0 || *index >= m_rules.size())) co_return;
    std::optional<CustomRule> rule;
    QList<CustomRule> others = m_rules;
    // takeAt() returns the rule and removes it from the copy: for rules A, B, C and index 1, the
    // editor gets B, with A and C as the others to compare against.
    if (index) rule = others.takeAt(*index);
    auto state = std::make_shared<RuleEditorState>(rule, others);
    const AppLoc& l = loc::L();
    auto builder = [state, &l](glass::DialogRoute& route) -> QWidget* {
        auto* editor = new RuleEditor(state, route);
        auto* dialog =
            new glass::GlassDialog(state->isNew() ? l.rulesAddTitle() : l.rulesEditTitle(), editor,
                                   {{l.cancel(), [&route] { route.remove(); }, false, false},
                                    {l.rulesSave(), [editor] { editor->save(); }, true, false}});
        dialog->setObjectName(QStringLiteral("ruleEditor"));
        dialog->setActionNames({QStringLiteral("ruleCancel"), QStringLiteral("ruleSave")});
        return dialog;
    };
    auto shown = glass::showGlassDialog(this, std::move(builder));
    const std::optional<QVariant> answer = co_await std::move(shown);
    // The order matters: self comes first because the sheet may have been destroyed while the
    // dialog was open, and the later tests and lines use its members.
    if (!self || !self->shown() || !answer || !answer->isValid()) co_return;
    const std::optional<CustomRule> made = CustomRule::fromJson(answer->toJsonObject());
    if (!made) co_return;
    QList<CustomRule> next = m_rules;
    // The list is taken as it stands after the wait. If it has become too short for the index, the
    // rule is appended instead of being lost.
    if (index && *index < next.size()) {
        next[*index] = *made;
    } else {
        next.append(*made);
    }
    m_rules = next;
    redraw();
    auto store = persist();
    co_await std::move(store);
}

QCoro::Task<> CustomRulesSheetState::remove(int index) {
    QPointer<CustomRulesSheetState> self(this);
    if (index < 0 || index >= m_rules.size()) co_return;
    // A copy, since the reference from at() could dangle once the list changes during the wait.
    const CustomRule rule = m_rules.at(index);
    const AppLoc& l = loc::L();
    auto builder = [&l, rule](glass::DialogRoute& route) -> QWidget* {
        auto* dialog = new glass::GlassDialog(
            l.rulesDeleteTitle(),
            glass::GlassDialog::text(
                l.rulesDeleteBody(rule.value, custom_rules_sheet::actionLabel(rule.action))),
            {{l.cancel(), [&route] { route.close(false); }, false, false},
             {l.rulesDelete(), [&route] { route.close(true); }, false, true}});
        dialog->setObjectName(QStringLiteral("ruleDeleteDialog"));
        dialog->setActionNames(
            {QStringLiteral("ruleDeleteCancel"), QStringLiteral("ruleDeleteOk")});
        return dialog;
    };
    auto asked = glass::showGlassDialog(this, std::move(builder));
    const std::optional<QVariant> answer = co_await std::move(asked);
    // A dialog closed without an answer counts as a refusal, just like Cancel, which answers
    // false.
    if (!self || !self->shown() || !answer || !answer->toBool()) co_return;
    // The list may have changed meanwhile: drop the same rule, not the same place.
    QList<CustomRule> next = m_rules;
    const qsizetype at = next.indexOf(rule);
    // If the rule was edited or removed in the meantime, nothing equal to it is found and nothing
    // is deleted.
    if (at < 0) co_return;
    next.removeAt(at);
    m_rules = next;
    redraw();
    auto store = persist();
    co_await std::move(store);
}

// Saves the working copy, then takes the controller's list as the new one, so the sheet shows what
// is stored there. Without a controller the changes stay in the sheet alone.
QCoro::Task<> CustomRulesSheetState::persist() {
    QPointer<CustomRulesSheetState> self(this);
    if (!m_c) co_return;
    // A local copy of the pointer lives in the coroutine's frame, so it can be tested after the
    // wait even if this widget, and m_c with it, is gone.
    QPointer<VpnController> c = m_c;
    auto save = c->saveCustomRules(m_rules, m_on);
    co_await std::move(save);
    if (!self || !c || !self->shown()) co_return;
    m_rules = c->customRules();
    redraw();
}

// The text is taken by value because the coroutine goes on after the caller's temporary string has
// ended. No member is used after the wait, so no check of the widget is needed here.
QCoro::Task<> CustomRulesSheetState::tell(QString words) {
    const AppLoc& l = loc::L();
    auto builder = [&l, words](glass::DialogRoute& route) -> QWidget* {
        auto* dialog =
            new glass::GlassDialog(QString(), glass::GlassDialog::text(words),
                                   {{l.shopGotIt(), [&route] { route.close(); }, true, false}});
        dialog->setObjectName(QStringLiteral("rulesTell"));
        return dialog;
    };
    auto shown = glass::showGlassDialog(this, std::move(builder));
    co_await std::move(shown);
}
