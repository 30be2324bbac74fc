/*
 * Builds a labelled choice: a title with a help button, a bar of segments and a description under
 * them. onChange goes straight to the segmented bar, so the description doesn't follow a pick by
 * itself; the caller sends the value and its description together through setSelected().
 */
#include "app/home/cards/mode_choice.h"

#include <QToolButton>
#include <QVBoxLayout>

#include "app/home/cards/card_parts.h"
#include "app/ui/card_text.h"
#include "app/ui/plain_label.h"
#include "app/ui/relabel.h"
#include "app/ui/tokens.h"

using namespace card_parts;

ModeChoice::ModeChoice(const LocText& label, std::vector<Segment> segments, const QString& selected,
                       std::function<void(const QString&)> onChange, const QString& description,
                       std::function<void()> onHelp, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* header = row(4);
    header->addWidget(new CardText(label, tokens::font(13, QFont::Bold), ink()));
    auto* help = new QToolButton;
    help->setObjectName(QStringLiteral("helpButton"));
    help->setAutoRaise(true);
    help->setIcon(icons::icon(icons::Glyph::help, muted(), 16));
    help->setIconSize(QSize(16, 16));
    help->setCursor(Qt::PointingHandCursor);
    // The button shows only an icon, so its name is taken from the label; setHelpName() can give
    // it another.
    relabel::keepName(help, label);
    connect(help, &QToolButton::clicked, this, [onHelp] {
        // Calling an empty std::function throws, so a missing help action is checked for at each
        // click.
        if (onHelp) onHelp();
    });
    m_help = help;
    header->addWidget(help);
    header->addStretch(1);
    column->addLayout(header);
    m_bar = new SegmentedBar(std::move(segments), selected, std::move(onChange), 1);
    column->addWidget(m_bar);
    m_description = new glass::PlainLabel(description);
    // Keeps Qt from guessing that a description is rich text and reading parts of it as markup.
    m_description->setTextFormat(Qt::PlainText);
    m_description->setWordWrap(true);
    m_description->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_description->setFont(tokens::font(12));
    QPalette palette = m_description->palette();
    palette.setColor(QPalette::WindowText, muted());
    m_description->setPalette(palette);
    column->addWidget(m_description);
}

void ModeChoice::setSelected(const QString& value, const QString& description) {
    // Equal values are skipped, so a repeated call neither touches the bar nor sets the text
    // again.
    if (value != m_bar->selected()) m_bar->setSelected(value);
    if (description != m_description->text()) m_description->setText(description);
}

void ModeChoice::setHelpName(const LocText& name) {
    relabel::keepName(m_help, name);
}

QString ModeChoice::description() const {
    return m_description->text();
}
