#pragma once

#include <QCoro/QCoroTask>

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QObject>
#include <QWidget>

#include <functional>
#include <string>

#include "app/ui/tokens.h"
#include "engine/binary_messenger.h"
#include "engine/encodable_value.h"

class QLabel;
class QPainter;

// Whether the runner's window is maximised, as its last "maximizedChanged" said.
class MaximizedState : public QObject {
    Q_OBJECT
  public:
    bool value() const { return m_value; }
    // Emits `changed` only when the value changes.
    void setValue(bool value);

  signals:
    void changed(bool maximized);

  private:
    bool m_value = false;
};

// The app's side of `bridge/window`. The runner's window has no system frame, so the app asks it
// to move, resize, minimise, maximise and close the window. The operations send their call and
// return at once; nobody waits for the answer. Without a messenger they do nothing.
class WindowChrome {
  public:
    static constexpr double kCaptionHeight = 40;
    // The three caption buttons, which no resize strip may cover.
    static constexpr double kButtonsWidth = 138;

    // The app root attaches the app's messenger once; null detaches. The handler for the
    // runner's calls moves along to the new messenger. Detach while the old one still lives.
    static void attach(engine::BinaryMessenger* messenger);
    // Installs, once, the handler for the runner's calls (only "maximizedChanged" acts).
    static void ensureWired();
    // False until the runner reports otherwise; created on first use.
    static MaximizedState& maximized();

    static void close();
    static void minimize();
    static void toggleMaximize();
    static void startDrag();
    static void startResize(const QString& edge);
    // Tells the runner where the caption lies: "setCaption" with 40 and 138.
    static void pushMetrics();

    // Sends one call and waits for its answer. A runner that does not serve the call or answers
    // with an error leaves the window as it is; that is not a failure here.
    static QCoro::Task<> call(std::string method, engine::EncodableValue arguments = {});

    // Back to the state at process start: detached, unwired, not maximised, metrics not sent.
    static void resetForTest();
};

// Draws one caption glyph in an 11 x 11 box.
class GlyphPainter {
  public:
    enum class Glyph { min, max, restore, close };
    static constexpr qreal kBox = 11;

    explicit GlyphPainter(Glyph glyph, QColor color = tokens::color(tokens::kMuted))
        : m_glyph(glyph), m_color(color) {}
    Glyph glyph() const { return m_glyph; }
    QColor color() const { return m_color; }
    // `origin` is the box's top-left corner.
    void paint(QPainter& painter, const QPointF& origin) const;
    bool shouldRepaint(const GlyphPainter& old) const {
        return old.m_glyph != m_glyph || old.m_color != m_color;
    }

  private:
    Glyph m_glyph;
    QColor m_color;
};

// One caption button: a 46 px wide area with a glyph that tints when hovered. Automation finds
// it as a button named "windowButton:" + its name.
class WinButton : public QAbstractButton {
    Q_OBJECT
  public:
    static constexpr int kWidth = 46;

    WinButton(const QString& name, GlyphPainter::Glyph glyph, std::function<void()> action,
              bool isClose, QWidget* parent = nullptr);

    QString name() const { return m_name; }
    GlyphPainter::Glyph glyph() const { return m_painter.glyph(); }
    bool isClose() const { return m_isClose; }
    bool hovered() const { return m_hovered; }
    // Transparent unless hovered.
    QColor background() const;
    QColor glyphColor() const { return m_painter.color(); }
    // The middle button swaps between maximise and restore.
    void setFace(const QString& name, GlyphPainter::Glyph glyph);

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void setHovered(bool hovered);
    void setPainter(GlyphPainter painter);

    QString m_name;
    std::function<void()> m_action;
    bool m_isClose;
    bool m_hovered = false;
    GlyphPainter m_painter;
};

// The app's own caption strip: the mascot mark and the title, which move the window by drag and
// maximise it by double click, and the caption buttons.
class WindowTitleBar : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kHeight = 40;

    explicit WindowTitleBar(const QString& title, QWidget* parent = nullptr);
    QString title() const { return m_title; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void showMaximized(bool maximized);

    QString m_title;
    QLabel* m_label;
    WinButton* m_middle;
};

// An invisible strip at the window's border that starts the system's resize from its edge.
class ResizeHandle : public QWidget {
    Q_OBJECT
  public:
    ResizeHandle(const QString& edge, Qt::CursorShape cursor, QWidget* parent = nullptr);
    QString edge() const { return m_edge; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;

  private:
    QString m_edge;
};

// Holds the window's content and, while the window is not maximised, the resize strips over its
// border. Nothing covers the caption buttons' 138 x 40 corner.
class WindowResizeEdges : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kThickness = 6;
    static constexpr int kCorner = 12;

    explicit WindowResizeEdges(QWidget* content, QWidget* parent = nullptr);
    QWidget* content() const { return m_content; }
    // The strips in stacking order, the last on top; empty while maximised.
    const QList<QWidget*>& strips() const { return m_strips; }

    // The strip of `edge` as a child of `parent`: a ResizeHandle, or for "topRight" an empty
    // placeholder.
    static QWidget* strip(const QString& edge, QWidget* parent);
    // Where the strip of `edge` lies over an area of `size`; empty for "topRight".
    static QRect stripGeometry(const QString& edge, const QSize& size);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void rebuild(bool maximized);
    void placeStrips();

    QWidget* m_content;
    QList<QWidget*> m_strips;
};
