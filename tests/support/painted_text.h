#pragma once

// What a widget tree puts on the screen as text: the tree is painted onto a device whose engine
// keeps the text of every text item and draws nothing, so painted texts (custom widgets, labels,
// buttons, field placeholders) are all seen, and hidden widgets are not.

#include <QPaintDevice>
#include <QPaintEngine>
#include <QStringList>
#include <QWidget>

#include <climits>

namespace painted_text {

class TextEngine : public QPaintEngine {
  public:
    // Every feature claimed, so that the painter hands text over as text, never as paths.
    TextEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {
    }
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
    void drawRects(const QRectF*, int) override {}
    void drawRects(const QRect*, int) override {}
    void drawLines(const QLineF*, int) override {}
    void drawLines(const QLine*, int) override {}
    void drawEllipse(const QRectF&) override {}
    void drawPoints(const QPointF*, int) override {}
    void drawTextItem(const QPointF&, const QTextItem& item) override {
        if (!item.text().trimmed().isEmpty()) texts << item.text();
    }
    Type type() const override { return QPaintEngine::User; }

    QStringList texts;
};

class TextDevice : public QPaintDevice {
  public:
    explicit TextDevice(QSize size) : m_size(size) {}
    QPaintEngine* paintEngine() const override { return &m_engine; }
    QStringList texts() const { return m_engine.texts; }

  protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
            case PdmWidth:
                return m_size.width();
            case PdmHeight:
                return m_size.height();
            case PdmWidthMM:
                return m_size.width() * 254 / 960;
            case PdmHeightMM:
                return m_size.height() * 254 / 960;
            case PdmNumColors:
                return INT_MAX;
            case PdmDepth:
                return 32;
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY:
                return 96;
            case PdmDevicePixelRatio:
                return 1;
            case PdmDevicePixelRatioScaled:
                return int(devicePixelRatioFScale());
        }
        return 0;
    }

  private:
    QSize m_size;
    mutable TextEngine m_engine;
};

// The texts `root` and its visible descendants paint now, in painting order.
inline QStringList of(QWidget* root) {
    TextDevice device(root->size());
    root->render(&device);
    return device.texts();
}

// The texts among `texts` with a character of `script`, e.g. QChar::Script_Han.
inline QStringList inScript(const QStringList& texts, QChar::Script script) {
    QStringList hits;
    for (const QString& text : texts) {
        for (const QChar ch : text) {
            if (ch.script() == script) {
                hits << text;
                break;
            }
        }
    }
    return hits;
}

// The texts a view may not cut, by language and window width: the supported languages and the
// window's widths from its least (420) to a large screen's, with the shell's side rail (224 wide
// from 760) taken from the page's share.
inline const QStringList kLanguages = {"zh", "zh-Hant", "en", "ja", "ru", "es", "de"};
inline const int kWindowWidths[] = {420, 560, 759, 864, 1024, 1120, 1366, 1550, 1920};
inline int pageWidthIn(int windowWidth) {
    return windowWidth >= 760 ? windowWidth - 224 : windowWidth;
}

// Whether `widget` paints `text` whole: the pieces it paints (a wrapped text's lines) hold it
// once joined, blanks and break marks aside. An elided text paints only its start and an ellipsis.
inline bool showsWhole(QWidget* widget, const QString& text) {
    QString joined = of(widget).join(QString());
    QString wanted = text;
    // A zero-width space marks where a text may break.
    for (QString* t : {&joined, &wanted})
        t->remove(QChar(' ')).remove(QChar('\n')).remove(QChar(0x200B));
    return !wanted.isEmpty() && joined.contains(wanted);
}

}  // namespace painted_text
