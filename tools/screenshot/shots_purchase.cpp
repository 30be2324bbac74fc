/*
 * Builds the widgets for the screenshots of the buying flow: order confirmation, payment methods,
 * payment results, the period picker, plan cards and plan warnings. Each shots::Register object at
 * the end ties a shot's name and description to a function that takes a size and returns the root
 * widget. Most of these functions call page() for the background and heading, then push a sheet or
 * dialog onto that view as a glass route, fed with fixed sample data such as premium(). States
 * that follow from a user's input are reached by driving the real widgets, found by object name,
 * once the route has been pushed.
 */
#include <QAbstractButton>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/account/plan_alert_dialog.h"
#include "app/account/plan_alert_views.h"
#include "app/account/plan_content_view.h"
#include "app/account/plan_period_picker.h"
#include "app/account/purchase_views.h"
#include "app/l10n/loc.h"
#include "app/ui/glass_decor.h"
#include "app/ui/glass_panel.h"
#include "app/ui/glass_route.h"
#include "app/ui/glass_sheet.h"
#include "app/ui/page_header.h"
#include "app/ui/toast.h"
#include "app/ui/tokens.h"
#include "tools/screenshot/shots.h"

namespace {

// The plans page's background and heading, for sheets and dialogs to sit on.
QWidget* page(const QSize& size, const QString& title) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->addWidget(new PageHeader(title, QString()));
    // The stretch takes the spare height, so the heading stays at the top; renewPaymentFailed
    // relies on it being the item right after the header.
    layout->addStretch(1);
    // The background wraps the column and is what callers get. Those that need the column itself
    // cast the result back to AuroraBackground and go through child(), so the type made here must
    // not change without them.
    auto* background = new AuroraBackground(column);
    background->resize(size);
    return background;
}

// Goes through Plan::fromJson instead of setting fields, so the keys must be the ones that parser
// reads. The adjacent raw literals join into one JSON object. It needs a year_price, because the
// confirmation sheets and the period picker are opened with that period.
Plan premium() {
    return Plan::fromJson(QJsonDocument::fromJson(R"({"id":2,"name":"尊享套餐","month_price":2500,)"
                                                  R"("quarter_price":6800,"half_year_price":12800,)"
                                                  R"("year_price":24000})")
                              .object());
}

// Plays the coupon check for the sheet. The code is ignored and nothing is awaited, so SAVE5 or
// any other text gets the same answer: true with a fixed message.
QCoro::Task<std::pair<bool, QString>> sampleCoupon(QString) {
    co_return std::make_pair(true, QStringLiteral("立减五元:立减 ¥5"));
}

// Reaches the verified state the way a user would: the sheet is opened, a code is typed and the
// verify button is clicked, which leads to sampleCoupon's accepting answer. confirmSheetEdited
// continues from the view returned here.
QWidget* confirmSheet(const QSize& size) {
    QWidget* view = page(size, loc::L().navPlans());
    auto route = glass::pushGlassSheet(view, [](glass::DialogRoute& r) {
        return purchase_views::confirmSheet(r, premium(), QStringLiteral("year_price"),
                                            sampleCoupon);
    });
    // The text has to be in the field before the click, since the click checks what the field
    // holds. Both lookups go by object name under the route's barrier and are used directly, so
    // the names here and in the sheet must change together.
    route->barrier()->findChild<QLineEdit*>("couponField")->setText(QStringLiteral("SAVE5"));
    route->barrier()->findChild<QAbstractButton*>("couponVerify")->click();
    return view;
}

// A verified code edited afterwards: no verdict is left for a code that was not checked.
QWidget* confirmSheetEdited(const QSize& size) {
    QWidget* view = confirmSheet(size);
    // The confirmation sheet is the only route pushed on this view, so the last open route is that
    // sheet.
    auto* field = glass::openRoutes(view).back()->barrier()->findChild<QLineEdit*>("couponField");
    // One character more than the verified SAVE5, so the field still begins with a checked code
    // but is no longer that code.
    field->setText(QStringLiteral("SAVE50"));
    field->setFocus();
    return view;
}

// Focused and empty: the placeholder whole, the box's one frame in the accent colour.
QWidget* confirmSheetEmpty(const QSize& size) {
    QWidget* view = page(size, loc::L().navPlans());
    auto route = glass::pushGlassSheet(view, [](glass::DialogRoute& r) {
        return purchase_views::confirmSheet(r, premium(), QStringLiteral("year_price"),
                                            sampleCoupon);
    });
    route->barrier()->findChild<QLineEdit*>("couponField")->setFocus();
    return view;
}

QWidget* paymentSheet(const QSize& size) {
    QWidget* view = page(size, loc::L().navPlans());
    QList<QJsonObject> methods;
    // The ids are numbers in these objects, while the failed methods are passed to the sheet as
    // strings: the entry with id 2 is the one matched by "2" below.
    for (const auto& [id, name] : {std::pair{1, "支付宝"}, std::pair{2, "微信支付"},
                                   std::pair{3, "银联云闪付"}, std::pair{4, "余额支付"}}) {
        methods.append(QJsonObject{{"id", id}, {"name", QString::fromUtf8(name)}});
    }
    // The list is captured by value, so the builder does not depend on this function's local
    // variable.
    glass::pushGlassSheet(view, [methods](glass::DialogRoute& r) {
        return purchase_views::paymentSheet(r, loc::L().shopPickAnotherPayment(), methods,
                                            {QStringLiteral("2")});
    });
    return view;
}

// The page's toast for a method that just failed, while the flow offers the methods again: it
// shows over the sheet, above it, where it can be read, and the failed method is greyed.
class PageToast : public QObject {
  public:
    // The page is the parent, so it deletes this object along with itself and callers need not
    // keep the pointer. Members are initialised before the body runs, so m_toast already exists
    // when the overlay is given its address.
    explicit PageToast(QWidget* page) : QObject(page) {
        m_overlay = new ToastOverlay(page, &m_toast);
    }
    ToastController& toast() { return m_toast; }

  private:
    // Stays null until the constructor's body has run. The callback in m_toast dereferences it, so
    // no toast may be shown before then.
    ToastOverlay* m_overlay = nullptr;
    ToastController m_toast{[this] { m_overlay->sync(); }};
};

// The methods offered again after the first one failed.
void offerOtherMethods(QWidget* view) {
    // Three methods this time, with ids 1, 2 and 4; "1" is passed as the failed one, so it is the
    // first entry that is greyed.
    QList<QJsonObject> methods;
    for (const auto& [id, name] :
         {std::pair{1, "支付宝"}, std::pair{2, "微信支付"}, std::pair{4, "余额支付"}}) {
        methods.append(QJsonObject{{"id", id}, {"name", QString::fromUtf8(name)}});
    }
    glass::pushGlassSheet(view, [methods](glass::DialogRoute& r) {
        return purchase_views::paymentSheet(r, loc::L().shopPickAnotherPayment(), methods,
                                            {QStringLiteral("1")});
    });
}

QWidget* paymentFailed(const QSize& size) {
    // The cast holds because page() always creates an AuroraBackground; it is needed to reach the
    // page widget through child().
    auto* view = static_cast<AuroraBackground*>(page(size, loc::L().navPlans()));
    // The toast belongs to the page inside the background, not to the sheet. It is shown before
    // the sheet is pushed, so the overlay has to end up above a route that opens after it.
    auto* toast = new PageToast(view->child());
    toast->toast().show(loc::L().shopBrowserOpenFailed(), ToastKind::error);
    offerOtherMethods(view);
    return view;
}

// Renewing from My plan: the tab's page sits in a wrapper the shell puts into the window after
// making it, and the toast comes before the methods are offered again; it still shows over them.
QWidget* renewPaymentFailed(const QSize& size) {
    auto* view = static_cast<AuroraBackground*>(page(size, loc::L().mePageTitle()));
    auto* tab = new QWidget;
    auto* tabLayout = new QVBoxLayout(tab);
    tabLayout->setContentsMargins(0, 0, 0, 0);
    auto* state = new QWidget;
    tabLayout->addWidget(state);
    // Here the chain of parents goes from state to tab and stops, because tab is not in the view
    // yet. The overlay is therefore created without its final window, which is the case this shot
    // is for; inserting tab earlier would turn it into a copy of paymentFailed.
    auto* toast = new PageToast(state);
    // Index 1 lies between the header and the stretch that page() added. Both have stretch factor
    // 1, so the tab and the empty space share the spare height. This insertion reparents tab, and
    // with it state and the toast, into the view.
    static_cast<QVBoxLayout*>(view->child()->layout())->insertWidget(1, tab, 1);
    // Shown only after the tab is in the view, and before the next sheet is pushed, to keep the
    // order of the real flow.
    toast->toast().show(loc::L().shopBrowserOpenFailed(), ToastKind::error);
    offerOtherMethods(view);
    return view;
}

QWidget* paidDialog(const QSize& size) {
    QWidget* view = page(size, loc::L().navOrders());
    glass::pushGlassDialog(view,
                           [](glass::DialogRoute& r) { return purchase_views::paidDialog(r); });
    return view;
}

// The two pay page shots share this function and differ only in `failed`, which is handed on to
// the dialog; the long query string gives the address a realistic length.
QWidget* payPage(const QSize& size, bool failed) {
    QWidget* view = page(size, loc::L().navOrders());
    glass::pushGlassDialog(view, [failed](glass::DialogRoute& r) {
        return purchase_views::payPageDialog(
            r,
            QStringLiteral("https://pay.example.com/cashier/submit?trade_no=2025010900000001&"
                           "sign=5f2c9e0b7a6d4c3b2a1908f7e6d5c4b3"),
            failed);
    });
    return view;
}

QWidget* periodPicker(const QSize& size) {
    QWidget* view = page(size, loc::L().mePageTitle());
    glass::pushGlassSheet(view, [](glass::DialogRoute& r) {
        const Plan plan = premium();
        // The heading is made from the plan's own name. The last argument names the last period,
        // which the shot's description puts first; it must be a period that premium() has a price
        // for.
        return plan_period_picker::build(r, plan, loc::L().meRenewPlanTitle(plan.name),
                                         loc::L().meRenewPickPeriod(),
                                         QStringLiteral("year_price"));
    });
    return view;
}

// Builds one card: the name, the description below it, and a glass panel around both. The content
// is handed to PlanContent unparsed, so telling JSON, markup and plain text apart is left to that
// widget.
QWidget* planCard(const QString& name, const QString& content) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* title = new QLabel(name);
    title->setFont(tokens::font(17, QFont::ExtraBold));
    // Changes a copy of the label's palette and sets it back, so roles other than the text colour
    // keep their values.
    QPalette pal = title->palette();
    pal.setColor(QPalette::WindowText, tokens::color(tokens::kInk));
    title->setPalette(pal);
    column->addWidget(title);
    column->addWidget(new PlanContent(content));
    // Cards in a row are as tall as the tallest one; the stretch keeps the shorter descriptions at
    // the top instead of spreading them out.
    column->addStretch(1);
    glass::GlassPanelOptions options;
    options.padding = QMargins(18, 16, 18, 16);
    return new GlassPanel(body, options);
}

// Lays out its own column instead of calling page(), since the row of cards has to go between the
// heading and the stretch. The cards are part of the page itself and no route is pushed.
QWidget* planCards(const QSize& size) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(16);
    layout->addWidget(new PageHeader(loc::L().navPlans(), QString()));
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    // Each of the three cards gets stretch 1, so none is favoured when the width is shared. This
    // one is a JSON list whose last feature has support set to false, to show both states.
    row->addWidget(
        planCard(
            QStringLiteral("基础套餐"),
            QStringLiteral(R"([{"feature":"每月 100 GB 流量","support":true},)"
                           R"({"feature":"全部线路","support":true},{"feature":"三台设备同时在线",)"
                           R"("support":true},{"feature":"流媒体解锁","support":false}])")),
        1);
    // A markup description with what such a template carries besides text: a comment, a style
    // block, an entity, icon tags, an empty block and inline colours.
    row->addWidget(
        planCard(
            QStringLiteral("尊享套餐"),
            QStringLiteral("<!-- shop template --><style>.price-text{color:#3268b2}</style>"
                           "<div class=\"subscription-container\"><div class=\"subscription-text\">"
                           "Pro</div><text>热卖</text><span class=\"price-text\">&yen;25</span>"
                           "<p class=\"recommend-text\">每月</p></div>"
                           "<div class=\"grey-line\"></div>"
                           "<p><i class=\"fa fa-globe\"></i> 全球 <b>40+</b> 条线路</p>"
                           "<p><i class=\"fa fa-bolt\"></i> 千兆带宽,不限速</p>"
                           "<p><i class=\"fa fa-users\"></i> 十台设备同时在线</p>"
                           "<p><i class=\"fa fa-clock\"></i> 流量每月 1 日重置</p>"
                           "<div style=\"background-color:#eee\"></div>"
                           "<p style=\"color:#d93025\">限时优惠:首月 <b>8 折</b></p>")),
        1);
    // Neither JSON nor markup, with one line break that separates its two sentences.
    row->addWidget(planCard(QStringLiteral("流量包"),
                            QStringLiteral("一次性 50 GB,用完为止。\n不限时间,适合偶尔使用。")),
                   1);
    layout->addLayout(row);
    layout->addStretch(1);
    auto* background = new AuroraBackground(column);
    background->resize(size);
    return background;
}

// One gigabyte counted as 2^30 bytes. The LL makes the shift 64 bits wide, and products with it
// stay so: 100 * kGb is 107,374,182,400, far beyond a 32-bit integer.
constexpr qint64 kGb = 1LL << 30;

// Fills a status by hand for one of two warnings. With `exhausted` true, 100 of 100 GB are used,
// the clock is trusted and 19 days are left; with false, 37 of 100 GB are used, the clock is not
// trusted and the days left are unknown.
QWidget* planAlert(const QSize& size, bool exhausted) {
    QWidget* view = page(size, loc::L().navHome());
    PlanStatus status;
    status.alert = exhausted ? PlanAlert::trafficExhausted : PlanAlert::expiringSoon;
    status.clockTrusted = exhausted;
    status.used = exhausted ? 100 * kGb : 37 * kGb;
    status.total = 100 * kGb;
    // Noon in the machine's local time zone. The seconds differ from zone to zone, but converted
    // back to local time they give 1 March everywhere.
    status.expiredAt = QDateTime(QDate(2025, 3, 1), QTime(12, 0)).toSecsSinceEpoch();
    // Kept empty together with clockTrusted being false: without a trusted clock there is no count
    // of days to give.
    status.daysLeft = exhausted ? std::optional<qint64>(19) : std::nullopt;
    // Worked out before the push and captured by value, so the builder needs neither the status
    // nor this function's locals.
    const plan_alert_views::AlertContent look = PlanAlertDialog::warningContent(status, true);
    // The text and the last argument both come from the same status, so a warning that blocking()
    // reports as blocking is also pushed as one.
    glass::pushGlassDialog(
        view, [look](glass::DialogRoute& r) { return plan_alert_views::build(r, look); },
        !PlanAlertDialog::blocking(status));
    return view;
}

const shots::Register confirm{
    {"purchase-confirm", "The order confirmation sheet, coupon checked", confirmSheet}};
const shots::Register confirmEdited{
    {"purchase-confirm-edited", "The order confirmation sheet, a verified coupon edited afterwards",
     confirmSheetEdited}};
const shots::Register confirmEmpty{{"purchase-confirm-empty",
                                    "The order confirmation sheet, coupon field focused and empty",
                                    confirmSheetEmpty}};
const shots::Register payment{
    {"purchase-payment", "The payment-method sheet after a method failed", paymentSheet}};
const shots::Register paymentFailedShot{
    {"purchase-payment-failed", "A failed method's toast over the payment sheet offered again",
     paymentFailed}};
const shots::Register renewFailed{{"renew-payment-failed",
                                   "Renewing from My plan: a failed method's toast over the "
                                   "payment sheet offered again",
                                   renewPaymentFailed}};
const shots::Register paid{{"purchase-paid", "The payment-successful dialog", paidDialog}};
// The lambdas fix the `failed` flag, because a registered function takes only the size.
const shots::Register payPageAsked{
    {"purchase-pay-page-asked",
     "The payment page's address to copy, where the system only asked a helper to open it",
     [](const QSize& s) { return payPage(s, false); }}};
const shots::Register payPageFailed{{"purchase-pay-page-failed",
                                     "The payment page's address to copy, with no browser to start",
                                     [](const QSize& s) { return payPage(s, true); }}};
const shots::Register picker{
    {"period-picker", "The renewal period picker, last period first", periodPicker}};
const shots::Register cards{
    {"plan-cards", "Plan descriptions: a JSON list, a shop template, plain text", planCards}};
const shots::Register alertExhausted{{"plan-alert-exhausted", "The used-up data warning",
                                      [](const QSize& s) { return planAlert(s, true); }}};
const shots::Register alertExpiring{{"plan-alert-maybe-expiring",
                                     "The expiry warning with an unchecked clock",
                                     [](const QSize& s) { return planAlert(s, false); }}};

}  // namespace
