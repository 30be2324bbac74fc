#pragma once

#include <QCoro/QCoroTask>

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

#include "app/home/custom_rule_editor.h"
#include "app/kernel/custom_rules.h"
#include "app/l10n/app_loc.h"

class QLabel;
class QLineEdit;
class QVBoxLayout;
class SegmentedBar;
class VpnController;

namespace glass {
class DialogRoute;
}

// The user's own routing rules in a bottom sheet: the mode switch, the list, adding, editing and
// deleting; every change is stored at once through the controller.
namespace custom_rules_sheet {

inline constexpr int kMaxWidth = 640;
inline constexpr qreal kOpenHeight = 0.82;
inline constexpr qreal kMinHeight = 0.45;
inline constexpr qreal kMaxHeight = 0.95;

QString kindLabel(RuleKind kind);
QString actionLabel(RuleAction action);

// Opens the sheet for `controller`; completes when it closes.
QCoro::Task<> showCustomRulesSheet(QWidget* context, VpnController* controller);

}  // namespace custom_rules_sheet

// The sheet's body: the list it shows and edits and the controller it stores through.
class CustomRulesSheetState : public QWidget {
    Q_OBJECT
  public:
    CustomRulesSheetState(VpnController* controller, glass::DialogRoute& route,
                          QWidget* parent = nullptr);

    const QList<CustomRule>& rules() const { return m_rules; }
    bool on() const { return m_on; }

    void setOn(bool on);
    QCoro::Task<> edit(std::optional<int> index);
    QCoro::Task<> remove(int index);
    QCoro::Task<> persist();
    QCoro::Task<> tell(QString text);
    void redraw();
    void closeSheet();

    QWidget* head() const { return m_head; }
    QWidget* addButton() const { return m_add; }
    SegmentedBar* modeBar() const { return m_mode; }
    // The hint texts shown above the list, in order.
    QStringList hints() const;
    // The row of the rule at `index`; null when none.
    QWidget* row(int index) const;

  private:
    bool shown() const;

    QPointer<VpnController> m_c;
    std::weak_ptr<glass::DialogRoute> m_route;
    QList<CustomRule> m_rules;
    bool m_on = false;
    QWidget* m_head;
    SegmentedBar* m_mode;
    QVBoxLayout* m_list;
    QWidget* m_add;
    QList<QWidget*> m_rows;
    QList<QWidget*> m_hints;
};
