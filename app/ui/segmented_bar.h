#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "app/l10n/app_loc.h"
#include "app/ui/icons.h"

class QVariantAnimation;

// One choice of a segmented bar: its icon, its label (read from the current language when the
// bar is built) and the word it stands for.
struct Segment {
    icons::Glyph icon;
    LocText (AppLoc::*label)() const;
    QString value;
    QString labelText() const;
};

// Choices side by side in equal shares on a light track; the selected one is raised and drawn in
// the accent colour. A tap on any segment reports its value, also when it is already selected.
class SegmentedBar : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kAnimationMs = 160;

    SegmentedBar(std::vector<Segment> segments, const QString& selected,
                 std::function<void(const QString&)> onChange, int maxLabelLines = 1,
                 QWidget* parent = nullptr);

    void setSelected(const QString& value);
    QString selected() const { return m_selected; }
    void setOnChange(std::function<void(const QString&)> onChange) {
        m_onChange = std::move(onChange);
    }
    QList<QAbstractButton*> segmentButtons() const { return m_buttons; }
    int maxLabelLines() const { return m_maxLines; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    int selectedIndex() const;
    QRectF slot(int index) const;
    void placeButtons();

    std::vector<Segment> m_segments;
    QString m_selected;
    std::function<void(const QString&)> m_onChange;
    int m_maxLines;
    QList<QAbstractButton*> m_buttons;
    QVariantAnimation* m_slide;  // the raised pill's position, in segment units
};
