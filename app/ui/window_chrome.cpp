#include "app/ui/window_chrome.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include "app/async/async.h"
#include "app/host/channel_call.h"
#include "app/ui/plain_label.h"
#include "app/ui/zumo.h"
#include "engine/method_channel.h"

using engine::EncodableMap;
using engine::EncodableValue;
using Glyph = GlyphPainter::Glyph;

namespace {

constexpr char kChannel[] = "bridge/window";

struct ChromeState {
    engine::BinaryMessenger* messenger = nullptr;
    bool wanted = false;  // a title bar asked for the runner's calls
    bool wired = false;   // the handler sits on `messenger`
    bool metricsScheduled = false;
    int generation = 0;  // bumped by a reset, so that a queued push from before it is dropped
};

ChromeState& chromeState() {
    static ChromeState s;
    return s;
}

void install(engine::BinaryMessenger* messenger) {
    engine::MethodChannel(messenger, kChannel)
        .SetMethodCallHandler(
            [](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
                if (call.method_name() == "maximizedChanged") {
                    const bool* flag = call.arguments().As<bool>();
                    WindowChrome::maximized().setValue(flag && *flag);
                }
                result->Success();
            });
}

void uninstall(engine::BinaryMessenger* messenger) {
    engine::MethodChannel(messenger, kChannel).SetMethodCallHandler(nullptr);
}

// The left part of the caption: a press that travels moves the window, a double click maximises
// or restores it. The mark and the title let the pointer through, so the whole part reacts.
class CaptionArea : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        m_pressAt = event->position();
        m_armed = true;
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!m_armed || !(event->buttons() & Qt::LeftButton)) return;
        if ((event->position() - m_pressAt).manhattanLength() < QApplication::startDragDistance())
            return;
        // The runner's move loop takes over the mouse until the button is released.
        m_armed = false;
        WindowChrome::startDrag();
    }
    void mouseReleaseEvent(QMouseEvent*) override { m_armed = false; }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        m_armed = false;
        WindowChrome::toggleMaximize();
    }

  private:
    QPointF m_pressAt;
    bool m_armed = false;
};

// The title in one line, cut with an ellipsis to the room it gets; the whole title is then its
// tooltip.
class TitleLabel : public glass::PlainLabel {
  public:
    TitleLabel(const QString& title, QWidget* parent) : glass::PlainLabel(parent), m_title(title) {
        setTextFormat(Qt::PlainText);
        setMinimumWidth(0);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // Cut once the layout gives the room: cutting to a widget's first width loads a font for
        // the ellipsis before the first frame, for a title that then fits.
        setText(m_title);
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        elide();
    }

  private:
    void elide() {
        const QString shown =
            fontMetrics().elidedText(m_title, Qt::ElideRight, std::max(0, width()));
        setText(shown);
        glass::setPlainTip(this, shown == m_title ? QString() : m_title);
    }

    QString m_title;
};

// Placement of a strip by distances from the window's edges, as the table of the edges says.
struct Place {
    std::optional<int> left = {};
    std::optional<int> top = {};
    std::optional<int> right = {};
    std::optional<int> bottom = {};
    std::optional<int> width = {};
    std::optional<int> height = {};
};

struct StripShape {
    const char* edge;
    Qt::CursorShape cursor;
    std::optional<Place> place;  // none: the placeholder
};

constexpr int kThick = WindowResizeEdges::kThickness;
constexpr int kCorner = WindowResizeEdges::kCorner;
constexpr int kCaption = static_cast<int>(WindowChrome::kCaptionHeight);
constexpr int kButtons = static_cast<int>(WindowChrome::kButtonsWidth);

// In stacking order. The top strip stops short of the caption buttons and the right strip starts
// below them; there is no top-right handle.
const StripShape kStrips[] = {
    {"left", Qt::SizeHorCursor, Place{.left = 0, .top = 0, .bottom = 0, .width = kThick}},
    {"right", Qt::SizeHorCursor, Place{.top = kCaption, .right = 0, .bottom = 0, .width = kThick}},
    {"top", Qt::SizeVerCursor, Place{.left = 0, .top = 0, .right = kButtons, .height = kThick}},
    {"bottom", Qt::SizeVerCursor, Place{.left = 0, .right = 0, .bottom = 0, .height = kThick}},
    {"topLeft", Qt::SizeFDiagCursor,
     Place{.left = 0, .top = 0, .width = kCorner, .height = kCorner}},
    {"topRight", Qt::ArrowCursor, std::nullopt},
    {"bottomLeft", Qt::SizeBDiagCursor,
     Place{.left = 0, .bottom = 0, .width = kCorner, .height = kCorner}},
    {"bottomRight", Qt::SizeFDiagCursor,
     Place{.right = 0, .bottom = 0, .width = kCorner, .height = kCorner}},
};

const StripShape* findStrip(const QString& edge) {
    for (const StripShape& shape : kStrips) {
        if (edge == QLatin1String(shape.edge)) return &shape;
    }
    return nullptr;
}

// Offset and length along one axis of `total`.
std::pair<int, int> span(std::optional<int> start, std::optional<int> end,
                         std::optional<int> extent, int total) {
    if (start && end) return {*start, std::max(0, total - *start - *end)};
    const int length = extent.value_or(total);
    if (end) return {total - *end - length, length};
    return {start.value_or(0), length};
}

}  // namespace

// --- MaximizedState ---

void MaximizedState::setValue(bool value) {
    if (value == m_value) return;
    m_value = value;
    emit changed(value);
}

// --- WindowChrome ---

void WindowChrome::attach(engine::BinaryMessenger* messenger) {
    ChromeState& s = chromeState();
    if (messenger == s.messenger) return;
    if (s.wired) uninstall(s.messenger);
    s.wired = false;
    s.messenger = messenger;
    if (s.wanted) ensureWired();
}

void WindowChrome::ensureWired() {
    ChromeState& s = chromeState();
    s.wanted = true;
    if (s.wired || !s.messenger) return;
    install(s.messenger);
    s.wired = true;
}

MaximizedState& WindowChrome::maximized() {
    // Lives for the whole process, like the window it describes.
    static MaximizedState* value = new MaximizedState;
    return *value;
}

void WindowChrome::close() {
    spawn(call("close"));
}

void WindowChrome::minimize() {
    spawn(call("minimize"));
}

void WindowChrome::toggleMaximize() {
    spawn(call("toggleMaximize"));
}

void WindowChrome::startDrag() {
    spawn(call("startDrag"));
}

void WindowChrome::startResize(const QString& edge) {
    spawn(call("startResize", EncodableMap{{"edge", edge.toStdString()}}));
}

void WindowChrome::pushMetrics() {
    spawn(call("setCaption",
               EncodableMap{{"height", kCaptionHeight}, {"rightInset", kButtonsWidth}}));
}

QCoro::Task<> WindowChrome::call(std::string method, EncodableValue arguments) {
    engine::BinaryMessenger* messenger = chromeState().messenger;
    if (!messenger) co_return;
    // The channel only has to outlive the sending; the reply finds its way back on its own.
    engine::MethodChannel channel(messenger, kChannel);
    ChannelReply reply = co_await callMethod(channel, std::move(method), std::move(arguments));
    // A runner without the window channel, or one that refused, leaves the window as it is.
    Q_UNUSED(reply);
}

void WindowChrome::resetForTest() {
    attach(nullptr);
    ChromeState& s = chromeState();
    s.wanted = false;
    s.metricsScheduled = false;
    ++s.generation;
    maximized().setValue(false);
}

// --- GlyphPainter ---

void GlyphPainter::paint(QPainter& painter, const QPointF& origin) const {
    constexpr qreal w = kBox;
    constexpr qreal h = kBox;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(origin);
    QPen pen(m_color, 1.1);
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    switch (m_glyph) {
        case Glyph::min:
            painter.drawLine(QPointF(0, h / 2), QPointF(w, h / 2));
            break;
        case Glyph::max:
            painter.drawRect(QRectF(0.5, 0.5, w - 1, h - 1));
            break;
        case Glyph::restore: {
            painter.drawRect(QRectF(0.5, 2.5, w - 3, h - 3));
            const QPointF back[] = {
                {2.5, 2}, {2.5, 0.5}, {w - 0.5, 0.5}, {w - 0.5, h - 2.5}, {w - 2, h - 2.5}};
            painter.drawPolyline(back, std::size(back));
            break;
        }
        case Glyph::close:
            painter.drawLine(QPointF(0.5, 0.5), QPointF(w - 0.5, h - 0.5));
            painter.drawLine(QPointF(w - 0.5, 0.5), QPointF(0.5, h - 0.5));
            break;
    }
    painter.restore();
}

// --- WinButton ---

WinButton::WinButton(const QString& name, Glyph glyph, std::function<void()> action, bool isClose,
                     QWidget* parent)
    : QAbstractButton(parent),
      m_name(name),
      m_action(std::move(action)),
      m_isClose(isClose),
      m_painter(glyph) {
    setObjectName(QStringLiteral("windowButton:") + name);
    setAccessibleName(name);
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
    // In the title bar it gives up the bar's bottom line.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action) m_action();
    });
}

QColor WinButton::background() const {
    if (!m_hovered) return Qt::transparent;
    return tokens::color(m_isClose ? tokens::kErrorRed : tokens::kSoftTint);
}

void WinButton::setFace(const QString& name, Glyph glyph) {
    if (name != m_name) {
        m_name = name;
        setObjectName(QStringLiteral("windowButton:") + name);
        setAccessibleName(name);
    }
    setPainter(GlyphPainter(glyph, m_painter.color()));
}

QSize WinButton::sizeHint() const {
    return QSize(kWidth, WindowTitleBar::kHeight);
}

void WinButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_hovered) painter.fillRect(rect(), background());
    // Whole pixels keep the glyph's half-pixel lines sharp.
    const QPointF origin(std::floor((width() - GlyphPainter::kBox) / 2),
                         std::floor((height() - GlyphPainter::kBox) / 2));
    m_painter.paint(painter, origin);
}

void WinButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    setHovered(true);
}

void WinButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    setHovered(false);
}

void WinButton::setHovered(bool hovered) {
    if (hovered == m_hovered) return;
    m_hovered = hovered;
    const bool light = hovered && m_isClose;
    setPainter(
        GlyphPainter(m_painter.glyph(), light ? QColor(Qt::white) : tokens::color(tokens::kMuted)));
    update();
}

void WinButton::setPainter(GlyphPainter painter) {
    if (!painter.shouldRepaint(m_painter)) return;
    m_painter = painter;
    update();
}

// --- WindowTitleBar ---

WindowTitleBar::WindowTitleBar(const QString& title, QWidget* parent)
    : QWidget(parent), m_title(title) {
    setObjectName(QStringLiteral("windowTitleBar"));
    setFixedHeight(kHeight);
    WindowChrome::ensureWired();

    auto* caption = new CaptionArea(this);
    auto* left = new QHBoxLayout(caption);
    left->setContentsMargins(12, 0, 0, 0);
    left->setSpacing(9);
    auto* mark = new ZumoLogo(18, ZumoMood::logo, true, caption);
    mark->setCornerRadius(6);
    mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    left->addWidget(mark);
    m_label = new TitleLabel(title, caption);
    m_label->setObjectName(QStringLiteral("windowTitle"));
    m_label->setFont(tokens::font(12.5, QFont::Bold));
    QPalette pal = m_label->palette();
    pal.setColor(QPalette::WindowText, tokens::color(tokens::kInk));
    m_label->setPalette(pal);
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    left->addWidget(m_label, 1);

    const bool maximized = WindowChrome::maximized().value();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 1);
    row->setSpacing(0);
    row->addWidget(caption, 1);
    row->addWidget(new WinButton(QStringLiteral("minimize"), Glyph::min, &WindowChrome::minimize,
                                 false, this));
    m_middle = new WinButton(QStringLiteral("maximize"), Glyph::max, &WindowChrome::toggleMaximize,
                             false, this);
    row->addWidget(m_middle);
    row->addWidget(
        new WinButton(QStringLiteral("close"), Glyph::close, &WindowChrome::close, true, this));
    showMaximized(maximized);
    connect(&WindowChrome::maximized(), &MaximizedState::changed, this,
            &WindowTitleBar::showMaximized);
}

void WindowTitleBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.fillRect(QRect(0, height() - 1, width(), 1), tokens::color(tokens::kOutline));

    // The runner learns where the caption lies once per run, after the first frame.
    ChromeState& s = chromeState();
    if (s.metricsScheduled) return;
    s.metricsScheduled = true;
    QTimer::singleShot(0, qApp, [generation = s.generation] {
        if (generation == chromeState().generation) WindowChrome::pushMetrics();
    });
}

void WindowTitleBar::showMaximized(bool maximized) {
    if (maximized) {
        m_middle->setFace(QStringLiteral("restore"), Glyph::restore);
    } else {
        m_middle->setFace(QStringLiteral("maximize"), Glyph::max);
    }
}

// --- ResizeHandle ---

ResizeHandle::ResizeHandle(const QString& edge, Qt::CursorShape cursor, QWidget* parent)
    : QWidget(parent), m_edge(edge) {
    setCursor(cursor);
}

void ResizeHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The runner runs the system's own resize loop from here.
    WindowChrome::startResize(m_edge);
}

// --- WindowResizeEdges ---

WindowResizeEdges::WindowResizeEdges(QWidget* content, QWidget* parent)
    : QWidget(parent), m_content(content) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content);
    rebuild(WindowChrome::maximized().value());
    connect(&WindowChrome::maximized(), &MaximizedState::changed, this,
            &WindowResizeEdges::rebuild);
}

QWidget* WindowResizeEdges::strip(const QString& edge, QWidget* parent) {
    const StripShape* shape = findStrip(edge);
    QWidget* made = nullptr;
    if (shape && shape->place) {
        made = new ResizeHandle(edge, shape->cursor, parent);
    } else {
        made = new QWidget(parent);
        made->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    made->setObjectName(QStringLiteral("resizeStrip:") + edge);
    return made;
}

QRect WindowResizeEdges::stripGeometry(const QString& edge, const QSize& size) {
    const StripShape* shape = findStrip(edge);
    if (!shape || !shape->place) return {};
    const Place& p = *shape->place;
    const auto [x, w] = span(p.left, p.right, p.width, size.width());
    const auto [y, h] = span(p.top, p.bottom, p.height, size.height());
    return QRect(x, y, w, h);
}

void WindowResizeEdges::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeStrips();
}

void WindowResizeEdges::rebuild(bool maximized) {
    // Maximised changes come from the runner on a turn of their own, never from inside a
    // strip's event, so the strips can go at once.
    qDeleteAll(m_strips);
    m_strips.clear();
    if (maximized) return;
    for (const StripShape& shape : kStrips) {
        QWidget* made = strip(QLatin1String(shape.edge), this);
        made->raise();
        made->show();
        m_strips.append(made);
    }
    placeStrips();
}

void WindowResizeEdges::placeStrips() {
    for (int i = 0; i < m_strips.size(); ++i) {
        m_strips[i]->setGeometry(stripGeometry(QLatin1String(kStrips[i].edge), size()));
    }
}
