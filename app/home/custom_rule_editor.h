#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

#include "app/kernel/custom_rules.h"
#include "app/l10n/loc_text.h"

class QLabel;
class QLineEdit;
class SegmentedBar;

namespace glass {
class DialogRoute;
}

// What the rule dialog holds while it is open.
class RuleEditorState {
  public:
    RuleEditorState(std::optional<CustomRule> rule, QList<CustomRule> others);

    RuleKind kind;
    RuleAction action;
    QString text;
    std::optional<LocText> error;

    static LocText hintFor(RuleKind kind);
    static LocText errText(RuleInputError error);
    bool isNew() const { return !m_rule.has_value(); }
    // The rule to answer, or none with `error` set.
    std::optional<CustomRule> save();

  private:
    std::optional<CustomRule> m_rule;
    QList<CustomRule> m_others;
};

// The rule dialog's content: the kind bar, the value field with its hint or error, the action bar.
class RuleEditor : public QWidget {
    Q_OBJECT
  public:
    RuleEditor(std::shared_ptr<RuleEditorState> state, glass::DialogRoute& route,
               QWidget* parent = nullptr);
    QLineEdit* field() const { return m_field; }
    SegmentedBar* kindBar() const { return m_kinds; }
    SegmentedBar* actionBar() const { return m_actions; }
    QLabel* note() const { return m_note; }
    void save();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void redraw();
    // Whether the field shows `hint` in full as its placeholder.
    bool hintFits(const QString& hint) const;
    // The note under the field when there is no error: the kind's hint when the field cannot
    // show it, and its scope.
    QString hintNote(RuleKind kind) const;
    // The note's height: the tallest of everything it may say.
    int noteRoom() const;

    std::shared_ptr<RuleEditorState> m_state;
    std::weak_ptr<glass::DialogRoute> m_route;
    SegmentedBar* m_kinds;
    QLineEdit* m_field;
    QLabel* m_note;
    SegmentedBar* m_actions;
};
