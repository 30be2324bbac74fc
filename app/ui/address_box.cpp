/*
 * Shows an address in a read-only field with a copy button and a status text beside the button.
 * The field works out its height from its width by laying out a copy of its document, so the
 * surrounding layout can give it between one and three lines. A click runs copy(), which asks the
 * clipboard helper whether the text really arrived and sets the status to match; on failure it
 * also selects the address in the field.
 */
#include "app/ui/address_box.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

#include "app/l10n/loc.h"
#include "app/ui/clipboard.h"
#include "app/ui/plain_label.h"
#include "app/ui/relabel.h"
#include "app/ui/tokens.h"

namespace glass {

namespace {

// The two paddings are used twice, in the style sheet and in heightForWidth(). Both must take them
// from here, or the measured height no longer fits the drawn text.
constexpr int kShownLines = 3;
constexpr int kPadX = 6;
constexpr int kPadY = 4;

// As tall as the address wrapped at its width, up to three lines; a longer one scrolls.
class AddressText : public QTextEdit {
  public:
    // Layouts ask heightForWidth() only of an item whose size policy says so; overriding
    // hasHeightForWidth() alone would not do for a widget without a layout.
    explicit AddressText(QWidget* parent) : QTextEdit(parent) {
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // Measured on a clone: setting a text width on the live document would rewrap the text on
        // screen from inside a const query.
        std::unique_ptr<QTextDocument> laid(document()->clone());
        // The text gets what padding and frame leave: 200 wide without a frame gives 188. At least
        // 1, because a negative text width tells QTextDocument not to wrap.
        laid->setTextWidth(std::max(1, width - 2 * kPadX - 2 * frameWidth()));
        const int margins = int(2 * laid->documentMargin());
        const int most = fontMetrics().lineSpacing() * kShownLines + margins;
        // With a line spacing of 16 and a document margin of 4, the cap is 3 * 16 + 8 = 56, and
        // the widget is at most 56 + 8 = 64 high without a frame.
        return std::min(int(std::ceil(laid->size().height())), most) + 2 * kPadY + 2 * frameWidth();
    }
    QSize sizeHint() const override {
        // The hint is not measured for less than 200, where a long address would wrap into many
        // short lines and claim the full three.
        const int width = std::max(200, this->width());
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override { return {60, heightForWidth(60)}; }
};

// Sets the roles that labels and buttons draw their text with, so one call serves either kind of
// widget.
void setTextColour(QWidget* widget, QRgb colour) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, tokens::color(colour));
    pal.setColor(QPalette::ButtonText, tokens::color(colour));
    widget->setPalette(pal);
}

}  // namespace

AddressBox::AddressBox(const QString& address, QWidget* parent)
    : QWidget(parent), m_address(address) {
    setObjectName(QStringLiteral("addressBox"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    // Wraps anywhere: an address has no blanks, and a long one must not widen a narrow window.
    m_field = new AddressText(this);
    m_field->setObjectName(QStringLiteral("addressBoxText"));
    m_field->setPlainText(address);
    m_field->setReadOnly(true);
    m_field->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_field->setWordWrapMode(QTextOption::WrapAnywhere);
    m_field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_field->setFrameShape(QFrame::NoFrame);
    m_field->setFont(tokens::font(13));
    // Focus goes to the dialog's buttons first; a click still selects.
    m_field->setFocusPolicy(Qt::ClickFocus);
    // The colours fill %1 and %2 in one call; the next arg() calls then fill the lowest marker
    // left, so kPadY must come before kPadX.
    m_field->setStyleSheet(
        QStringLiteral("QTextEdit{color:%1;background:%2;border-radius:10px;"
                       "padding:%3px %4px;}")
            .arg(tokens::color(tokens::kInk).name(), tokens::color(tokens::kSoftTint).name())
            .arg(kPadY)
            .arg(kPadX));
    column->addWidget(m_field);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* copy = new QPushButton(this);
    copy->setObjectName(QStringLiteral("addressBoxCopy"));
    copy->setFlat(true);
    copy->setCursor(Qt::PointingHandCursor);
    copy->setFont(tokens::font(14, QFont::DemiBold));
    copy->setStyleSheet(QStringLiteral("QPushButton{color:%1;border:none;padding:4px 2px;}")
                            .arg(tokens::color(tokens::kBrandBlue).name()));
    copy->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    relabel::keep(copy, loc::L().copyAddress());
    // The local button hides the method of the same name, hence this->copy().
    connect(copy, &QPushButton::clicked, this, [this] { this->copy(); });
    m_copy = copy;
    row->addWidget(copy);
    m_status = new PlainLabel(this);
    m_status->setObjectName(QStringLiteral("addressBoxStatus"));
    m_status->setWordWrap(true);
    m_status->setFont(tokens::font(12));
    m_status->hide();
    // The status takes the rest of the row, so a long message wraps there and the button keeps its
    // size.
    row->addWidget(m_status, 1);
    row->addStretch(0);
    column->addLayout(row);
}

// May run many times: each outcome replaces the last one's text and colour, so a success after a
// failure leaves no red text.
void AddressBox::copy() {
    if (clipboard::copy(m_address)) {
        setTextColour(m_status, tokens::kSuccessGreen);
        relabel::keep(m_status, loc::L().addressCopied());
    } else {
        // Not on the clipboard: the address is left selected for the user's own copy.
        m_field->selectAll();
        // Focus makes the keyboard copy shortcut act on the selection just made.
        m_field->setFocus();
        setTextColour(m_status, tokens::kErrorRed);
        relabel::keep(m_status, loc::L().homeDiagCopyFailed());
    }
    m_status->show();
}

}  // namespace glass
