#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <optional>

namespace engine {
class AssetBundle;
}

// A line's region: its flag on a rounded square, or a server icon.
class RegionBadge : public QWidget {
    Q_OBJECT
  public:
    RegionBadge(const QString& name, const std::optional<QString>& code, QColor background,
                qreal radius, QColor iconColor, QWidget* parent = nullptr);
    void setLine(const QString& name, const std::optional<QString>& code);
    QString code() const { return m_code; }
    bool showsFlag() const { return !m_flag.isNull(); }
    QSize sizeHint() const override { return {40, 40}; }

    // Where flag images are read; none shows the server icon everywhere.
    static void setFlagSource(const engine::AssetBundle* assets);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString m_code;
    QPixmap m_flag;
    QColor m_background;
    qreal m_radius;
    QColor m_iconColor;
};
