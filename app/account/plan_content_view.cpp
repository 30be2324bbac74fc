/*
 * Turns a plan's description into a vertical stack of native widgets. The constructor settles on
 * one of three readings, in this order: a JSON feature list, the blocks found by the HTML scanner,
 * and last the bare text in a single label. The helpers build rows without a parent, and adding a
 * row to a layout hands it to the widget tree, which then owns it. Body text passes through
 * `escaped` and `textLabel` as rich text, while the header box uses plain labels and a painted
 * pill.
 */
#include "app/account/plan_content_view.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/ui/glass_decor.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/plain_label.h"
#include "app/ui/tokens.h"

namespace {

// Side of a line's glyph; the pixmap, its label and the vertical centring in `bulletRow` all
// depend on it.
constexpr int kGlyph = 16;

// Rich text scales the font's own line height; the design gives it as a multiple of the size.
QString lineHeightCss(const QFont& font, qreal px, qreal factor) {
    // The percentage is relative to the font's natural height: at 13 px with factor 1.5 and a
    // natural height of 18, it is 19.5 / 18 * 100, written "108.3". A font that reports no height
    // falls back to the bare factor, which also avoids dividing by zero.
    const qreal natural = QFontMetricsF(font).height();
    const qreal percent = natural > 0 ? factor * px / natural * 100 : factor * 100;
    return QString::number(percent, 'f', 1);
}

// `html` goes into the markup as it stands, so callers must escape plan text first.
QLabel* textLabel(const QString& html, qreal px, int weight, QRgb colour, qreal lineHeight) {
    auto* label = new glass::PlainLabel;
    const QFont font = tokens::font(px, weight);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextFormat(Qt::RichText);
    // Both values are filled in by one `arg` call, so a "%1" inside the plan's own text stays as
    // written instead of being taken for a placeholder.
    label->setText(QStringLiteral("<div style=\"line-height:%1%;\">%2</div>")
                       .arg(lineHeightCss(font, px, lineHeight), html));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, tokens::color(colour));
    label->setPalette(pal);
    return label;
}

QString escaped(const QString& text) {
    QString html = text.toHtmlEscaped();
    // Line breaks are replaced after escaping; the other way round the <br> tags would be escaped
    // too and show up as text.
    html.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return html;
}

// An empty box with a vertical layout and no margins or spacing. Callers reach the layout through
// `layout()` and rely on it being a QVBoxLayout.
QWidget* column(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return box;
}

// A bar one unit high with 12 above and below it, so a divider takes up 25 units in the stack.
QWidget* rule() {
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("planRule"));
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 12, 0, 12);
    auto* bar = new QFrame;
    bar->setFixedHeight(1);
    // A plain child widget does not paint its own background; without this the Window colour set
    // below would not show.
    bar->setAutoFillBackground(true);
    QPalette pal = bar->palette();
    pal.setColor(QPalette::Window, tokens::color(PlanContent::kDivider));
    bar->setPalette(pal);
    layout->addWidget(bar);
    return holder;
}

// The template's tag: white bold text on the accent pill.
class TagPill : public QWidget {
  public:
    explicit TagPill(const QString& text) : m_text(text) {
        setFont(tokens::font(11, QFont::Bold));
        setObjectName(QStringLiteral("planHeaderTag"));
        // With a fixed policy the layout gives the pill exactly its `sizeHint`, so a wide row
        // never stretches it.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // Measured with the widget's own font, which the constructor sets: 8 units of room on the left
    // and right of the text, 3 above and below.
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(m_text) + 16, fontMetrics().height() + 6};
    }
    QString text() const { return m_text; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(glass::brandGradient());
        p.drawRoundedRect(QRectF(rect()), 10, 10);
        p.setPen(Qt::white);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, m_text);
    }

  private:
    QString m_text;
};

}  // namespace

PlanContent::PlanContent(const QString& content, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const QString t = content.trimmed();
    if (t.isEmpty()) {
        // Blank content takes no height in the card, and `m_form` keeps its initial value.
        setFixedHeight(0);
        return;
    }
    // Only text that starts with '[' is tried as JSON. A null result, as for "[New] 5 devices", is
    // not an error: the text goes on to the HTML scanner.
    if (QWidget* json = t.startsWith(QLatin1Char('[')) ? buildJson(t) : nullptr) {
        m_form = Form::json;
        layout->addWidget(json);
        return;
    }
    const QList<PlanBlock> blocks = plan_content::parsePlanHtml(t);
    if (!blocks.isEmpty()) {
        m_form = Form::html;
        for (const PlanBlock& block : blocks) {
            if (const auto* l = std::get_if<PlanLine>(&block)) {
                layout->addWidget(line(*l));
            } else if (const auto* h = std::get_if<PlanHeader>(&block)) {
                layout->addWidget(header(*h));
            } else {
                // Whatever is neither a line nor a header is drawn as a divider, so a new
                // alternative in `PlanBlock` needs its own branch above.
                layout->addWidget(rule());
            }
        }
        return;
    }
    // Reached only when the scanner returned no blocks.
    m_form = Form::plain;
    QLabel* plain =
        textLabel(escaped(plan_content::plainText(t)), 13, QFont::Normal, tokens::kMuted, 1.5);
    plain->setObjectName(QStringLiteral("planPlainText"));
    layout->addWidget(plain);
}

// Returns null unless the whole text parses as an array whose first object has a "feature" key.
// The box is created after those checks, so the early returns leave nothing to free.
QWidget* PlanContent::buildJson(const QString& trimmed) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return nullptr;
    QList<QJsonObject> items;
    for (const QJsonValue& value : doc.array()) {
        // Array entries that are not objects are skipped, so the "feature" check looks at the
        // first object, not necessarily the first entry.
        if (value.isObject()) items.append(value.toObject());
    }
    if (items.isEmpty() || !items.first().contains(QLatin1String("feature"))) return nullptr;
    QWidget* box = column(nullptr);
    box->setObjectName(QStringLiteral("planFeatures"));
    box->layout()->setSpacing(4);
    for (const QJsonObject& item : items) {
        // Only a literal true counts as supported; a missing key, 1 or "true" gives the muted text
        // and the red cancel glyph.
        const bool supported = item.value(QLatin1String("support")) == QJsonValue(true);
        const QJsonValue feature = item.value(QLatin1String("feature"));
        // Only the first object is known to have the key. Later ones without it, or with a value
        // that is neither text nor number, still get a row, with empty text.
        const QString text = feature.isString()   ? feature.toString()
                             : feature.isDouble() ? QString::number(feature.toDouble())
                                                  : QString();
        QLabel* label = textLabel(escaped(text), 13, QFont::Normal,
                                  supported ? tokens::kInk : tokens::kMuted, 1.45);
        QWidget* row =
            bulletRow(supported ? icons::Glyph::check : icons::Glyph::cancel,
                      tokens::color(supported ? tokens::kSuccessGreen : tokens::kErrorRed), label);
        row->setProperty("supported", supported);
        box->layout()->addWidget(row);
    }
    return box;
}

// Joins the spans into one rich-text label, then puts it in a bare column or, when there is a
// glyph, in a bullet row. Both carry the same name and the same vertical margin of 3.
QWidget* PlanContent::line(const PlanLine& line) {
    QString html;
    for (const PlanSpan& span : line.spans) {
        html += span.bold ? QStringLiteral("<span style=\"font-weight:800;\">%1</span>")
                                .arg(escaped(span.text))
                          : escaped(span.text);
    }
    QLabel* label = textLabel(html, 13, line.highlight ? QFont::Bold : QFont::Normal,
                              line.highlight ? tokens::kBrandBlue : tokens::kMuted, 1.45);
    std::optional<PlanIcon> icon = line.icon;
    // A highlighted line without a glyph of its own gets the offer one, so only unhighlighted
    // lines can end up without a glyph.
    if (!icon && line.highlight) icon = PlanIcon::offer;
    if (!icon) {
        QWidget* box = column(nullptr);
        box->layout()->setContentsMargins(0, 3, 0, 3);
        box->layout()->addWidget(label);
        box->setObjectName(QStringLiteral("planLine"));
        return box;
    }
    // Highlight is tested first, so a highlighted check is blue like its text; green is left for
    // ordinary checks.
    const QRgb colour = line.highlight             ? tokens::kBrandBlue
                        : *icon == PlanIcon::check ? tokens::kSuccessGreen
                                                   : tokens::kBrandBlue;
    QWidget* row = bulletRow(glyphOf(*icon), tokens::color(colour), label);
    row->setObjectName(QStringLiteral("planLine"));
    return row;
}

// Puts a glyph beside `text` and takes the text widget into the row, where it gets all the
// remaining width.
QWidget* PlanContent::bulletRow(icons::Glyph glyph, const QColor& colour, QWidget* text) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 3, 0, 3);
    layout->setSpacing(8);
    auto* mark = new glass::PlainLabel;
    mark->setObjectName(QStringLiteral("planGlyph"));
    mark->setProperty("glyph", int(glyph));
    mark->setPixmap(icons::pixmap(glyph, colour, kGlyph, mark->devicePixelRatioF()));
    mark->setFixedSize(kGlyph, kGlyph);
    // Level with the first line of text, one unit lower.
    const int lineHeight = qRound(1.45 * 13);
    auto* markBox = column(nullptr);
    markBox->layout()->setContentsMargins(0, (lineHeight - kGlyph) / 2 + 1, 0, 0);
    markBox->layout()->addWidget(mark);
    // The stretch keeps the glyph at the top when the text wraps to several lines. The cast is
    // needed because QLayout itself has no `addStretch`.
    static_cast<QVBoxLayout*>(markBox->layout())->addStretch(1);
    layout->addWidget(markBox);
    layout->addWidget(text, 1);
    return row;
}

// Title and tag sit on the left, price above recommendation on the right; an empty text adds no
// widget.
QWidget* PlanContent::header(const PlanHeader& header) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("planHeader"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(0);
    auto plainLabel = [](const QString& text, qreal px, int weight, QRgb colour) {
        auto* label = new glass::PlainLabel(text);
        label->setFont(tokens::font(px, weight));
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, tokens::color(colour));
        label->setPalette(pal);
        return label;
    };
    if (!header.title.isEmpty()) {
        QLabel* title = plainLabel(header.title, 16, QFont::ExtraBold, tokens::kInk);
        title->setObjectName(QStringLiteral("planHeaderTitle"));
        layout->addWidget(title);
    }
    if (!header.tag.isEmpty()) {
        layout->addSpacing(10);
        layout->addWidget(new TagPill(header.tag), 0, Qt::AlignVCenter);
    }
    // Takes up the spare width, which pushes the price column to the right edge even when there is
    // no title or tag.
    layout->addStretch(1);
    if (!header.price.isEmpty() || !header.recommend.isEmpty()) {
        QWidget* right = column(row);
        if (!header.price.isEmpty()) {
            QLabel* price = plainLabel(header.price, 20, QFont::Black, tokens::kBrandBlue);
            price->setObjectName(QStringLiteral("planHeaderPrice"));
            price->setAlignment(Qt::AlignRight);
            right->layout()->addWidget(price);
        }
        if (!header.recommend.isEmpty()) {
            QLabel* note = plainLabel(header.recommend, 12, QFont::Normal, tokens::kMuted);
            note->setAlignment(Qt::AlignRight);
            right->layout()->addWidget(note);
        }
        layout->addWidget(right);
    }
    return row;
}

// The switch has no default, so compilers that check enum switches can point out a `PlanIcon`
// added without a glyph here. The return after it covers values outside the enum.
icons::Glyph PlanContent::glyphOf(PlanIcon icon) {
    switch (icon) {
        case PlanIcon::payments:
            return icons::Glyph::money;
        case PlanIcon::globe:
            return icons::Glyph::servers;
        case PlanIcon::bolt:
            return icons::Glyph::bolt;
        case PlanIcon::devices:
            return icons::Glyph::devices;
        case PlanIcon::history:
            return icons::Glyph::clock;
        case PlanIcon::speed:
            return icons::Glyph::speed;
        case PlanIcon::tv:
            return icons::Glyph::tv;
        case PlanIcon::shield:
            return icons::Glyph::shield;
        case PlanIcon::cancel:
            return icons::Glyph::cancel;
        case PlanIcon::check:
            return icons::Glyph::check;
        case PlanIcon::offer:
            return icons::Glyph::tag;
    }
    return icons::Glyph::check;
}
