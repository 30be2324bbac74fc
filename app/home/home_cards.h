#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/async/clock.h"
#include "app/home/home_layout.h"
#include "app/ui/icons.h"
#include "app/ui/segmented_bar.h"

class ConnectButton;
class ConnectionZumo;
class DelayBadge;
class QGraphicsOpacityEffect;
class QLabel;
class QVBoxLayout;
class QVariantAnimation;
class ZumoLogo;

namespace engine {
class AssetBundle;
}

// The home screen's cards. They take plain values and hold no state of their own; every card
// has a setter so the screen can change what it shows without building it again.

// One line of plain text that ends in an ellipsis when it does not fit. With `shrink` the font
// gets smaller to fit instead (the rate texts).
class CardText : public QWidget {
    Q_OBJECT
  public:
    CardText(const LocText& text, const QFont& font, QColor color,
             Qt::Alignment align = Qt::AlignLeft, QWidget* parent = nullptr);
    void setText(const LocText& text);
    void setColor(const QColor& color);
    void setShrinkToFit(bool shrink) { m_shrink = shrink; }
    // Breaks into lines at word boundaries instead of eliding: for texts whose end carries what
    // they say (a date, a count, an action).
    void setWraps(bool wraps);
    bool wraps() const { return m_wraps; }
    QString text() const { return m_text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_wraps; }
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    LocText m_text;
    QColor m_color;
    Qt::Alignment m_align;
    bool m_shrink = false;
    bool m_wraps = false;
    LocLang m_madeIn;  // the language current when the text was set
};

// An icon of the app's set, or one of the few the home screen draws itself.
class GlyphIcon : public QWidget {
    Q_OBJECT
  public:
    enum class Extra { none, arrowDown, arrowUp, signal, warning, network };
    GlyphIcon(icons::Glyph glyph, QColor color, int size, QWidget* parent = nullptr);
    GlyphIcon(Extra extra, QColor color, int size, QWidget* parent = nullptr);
    void setColor(const QColor& color);
    void setGlyph(icons::Glyph glyph);
    void setExtra(Extra extra);
    QColor color() const { return m_color; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    icons::Glyph m_glyph = icons::Glyph::info;
    Extra m_extra = Extra::none;
    QColor m_color;
};

// The white rounded card around a child; with a tap action the whole card is a button.
class BrandCard : public QWidget {
    Q_OBJECT
  public:
    BrandCard(QWidget* child, int spacing, std::function<void()> onTap = {},
              QWidget* parent = nullptr);
    QWidget* child() const { return m_child; }
    QWidget* surface() const { return m_surface; }

  private:
    QWidget* m_child;
    QWidget* m_surface;
};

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

// A small accent button; without an action it is dimmed and ignores taps.
class MiniGradientButton : public QAbstractButton {
    Q_OBJECT
  public:
    MiniGradientButton(const LocText& label, std::function<void()> onTap,
                       QWidget* parent = nullptr);
    void setLabel(const LocText& label);
    void setOnTap(std::function<void()> onTap);
    bool hasAction() const { return bool(m_onTap); }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    LocText m_label;  // the label with its key
    std::function<void()> m_onTap;
};

// The brand's mascot in the narrow top bar; a long press opens the diagnostics.
class BrandMark : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kLongPressMs = 600;
    explicit BrandMark(std::function<void()> onLongPress, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {30, 30}; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    std::function<void()> m_onLongPress;
    OneShotTimer m_hold;
};

// The rate history of one direction as a filled line.
class Sparkline : public QWidget {
    Q_OBJECT
  public:
    Sparkline(QList<int64_t> samples, QColor color, QWidget* parent = nullptr);
    void setSamples(const QList<int64_t>& samples);
    const QList<int64_t>& samples() const { return m_samples; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QList<int64_t> m_samples;
    QColor m_color;
};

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

// The mascot, the status texts, the connect button and the choice rows.
class ConnectCard : public BrandCard {
    Q_OBJECT
  public:
    ConnectCard(ConnectButton* button, QList<QWidget*> choices, qreal mascotSize, qreal minHeight,
                QWidget* parent = nullptr);
    void setStatus(const QString& statusText, const QString& statusWord, const QString& subtitle);
    void setMascotSize(qreal size);
    void setMinHeight(qreal minHeight);
    ConnectButton* button() const { return m_button; }
    ConnectionZumo* mascot() const { return m_mascot; }
    CardText* statusLabel() const { return m_status; }
    CardText* subtitleLabel() const { return m_subtitle; }

  private:
    void respace();

    ConnectButton* m_button;
    QList<QWidget*> m_choices;
    QVBoxLayout* m_column;
    ConnectionZumo* m_mascot;
    CardText* m_status;
    CardText* m_subtitle;
    QString m_word;
    qreal m_mascotSize;
    qreal m_minHeight;
};

struct NodeCardData {
    LocText title;
    QString name;
    std::optional<QString> regionCode;
    std::optional<QString> subLine;
    std::optional<int> delay;
    bool testing = false;
};

// The current line: its region, name, how it was chosen and its latency.
class NodeCard : public BrandCard {
    Q_OBJECT
  public:
    NodeCard(const NodeCardData& in, std::function<void()> onTap, bool wide, bool fill,
             QWidget* parent = nullptr);
    void setData(const NodeCardData& in);
    CardText* nameLabel() const { return m_name; }
    CardText* subLabel() const { return m_sub; }
    DelayBadge* badge() const { return m_badge; }
    CardText* delayWordLabel() const { return m_word; }
    RegionBadge* region() const { return m_region; }

  private:
    bool m_wide;
    CardText* m_title;
    RegionBadge* m_region;
    CardText* m_name;
    CardText* m_sub;
    DelayBadge* m_badge;
    GlyphIcon* m_signal = nullptr;
    CardText* m_word = nullptr;
};

// One line of the server lists.
class NodeTile : public QWidget {
    Q_OBJECT
  public:
    NodeTile(const QString& name, const std::optional<QString>& regionCode, bool selected,
             std::optional<int> delay, bool testing, std::function<void()> onTap,
             QWidget* parent = nullptr);
    void setDelay(std::optional<int> delay, bool testing);
    // Shows another line in the same widgets, as the long lists reuse their tiles.
    void setLine(const QString& name, const std::optional<QString>& regionCode, bool selected,
                 std::optional<int> delay, bool testing, std::function<void()> onTap);
    bool selected() const { return m_selected; }
    bool tappable() const { return bool(m_onTap); }
    QString name() const;
    DelayBadge* badge() const { return m_badge; }
    RegionBadge* region() const { return m_region; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    bool m_selected = false;
    std::function<void()> m_onTap;
    RegionBadge* m_region;
    CardText* m_name;
    CardText* m_current;
    DelayBadge* m_badge;
    GlyphIcon* m_check;
    QGraphicsOpacityEffect* m_faded = nullptr;
};

struct HomeSubCardData {
    bool updating = false;
    bool updateEnabled = true;
    QString planName;
    QString usedText;
    QString totalText;
    qreal ratio = 0;
    int serverCount = 0;
    std::optional<QString> expiryText;
    bool autoUpdateShown = false;
};

// The plan: name, traffic, expiry, with the update chip and the manage link.
class HomeSubCard : public BrandCard {
    Q_OBJECT
  public:
    HomeSubCard(const HomeSubCardData& in, std::function<void()> onUpdate,
                std::function<void()> onManage, bool fill, QWidget* parent = nullptr);
    void setData(const HomeSubCardData& in);
    UpdateSubChip* chip() const { return m_chip; }
    CardText* manageLabel() const { return m_manage; }
    CardText* planLabel() const { return m_plan; }
    qreal barRatio() const;
    bool barAmber() const;
    // The height of the title row.
    qreal titleRowHeight() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void fitTitleRow();

    bool m_hasManage;
    QWidget* m_titleRow;
    CardText* m_heading;
    UpdateSubChip* m_chip = nullptr;
    CardText* m_manage = nullptr;
    GlyphIcon* m_chevron = nullptr;
    CardText* m_plan;
    CardText* m_count;
    CardText* m_used;
    CardText* m_total;
    QWidget* m_bar;
    QWidget* m_expiryRow;
    CardText* m_expiry;
    CardText* m_autoUpdate;
    bool m_updating = false;
};

struct DeviceCardData {
    std::optional<qint64> online;  // none: the panel has not said
    std::optional<qint64> limit;
    bool detailShown = true;
};

// Devices signed in now, against the plan's limit.
class DeviceCard : public BrandCard {
    Q_OBJECT
  public:
    DeviceCard(const DeviceCardData& in, std::function<void()> onHelp, bool fill,
               QWidget* parent = nullptr);
    void setData(const DeviceCardData& in);
    CardText* countLabel() const { return m_count; }
    CardText* detailLabel() const { return m_detail; }
    CardText* limitLabel() const { return m_limit; }
    home_layout::DeviceState state() const { return m_state; }

  private:
    CardText* m_count;
    QWidget* m_divider;
    QWidget* m_detailRow;
    GlyphIcon* m_detailIcon;
    CardText* m_detail;
    CardText* m_limit;
    home_layout::DeviceState m_state = home_layout::DeviceState::noLimit;
};

struct SpeedData {
    QString downText;
    QString upText;
    QList<int64_t> downHistory;
    QList<int64_t> upHistory;
    bool sparklines = false;
};

// Download and upload rates side by side, with their recent history when there is room.
class SpeedCards : public BrandCard {
    Q_OBJECT
  public:
    SpeedCards(const SpeedData& in, bool fill, QWidget* parent = nullptr);
    void setData(const SpeedData& in);
    CardText* downLabel() const { return m_downText; }
    CardText* upLabel() const { return m_upText; }
    Sparkline* downLine() const { return m_downLine; }
    Sparkline* upLine() const { return m_upLine; }

  private:
    bool m_fill;
    CardText* m_downText;
    CardText* m_upText;
    Sparkline* m_downLine;
    Sparkline* m_upLine;
};
