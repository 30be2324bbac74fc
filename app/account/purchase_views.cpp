/*
 * Builds the widgets through which a user confirms, pays for or renews a plan. Each sheet or
 * dialog builder wires its buttons to the route it gets by reference and returns the surface, so
 * the route must outlive those buttons. Answers leave through route.close, and the summary row is
 * shared by the confirmation sheet and the renewal dialog. The coupon check keeps its state on the
 * verdict label as dynamic properties: Verify clears them and starts a coroutine, which writes
 * them back only while the widgets live and the code is unchanged.
 */
#include "app/account/purchase_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "app/account/plan_period.h"
#include "app/async/async.h"
#include "app/l10n/loc.h"
#include "app/ui/address_box.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/glass_sheet.h"
#include "app/ui/icons.h"
#include "app/ui/plain_label.h"
#include "app/ui/relabel.h"
#include "app/ui/tokens.h"

namespace purchase_views {

namespace {

// The label is made without a parent; the layout it is added to takes it over. Its colour sits in
// the palette's WindowText role, which is what recolour changes later.
QLabel* label(const LocText& text, qreal px, int weight, QRgb colour) {
    auto* l = new glass::PlainLabel;
    l->setFont(tokens::font(px, weight));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, tokens::color(colour));
    l->setPalette(pal);
    relabel::keep(l, text);
    return l;
}

void recolour(QLabel* l, QRgb colour) {
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, tokens::color(colour));
    l->setPalette(pal);
}

// The summary text in two lines at most, with an ellipsis when it needs more.
class TwoLineLabel : public glass::PlainLabel {
  public:
    // Wrapping must be on, since QLabel gives no height for a width without it and the two-line
    // cap below would have nothing to limit.
    explicit TwoLineLabel(const QString& text) {
        setWordWrap(true);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        setFull(text);
    }
    void setFull(const QString& text) {
        // Stored before the cut below, because resizeEvent measures m_full and not the text on
        // show. The tip keeps the full text readable when the label itself is shortened.
        m_full = text;
        glass::setPlainTip(this, text);
        setText(text);
        // Cut to two lines again at the width it has.
        if (width() > 0) {
            QResizeEvent again(size(), size());
            resizeEvent(&again);
        }
    }
    int heightForWidth(int width) const override {
        // With a line spacing of 20 the cap is 42: a text that wraps to five lines gets 42, while
        // one that fits in a single line of 20 keeps 20.
        return std::min(QLabel::heightForWidth(width), 2 * fontMetrics().lineSpacing() + 2);
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        const QFontMetrics fm = fontMetrics();
        // Two lines' worth of width, less two average characters as slack, because wrapping at
        // words rarely fills the first line. At width 200 and an average of 8 that leaves 2 * 200
        // - 16 = 384 pixels for the whole text.
        const int room = 2 * width() - fm.averageCharWidth() * 2;
        const QString shown = fm.horizontalAdvance(m_full) > room
                                  ? fm.elidedText(m_full, Qt::ElideRight, std::max(0, room))
                                  : m_full;
        // The cut always starts from m_full, so a label that grows wider gets its words back. Text
        // that stays the same is not set again, which spares the layout another pass during a
        // resize.
        if (shown != text()) setText(shown);
        QLabel::resizeEvent(event);
    }

  private:
    QString m_full;
};

// The coupon field: a tag glyph, the text and, inside its end, the Verify button.
class CouponField : public QWidget {
  public:
    CouponField() {
        setObjectName(QStringLiteral("couponBox"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 2, 4, 2);
        row->setSpacing(8);
        auto* glyph = new glass::PlainLabel;
        glyph->setPixmap(icons::pixmap(icons::Glyph::tag, tokens::color(tokens::kMuted), 18,
                                       glyph->devicePixelRatioF()));
        row->addWidget(glyph);
        edit = new QLineEdit;
        edit->setObjectName(QStringLiteral("couponField"));
        relabel::follow(edit, [this] {
            edit->setPlaceholderText(loc::L().shopCouponLabel());
            edit->setAccessibleName(loc::L().shopCouponLabel());
        });
        edit->setFrame(false);
        edit->setFont(tokens::font(14));
        // The box draws the one frame: the app's field style (its border, focus ring and roomy
        // padding) would put a second frame inside and cut the text at the bottom.
        edit->setStyleSheet(
            QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
        row->addWidget(edit, 1);
        verify = new glass::GlassButton(loc::L().shopVerify(), false);
        verify->setObjectName(QStringLiteral("couponVerify"));
        verify->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        verify->setFixedHeight(34);
        row->addWidget(verify);
        setFixedHeight(46);
    }

    // Both children belong to this widget through its row layout; the pointers are for
    // confirmSheet to connect and hold only while the field exists.
    QLineEdit* edit;
    glass::GlassButton* verify;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(tokens::color(edit->hasFocus() ? tokens::kBrandBlue : tokens::kOutline), 1));
        p.setBrush(tokens::color(tokens::kPage));
        // The half-pixel inset puts the one-pixel pen on pixel centres and inside the widget; on
        // the edge itself half of the line would be clipped.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    }
};

// The verdict speaks for the code it was given; once the field holds another code it must not
// promise anything, so it goes away unchecked.
void forgetVerdict(QLabel* verdict) {
    verdict->clear();
    verdict->hide();
    verdict->setProperty("usable", false);
    // An invalid QVariant reads back as an empty string, so after this the stored code matches
    // only an empty field.
    verdict->setProperty("checkedCode", QVariant());
}

// Runs one coupon check and shows its verdict, while the sheet is still there and the field still
// holds the code that was checked.
QCoro::Task<> runCheck(CouponCheck check, QString code, QPointer<glass::GlassButton> button,
                       QPointer<QLabel> verdict, QPointer<QLineEdit> edit) {
    // Not usable with an empty text is also the outcome of a check that throws: the verdict then
    // stays hidden and the user can press Verify again.
    std::pair<bool, QString> result{false, QString()};
    try {
        result = co_await check(code);
    } catch (...) {
        result = {false, QString()};
    }
    // The sheet may have been closed during the wait, which deletes its widgets; the QPointers
    // then read null and nothing below may run.
    if (!button || !verdict || !edit) co_return;
    // The button comes back before the code is compared. The other way round, an edit made during
    // the check would leave it disabled with its "verifying" text.
    button->setEnabled(true);
    button->setText(loc::L().shopVerify());
    // If SAVE10 was sent and the field now holds SAVE20, the answer is dropped; the click had
    // already cleared the verdict, so none is shown.
    if (edit->text().trimmed() != code) co_return;
    verdict->setText(result.second);
    verdict->setProperty("usable", result.first);
    // The textChanged handler in confirmSheet compares the field with this value to decide whether
    // the verdict still applies.
    verdict->setProperty("checkedCode", code);
    recolour(verdict, result.first ? tokens::kSuccessGreen : tokens::kErrorRed);
    verdict->setVisible(!result.second.isEmpty());
}

// The green check on its tinted disc.
class PaidMark : public QWidget {
  public:
    PaidMark() { setFixedSize(44, 44); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor tint = tokens::color(tokens::kSuccessGreen);
        tint.setAlphaF(0.12f);
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawEllipse(QRectF(rect()));
        // A 24-pixel glyph at offset 10 is centred in the fixed 44-pixel disc: 10 + 24 + 10. A
        // change of either size needs a new offset.
        icons::paint(p, icons::Glyph::check, tokens::color(tokens::kSuccessGreen),
                     QRectF(10, 10, 24, 24));
    }
};

}  // namespace

// paymentSheet looks this text up in the tried set, puts it in the row's object name and closes
// the route with it, so tried must hold ids in this same form.
QString methodId(const QJsonObject& method) {
    return v2board::textOf(method.value(QLatin1String("id")));
}

QWidget* summaryRow(const Plan& plan, const QString& period) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("orderSummary"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* name = new TwoLineLabel(QString());
    // The callback holds copies of the plan's name and the period, since it can run after the
    // caller's plan is gone. It rebuilds the whole text because the period's label depends on the
    // language.
    relabel::follow(name, [name, planName = plan.name, period] {
        name->setFull(planName + QStringLiteral("  ·  ") + plan_period::periodLabel(period));
    });
    name->setFont(tokens::font(15, QFont::DemiBold));
    recolour(name, tokens::kInk);
    layout->addWidget(name, 1);
    // A period without a price in the plan is shown as zero and raises no error, so the caller has
    // to pass a period that the plan sells.
    QLabel* price = label(v2board::yuanText(plan.price(period).value_or(0)), 18, QFont::ExtraBold,
                          tokens::kBrandBlue);
    price->setObjectName(QStringLiteral("orderPrice"));
    layout->addWidget(price, 0, Qt::AlignVCenter);
    return row;
}

QWidget* confirmSheet(glass::DialogRoute& route, const Plan& plan, const QString& period,
                      CouponCheck check) {
    const AppLoc& l = loc::L();
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(14);
    column->addWidget(summaryRow(plan, period));
    auto* field = new CouponField;
    column->addWidget(field);
    QLabel* verdict = label(QString(), 13, QFont::Normal, tokens::kMuted);
    verdict->setObjectName(QStringLiteral("couponVerdict"));
    verdict->setWordWrap(true);
    // Hidden until a check returns some text, so the empty label takes no room in the column.
    verdict->hide();
    column->addWidget(verdict);

    auto* footer = new QWidget;
    auto* buttons = new QHBoxLayout(footer);
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->setSpacing(12);
    auto* cancel = new glass::GlassButton(l.cancel(), false);
    cancel->setObjectName(QStringLiteral("confirmCancel"));
    auto* pay = new glass::GlassButton(l.shopGoPay(), true);
    pay->setObjectName(QStringLiteral("confirmPay"));
    buttons->addWidget(cancel, 1);
    // The stretch of 1 to 2 makes Pay twice as wide as Cancel: of 312 pixels, less the gap of 12,
    // they get 200 and 100 if their minimum sizes allow.
    buttons->addWidget(pay, 2);

    QPointer<glass::GlassButton> verify = field->verify;
    QPointer<QLabel> shown = verdict;
    QLineEdit* edit = field->edit;
    // The lambda captures by value because it outlives this function. Using the field as context
    // object ends the connection together with the field.
    QObject::connect(field->verify, &QAbstractButton::clicked, field, [=] {
        const QString code = edit->text().trimmed();
        if (code.isEmpty()) return;
        // This has to come before spawn: a QCoro task runs at once up to its first suspension, so
        // a check that finishes without waiting would otherwise have its verdict cleared and its
        // button left disabled.
        verify->setEnabled(false);
        verify->setText(loc::L().shopVerifying());
        forgetVerdict(shown);
        spawn(runCheck(check, code, verify, shown, QPointer<QLineEdit>(edit)));
    });
    QObject::connect(edit, &QLineEdit::textChanged, verdict, [verdict](const QString& text) {
        // Both sides are trimmed codes, so a space added around SAVE10 keeps its verdict, while
        // one more letter removes it.
        if (text.trimmed() != verdict->property("checkedCode").toString()) forgetVerdict(verdict);
    });
    // click() does nothing on a disabled button, so Enter during a running check cannot start a
    // second one.
    QObject::connect(edit, &QLineEdit::returnPressed, field->verify, &QAbstractButton::click);
    QObject::connect(cancel, &QAbstractButton::clicked, cancel, [&route] { route.remove(); });
    // The text is read at the moment of the click and passed on whatever the verdict says; an
    // unchecked code goes through as well.
    QObject::connect(pay, &QAbstractButton::clicked, pay,
                     [&route, edit] { route.close(edit->text().trimmed()); });

    auto* sheet = new glass::GlassSheet(l.shopConfirmOrderTitle(), QString(), content, footer);
    sheet->setObjectName(QStringLiteral("confirmOrderSheet"));
    return sheet;
}

QWidget* paymentSheet(glass::DialogRoute& route, const LocText& title,
                      const QList<QJsonObject>& methods, const QSet<QString>& tried) {
    const AppLoc& l = loc::L();
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    for (const QJsonObject& method : methods) {
        const QString id = methodId(method);
        const QString name = v2board::textOf(method.value(QLatin1String("name")));
        // Methods that failed stay in the list, so the user sees why they cannot be chosen; the
        // disabled row below emits no click.
        const bool failed = tried.contains(id);
        glass::SheetRowContent look;
        look.icon = icons::Glyph::wallet;
        look.iconColor = tokens::color(tokens::kBrandBlue);
        look.title = name.isEmpty() ? l.shopPaymentFallbackName() : name;
        if (failed) {
            look.subtitle = l.shopMethodFailedJustNow();
            look.subtitleColor = tokens::color(tokens::kErrorRed);
        }
        auto* row = new glass::GlassSheetRow(look);
        row->setObjectName(QStringLiteral("paymentMethod:") + id);
        row->setEnabled(!failed);
        // The id is copied into the handler because the loop's variable is gone by the time of a
        // tap; the route is only referenced.
        QObject::connect(row, &QAbstractButton::clicked, row, [&route, id] { route.close(id); });
        column->addWidget(row);
    }
    auto* sheet = new glass::GlassSheet(title, QString(), content);
    sheet->setObjectName(QStringLiteral("paymentSheet"));
    return sheet;
}

QWidget* pendingDialog(glass::DialogRoute& route) {
    const AppLoc& l = loc::L();
    auto* dialog = new glass::GlassDialog(
        l.shopPendingDialogTitle(), glass::GlassDialog::text(l.shopPendingDialogBody()),
        {{l.shopGoPayThatOne(), [&route] { route.close(false); }, false, false},
         {l.shopCancelOldAndReorder(), [&route] { route.close(true); }, false, true}});
    dialog->setObjectName(QStringLiteral("pendingOrderDialog"));
    // The names follow the order of the actions above, so a new or moved action needs its name at
    // the same position.
    dialog->setActionNames({QStringLiteral("pendingGoPay"), QStringLiteral("pendingReorder")});
    return dialog;
}

QWidget* paidDialog(glass::DialogRoute& route) {
    const AppLoc& l = loc::L();
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    // Aligned to the top, the mark stays beside the first line when the texts wrap and the row
    // grows taller.
    row->addWidget(new PaidMark, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    QLabel* body = label(l.shopPaidDialogBody(), 15, QFont::DemiBold, tokens::kInk);
    body->setWordWrap(true);
    QLabel* sub = label(l.shopPaidDialogSub(), 13, QFont::Normal, tokens::kMuted);
    sub->setWordWrap(true);
    texts->addWidget(body);
    texts->addWidget(sub);
    row->addLayout(texts, 1);
    auto* dialog =
        new glass::GlassDialog(l.shopPaidDialogTitle(), content,
                               {{l.shopGotIt(), [&route] { route.close(); }, true, false}});
    dialog->setObjectName(QStringLiteral("paidDialog"));
    dialog->setActionNames({QStringLiteral("paidGotIt")});
    return dialog;
}

QWidget* payPageDialog(glass::DialogRoute& route, const QString& url, bool failed) {
    const AppLoc& l = loc::L();
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    QLabel* why =
        glass::GlassDialog::text(failed ? l.shopPayPageOpenFailed() : l.shopPayPageAsked());
    why->setObjectName(QStringLiteral("payPageWhy"));
    column->addWidget(why);
    column->addWidget(new glass::AddressBox(url));
    column->addWidget(glass::GlassDialog::text(l.shopPaidHint()));
    auto* dialog = new glass::GlassDialog(
        l.shopPayPageTitle(), content, {{l.shopGotIt(), [&route] { route.close(); }, true, false}});
    dialog->setObjectName(QStringLiteral("payPageDialog"));
    dialog->setActionNames({QStringLiteral("payPageGotIt")});
    return dialog;
}

QWidget* renewDialog(glass::DialogRoute& route, const Plan& plan, const QString& period) {
    const AppLoc& l = loc::L();
    auto* dialog = new glass::GlassDialog(
        l.meRenewPlanTitle(plan.name), summaryRow(plan, period),
        {{l.cancel(), [&route] { route.close(false); }, false, false},
         {l.shopConfirmOrderTitle(), [&route] { route.close(true); }, true, false}});
    dialog->setObjectName(QStringLiteral("renewDialog"));
    dialog->setActionNames({QStringLiteral("renewCancel"), QStringLiteral("renewConfirm")});
    return dialog;
}

}  // namespace purchase_views
