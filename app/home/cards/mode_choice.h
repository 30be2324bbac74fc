#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "app/l10n/loc_text.h"
#include "app/ui/segmented_bar.h"

class QLabel;

// A label, a help button, the choices as a segmented bar and the choice's description.
class ModeChoice : public QWidget {
    Q_OBJECT
  public:
    ModeChoice(const LocText& label, std::vector<Segment> segments, const QString& selected,
               std::function<void(const QString&)> onChange, const QString& description,
               std::function<void()> onHelp, QWidget* parent = nullptr);
    void setSelected(const QString& value, const QString& description);
    SegmentedBar* bar() const { return m_bar; }
    QAbstractButton* helpButton() const { return m_help; }
    // What a screen reader calls the help button (the label until set): the help's title.
    void setHelpName(const LocText& name);
    QString description() const;

  private:
    SegmentedBar* m_bar;
    QAbstractButton* m_help;
    QLabel* m_description;
};
