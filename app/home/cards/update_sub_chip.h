#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QString>
#include <QWidget>

#include <functional>

class QVariantAnimation;

// The update chip: a refresh icon (a turning ring while updating) and, unless icon-only, the
// label. Taps count only while active.
class UpdateSubChip : public QAbstractButton {
    Q_OBJECT
  public:
    UpdateSubChip(bool updating, bool enabled, std::function<void()> onTap, bool iconOnly,
                  qreal height, QWidget* parent = nullptr);
    void setState(bool updating, bool enabled);
    void setIconOnly(bool iconOnly);
    bool iconOnly() const { return m_iconOnly; }
    bool updating() const { return m_updating; }
    bool active() const { return m_enabled && !m_updating; }
    QString label() const;
    // The chip's width with its label, for `updating`; infinite when the label passes 132 px.
    static qreal fullWidth(bool updating, const QWidget* context = nullptr);
    static QFont labelFont();
    QSize sizeHint() const override;
    // The icon-only size: the row that holds the chip decides when it drops its label.
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void sync();

    bool m_updating;
    bool m_enabled;
    bool m_iconOnly;
    qreal m_height;
    std::function<void()> m_onTap;
    QVariantAnimation* m_spin;
};
