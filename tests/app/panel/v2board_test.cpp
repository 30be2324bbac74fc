// The panel client against the stand-in panel through the real gateway: every operation with the
// panel's good answer and its refusal, a challenge page, a server error and a dropped connection;
// the order cache; the reading of order answers.
#include "tests/app/panel/panel_fixture.h"

#include <QJsonDocument>

#include <array>
#include <functional>

#include "app/panel/account_api.h"
#include "support/event_wait.h"

namespace {

using namespace panel_test;
using testing::ElementsAre;

const QString kChallengeHead =
    QStringLiteral("<!DOCTYPE html><html><head><title>Access denied | panel</tit…");
// The trade number shared by the set-up, refusal and run functions of a row, so that they all act
// on the same order.
const QString kPending = QStringLiteral("2025010800000009");

// Flattens a list result into one text, keeping "no answer", "broken" and "loaded but empty"
// apart. The element type cannot be deduced from a lambda passed as std::function, so callers name
// it, as in listText<Plan>.
template <class T>
QString listText(const PanelList<T>& list, std::function<QString(const T&)> item) {
    if (list.state == PanelList<T>::State::none) return QStringLiteral("none");
    if (list.isBroken()) return QStringLiteral("broken: ") + list.error;
    QStringList items;
    for (const T& element : list.items) items << item(element);
    return QStringLiteral("loaded: ") + items.join(QStringLiteral(", "));
}

QString authText(const AuthResult& r) {
    // Tested before the error, so that a result whose outcome is unknown never reads as a failure.
    if (r.unconfirmed) return QStringLiteral("unconfirmed");
    if (r.error) return QStringLiteral("error=") + *r.error;
    return r.token ? QStringLiteral("ok token=") + *r.token : QStringLiteral("ok");
}

QString cancelText(V2Board::CancelOutcome outcome) {
    switch (outcome) {
        case V2Board::CancelOutcome::cancelled:
            return QStringLiteral("cancelled");
        case V2Board::CancelOutcome::refused:
            return QStringLiteral("refused");
        // Leaves the switch for the return below it. With no default label, a compiler can warn
        // when a new outcome is added and not handled here.
        case V2Board::CancelOutcome::unconfirmed:
            break;
    }
    return QStringLiteral("unconfirmed");
}

struct Expect {
    const char* result;
    const char* log;  // the operation's own lines joined by " | "; "" for none
};

// The order is a contract: the value indexes kScenarioNames and the expect array of every row.
// kScenarios stays last, because it serves as the count.
enum Scenario { good, refused, challenge, serverError, dropped, kScenarios };
const char* const kScenarioNames[] = {"good", "refused", "challenge", "5xx", "dropped"};

// Declared early because the two types need each other: the row's functions take the fixture by
// reference, and the fixture is parameterised by the row.
class OperationTable;

// One panel operation with the means to set it up, have it refused and run it, plus what it must
// return and log in each scenario. Adding an operation means adding a row to operations().
struct OperationRow {
    const char* name;
    // The path without a query string. It is used to script answers and to count requests, while
    // the expected log lines carry the query where there is one.
    const char* path;
    // True for operations that change something at the panel. When the connection drops, the test
    // then insists on exactly one request.
    bool sendOnce;
    // Run before each scenario, and to make the panel refuse.
    std::function<void(OperationTable&)> setUp;
    // Called after setUp, and only in the refused scenario, so it can act on an order that setUp
    // has just placed.
    std::function<void(OperationTable&)> refuse;
    // Performs the operation and renders its result as text, which lets operations with quite
    // different result types share one test body.
    std::function<QCoro::Task<QString>(OperationTable&)> run;
    // Indexed by Scenario: good, refused, challenge, 5xx, dropped. The outer braces in the rows
    // belong to std::array and the innermost ones to each Expect.
    std::array<Expect, kScenarios> expect;
};

// Its members are public because the row functions are not members; they reach the panel and the
// inputs below through the reference they are given.
class OperationTable : public PanelTest, public testing::WithParamInterface<OperationRow> {
  public:
    // Replaces only the stored token and keeps the email. The app still has a token to send, so
    // the request goes out and it is the panel that refuses it.
    void signOutOfThePanel() { Store::saveAuth(QStringLiteral("expired-token"), panel.email()); }
    void script(const char* path, int status, QByteArray body,
                QByteArray type = "application/json") {
        StandInPanel::Script s;
        s.status = status;
        s.body = std::move(body);
        s.contentType = std::move(type);
        panel.script(QString::fromLatin1(path), s);
    }

    // This and the next three are arguments that run reads at call time. The test body restores
    // them before every scenario, so a refuse function can swap in a bad value without harming
    // later scenarios.
    QString versionToken;
    // Not the address of the panel's existing account, so registering it succeeds. The refused
    // scenario replaces it with panel.email(), which is taken.
    QString accountEmail = QStringLiteral("new@example.org");
    QString resetEmail;
    QString codeEmail;
};

void noSetUp(OperationTable&) {}
void pendingOrder(OperationTable& t) {
    t.addPendingOrder(kPending);
}
void signedOut(OperationTable& t) {
    t.signOutOfThePanel();
}

// These macros rely on the joining of adjacent string literals, so path must be a literal and not
// a variable.
#define FORBIDDEN(path) "接口 " path ": HTTP=403 后台说=未登录或登陆已过期"
#define CHALLENGED(path) \
    "接口 " path ": HTTP=403 正文头=<!DOCTYPE html><html><head><title>Access denied | panel</tit…"
#define BAD_GATEWAY(path) "接口 " path ": HTTP=502 正文头=Bad Gateway"
// HTTP=0 means that no answer came. Reads end with gateway-not-ready here, whereas the writes that
// log a line name gateway-maybe-sent, because the panel may have acted on them.
#define NO_ANSWER(path) "接口 " path ": HTTP=0 正文头=gateway-not-ready"
#define CHALLENGE_HEAD "正文头=<!DOCTYPE html><html><head><title>Access denied | panel</tit…"

std::vector<OperationRow> operations() {
    return {
        {"userInfo",
         "/api/v1/user/info",
         false,
         noSetUp,
         signedOut,
         [](OperationTable&) -> QCoro::Task<QString> {
             auto info = co_await V2Board::userInfo();
             if (!info) co_return QStringLiteral("none");
             // A missing balance or plan would show as -1, which keeps it apart from a real 0.
             co_return QStringLiteral("%1 balance=%2 plan=%3")
                 .arg(info->email)
                 .arg(info->balance.value_or(-1))
                 .arg(info->planId.value_or(-1));
         },
         {{{"user@example.org balance=1250 plan=1", ""},
           {"none", FORBIDDEN("/api/v1/user/info")},
           {"none", CHALLENGED("/api/v1/user/info")},
           {"none", BAD_GATEWAY("/api/v1/user/info")},
           {"none", NO_ANSWER("/api/v1/user/info")}}}},
        {"fetchPlansOrNull",
         "/api/v1/user/plan/fetch",
         false,
         noSetUp,
         signedOut,
         [](OperationTable&) -> QCoro::Task<QString> {
             // The good answer holds one unreadable price. It costs a log line, but the plan and
             // the rest of the list still load.
             auto plans = co_await V2Board::fetchPlansOrNull();
             co_return listText<Plan>(plans, [](const Plan& p) {
                 return QStringLiteral("%1 %2").arg(p.id).arg(p.name);
             });
         },
         {{{"loaded: 1 标准套餐, 2 尊享套餐, 3 流量包",
            "金额看不懂,当没读到(three_year_price): 12.5"},
           {"none", FORBIDDEN("/api/v1/user/plan/fetch")},
           {"none", CHALLENGED("/api/v1/user/plan/fetch")},
           {"none", BAD_GATEWAY("/api/v1/user/plan/fetch")},
           {"none", NO_ANSWER("/api/v1/user/plan/fetch")}}}},
        {"fetchOrdersOrNull",
         "/api/v1/user/order/fetch",
         false,
         noSetUp,
         signedOut,
         [](OperationTable&) -> QCoro::Task<QString> {
             // Every failure gives "none" and not an empty list, so a caller can tell "no orders"
             // from "could not ask".
             auto orders = co_await V2Board::fetchOrdersOrNull();
             co_return listText<Order>(orders, [](const Order& o) {
                 return QStringLiteral("%1=%2").arg(o.tradeNo).arg(o.status);
             });
         },
         {{{"loaded: 2024120112000001=3, 2024110112000002=2", ""},
           {"none", FORBIDDEN("/api/v1/user/order/fetch")},
           {"none", CHALLENGED("/api/v1/user/order/fetch")},
           {"none", BAD_GATEWAY("/api/v1/user/order/fetch")},
           {"none", NO_ANSWER("/api/v1/user/order/fetch")}}}},
        {"createOrder",
         "/api/v1/user/order/save",
         true,
         noSetUp,
         pendingOrder,
         [](OperationTable&) -> QCoro::Task<QString> {
             // Refused by a pending order already at the panel: a second one is not accepted while
             // the first is unpaid. The empty last argument is the coupon code.
             auto placed = co_await V2Board::createOrder(1, "month_price", "");
             // The suffix separates a dropped connection from a refusal. Both lack a trade number,
             // but only in the first may an order exist at the panel.
             co_return QStringLiteral("trade=%1 message=%2%3")
                 .arg(placed.tradeNo.value_or(QStringLiteral("none")), placed.message,
                      placed.unconfirmed ? QStringLiteral(" unconfirmed") : QString());
         },
         {{{"trade=2025010900000001 message=", "下单: HTTP=200 套餐=1 周期=month_price 成功"},
           {"trade=none message=您有未付款或开通中的订单,请稍后再试或将其取消",
            "下单: HTTP=400 套餐=1 周期=month_price 失败 "
            "后台说=您有未付款或开通中的订单,请稍后再试或将其取消"},
           {"trade=none message=", "下单: HTTP=403 套餐=1 周期=month_price 失败 " CHALLENGE_HEAD},
           {"trade=none message=",
            "下单: HTTP=502 套餐=1 周期=month_price 失败 正文头=Bad Gateway"},
           {"trade=none message= unconfirmed",
            "下单: HTTP=0 套餐=1 周期=month_price 没等到回音(后台可能已下单) "
            "正文头=gateway-maybe-sent"}}}},
        {"cancelOrder",
         "/api/v1/user/order/cancel",
         true,
         pendingOrder,
         [](OperationTable& t) { t.panel.markPaid(kPending); },
         [](OperationTable&) -> QCoro::Task<QString> {
             // The refusal comes from marking the order paid first, as only an unpaid order can be
             // cancelled. A 403 page and a 502 count as refused too; only the lack of any answer
             // is unconfirmed.
             co_return cancelText(co_await V2Board::cancelOrder(kPending));
         },
         {{{"cancelled", "取消订单: HTTP=200 成功"},
           {"refused", "取消订单: HTTP=400 失败 后台说=只可以取消待支付订单"},
           {"refused", "取消订单: HTTP=403 失败"},
           {"refused", "取消订单: HTTP=502 失败"},
           {"unconfirmed", "取消订单: HTTP=0 没等到回音(后台可能已取消)"}}}},
        {"orderStatus",
         "/api/v1/user/order/check",
         false,
         noSetUp,
         signedOut,
         [](OperationTable&) -> QCoro::Task<QString> {
             // An order the panel holds from the start, with status 3, so this row needs no
             // set-up.
             auto status = co_await V2Board::orderStatus("2024120112000001");
             co_return status ? QString::number(*status) : QStringLiteral("none");
         },
         {{{"3", ""},
           {"none", FORBIDDEN("/api/v1/user/order/check?trade_no=2024120112000001")},
           {"none", CHALLENGED("/api/v1/user/order/check?trade_no=2024120112000001")},
           {"none", BAD_GATEWAY("/api/v1/user/order/check?trade_no=2024120112000001")},
           {"none", NO_ANSWER("/api/v1/user/order/check?trade_no=2024120112000001")}}}},
        {"paymentMethods",
         "/api/v1/user/order/getPaymentMethod",
         false,
         noSetUp,
         signedOut,
         [](OperationTable&) -> QCoro::Task<QString> {
             QStringList shown;
             // Failures are not visible in the result, which is just an empty list; they show only
             // in the log line.
             for (const QJsonObject& m : co_await V2Board::paymentMethods()) {
                 shown << QStringLiteral("%1 %2")
                              .arg(m.value("id").toInt())
                              .arg(m.value("name").toString());
             }
             co_return shown.join(", ");
         },
         {{{"1 网页支付, 2 支付宝, 3 微信扫码, 4 余额支付, 5 免费开通, 6 维护中, 7 网关故障", ""},
           {"", FORBIDDEN("/api/v1/user/order/getPaymentMethod")},
           {"", CHALLENGED("/api/v1/user/order/getPaymentMethod")},
           {"", BAD_GATEWAY("/api/v1/user/order/getPaymentMethod")},
           {"", NO_ANSWER("/api/v1/user/order/getPaymentMethod")}}}},
        {"checkout",
         "/api/v1/user/order/checkout",
         true,
         pendingOrder,
         [](OperationTable& t) { t.panel.markPaid(kPending); },
         [](OperationTable&) -> QCoro::Task<QString> {
             // A refusal can arrive with HTTP 200, as for the order already paid, so the kind is
             // judged from the body and not from the status alone. The type reads -999 where the
             // answer carries none.
             CheckoutResult r = co_await V2Board::checkout(kPending, "2");
             co_return QStringLiteral("%1 type=%2 url=%3 message=%4")
                 .arg(CheckoutResult::kindName(r.kind))
                 .arg(r.panelType)
                 .arg(r.url, r.message);
         },
         {{{"scheme type=1 url=alipays://platformapi/startapp?appId=20000067&orderNo="
            "2025010800000009 message=",
            "支付: HTTP=200 渠道=2 type=1 判定=scheme 字段=[data,type] data=map(pay_url) len=0"},
           {"failed type=-999 url= message=订单不存在",
            "支付: HTTP=200 渠道=2 type=-999 判定=failed 字段=[data,message] data=boolean len=0 "
            "后台说=订单不存在"},
           {"failed type=-999 url= message=网络不通,请稍后重试",
            "支付: HTTP=403 渠道=2 type=-999 判定=failed 字段=[(不是JSON)]  " CHALLENGE_HEAD},
           {"failed type=-999 url= message=这个支付方式暂时用不了(服务器故障 502),请换一个试试",
            "支付: HTTP=502 渠道=2 type=-999 判定=failed 字段=[(不是JSON)]  正文头=Bad Gateway"},
           {"unconfirmed type=-999 url= message=",
            "支付: HTTP=0 渠道=2 type=-999 判定=unconfirmed 字段=[(不是JSON)]  "
            "正文头=gateway-maybe-sent"}}}},
        {"checkCoupon",
         "/api/v1/user/coupon/check",
         false,
         noSetUp,
         [](OperationTable& t) {
             // The blanks around the message are deliberate: both the result and the log line must
             // show it trimmed.
             t.script("/api/v1/user/coupon/check", 400, R"({"message":" 优惠券已过期 "})");
         },
         [](OperationTable&) -> QCoro::Task<QString> {
             // The text doubles as description and reason: what the coupon gives when it is
             // usable, otherwise the panel's message or, if there is none, a general sentence.
             auto [usable, text] = co_await V2Board::checkCoupon("SAVE5", 1, "month_price");
             co_return QStringLiteral("%1 %2").arg(usable ? "true" : "false", text);
         },
         {{{"true 立减五元:立减 ¥5", "优惠码: HTTP=200 判定=可用 返回=map"},
           {"false 优惠券已过期", "优惠码: HTTP=400 判定=不可用 返回=null 原因=优惠券已过期"},
           {"false 这个优惠码用不了", "优惠码: HTTP=403 判定=不可用 返回=null " CHALLENGE_HEAD},
           {"false 这个优惠码用不了", "优惠码: HTTP=502 判定=不可用 返回=null 正文头=Bad Gateway"},
           {"false 这个优惠码用不了",
            "优惠码: HTTP=0 判定=不可用 返回=null 正文头=gateway-not-ready"}}}},
        {"fetchNotices",
         "/api/v1/user/notice/fetch",
         false,
         noSetUp,
         signedOut,
         [](OperationTable&) -> QCoro::Task<QString> {
             QStringList shown;
             // The contents have been through the HTML conversion, so the expected text holds
             // plain characters such as "&" and the dash.
             for (const Notice& n : co_await V2Board::fetchNotices())
                 shown << n.title + ": " + n.content;
             co_return shown.join(" | ");
         },
         {{{"春节线路调整: 春节期间部分线路维护 — 请留意公告。 | 欢迎使用: 有问题请找客服&工单",
            ""},
           {"", FORBIDDEN("/api/v1/user/notice/fetch?current=1&pageSize=5")},
           {"", CHALLENGED("/api/v1/user/notice/fetch?current=1&pageSize=5")},
           {"", BAD_GATEWAY("/api/v1/user/notice/fetch?current=1&pageSize=5")},
           {"", NO_ANSWER("/api/v1/user/notice/fetch?current=1&pageSize=5")}}}},
        {"appVersion",
         "/api/v1/client/app/getVersion",
         false,
         noSetUp,
         [](OperationTable& t) { t.versionToken = QStringLiteral("not-the-token"); },
         [](OperationTable& t) -> QCoro::Task<QString> {
             // The token is passed as an argument, so the refused scenario swaps versionToken
             // instead of the stored sign-in. Every failure gives two empty texts and no log line.
             auto [version, url] = co_await V2Board::appVersion(t.versionToken);
             co_return QStringLiteral("version=%1 url=%2").arg(version, t.withoutBase(url));
         },
         {{{"version=1.8.0 url=https://download.halvenor.invalid/halvenor-setup.exe", ""},
           {"version= url=", ""},
           {"version= url=", ""},
           {"version= url=", ""},
           {"version= url=", ""}}}},
        {"GuestConfig::fetch",
         "/api/v1/guest/comm/config",
         false,
         noSetUp,
         [](OperationTable& t) {
             // Scripted, as this is a guest request and spoiling the stored token would be no
             // reason to refuse it.
             t.script("/api/v1/guest/comm/config", 403, R"({"message":"站点已关闭注册"})");
         },
         [](OperationTable&) -> QCoro::Task<QString> {
             auto config = co_await GuestConfig::fetch();
             if (!config) co_return QStringLiteral("none");
             co_return QStringLiteral("verify=%1 invite=%2 whitelist=[%3] description=%4")
                 .arg(int(config->isEmailVerify))
                 .arg(int(config->isInviteForce))
                 .arg(config->emailWhitelistSuffix.join(','), config->appDescription);
         },
         {{{"verify=0 invite=0 whitelist=[] description=stand-in", ""},
           {"none", ""},
           {"none", ""},
           {"none", ""},
           {"none", ""}}}},
        {"Auth::registerAccount",
         "/api/v1/passport/auth/register",
         true,
         noSetUp,
         [](OperationTable& t) { t.accountEmail = t.panel.email(); },
         [](OperationTable& t) -> QCoro::Task<QString> {
             // The panel's own message is passed on when it gives one. An answer that is not JSON
             // becomes a general text with the HTTP status in it.
             co_return authText(
                 co_await Auth::registerAccount(t.accountEmail, "password1", "", ""));
         },
         {{{"ok token=auth-reg-2", ""},
           {"error=邮箱已在系统中存在", ""},
           {"error=服务器返回看不懂的内容(HTTP403)", ""},
           {"error=服务器返回看不懂的内容(HTTP502)", ""},
           {"unconfirmed", ""}}}},
        {"Auth::resetPassword",
         "/api/v1/passport/auth/forget",
         true,
         noSetUp,
         [](OperationTable& t) { t.resetEmail = QStringLiteral("nobody@example.org"); },
         [](OperationTable& t) -> QCoro::Task<QString> {
             // The code is fetched from the panel as the call is made, so the refused scenario
             // differs from the good one only in its unknown address.
             co_return authText(
                 co_await Auth::resetPassword(t.resetEmail, "password2", t.panel.emailCode()));
         },
         {{{"ok", ""},
           {"error=操作失败,请稍后重试", ""},
           {"error=服务器返回看不懂的内容(HTTP403)", ""},
           {"error=服务器返回看不懂的内容(HTTP502)", ""},
           {"unconfirmed", ""}}}},
        {"Auth::sendEmailCode",
         "/api/v1/passport/comm/sendEmailVerify",
         true,
         noSetUp,
         [](OperationTable& t) { t.codeEmail = QStringLiteral("not-an-address"); },
         [](OperationTable& t) -> QCoro::Task<QString> {
             // Success carries no token, hence the bare "ok".
             co_return authText(co_await Auth::sendEmailCode(t.codeEmail));
         },
         {{{"ok", ""},
           {"error=邮箱格式不正确", ""},
           {"error=服务器返回看不懂的内容(HTTP403)", ""},
           {"error=服务器返回看不懂的内容(HTTP502)", ""},
           {"unconfirmed", ""}}}},
    };
}

TEST_P(OperationTable, GivesItsResultAndLogLineForEachKindOfAnswer) {
    const OperationRow& row = GetParam();
    // Taken before the first scenario, because operations and set-up functions add orders or
    // change their status. Each scenario puts this list back.
    const QList<QJsonObject> orders = panel.orders();
    for (int scenario = 0; scenario < kScenarios; ++scenario) {
        SCOPED_TRACE(kScenarioNames[scenario]);
        // Each scenario meets the panel and the gateway as at a fresh start.
        panel.clearScripts();
        panel.clearFaults();
        panel.setOrders(orders);
        // Undoes the expired token a refused scenario may have stored.
        Store::saveAuth(panel.authToken(), panel.email());
        versionToken = panel.subscribeToken();
        resetEmail = codeEmail = panel.email();
        accountEmail = QStringLiteral("new@example.org");
        // Without this, orders cached in one scenario could answer the next one, and the scripted
        // failure would never be met.
        V2Board::resetForTest();
        restartGateway();
        // Must come before the switch: some refuse functions mark paid the order that setUp adds.
        row.setUp(*this);
        switch (Scenario(scenario)) {
            case good:
                break;
            case refused:
                row.refuse(*this);
                break;
            case challenge: {
                StandInPanel::Fault blocked;
                blocked.challenge = true;
                panel.setFault(0, blocked);
                break;
            }
            case serverError:
                // Sent as plain text so that the body is no JSON and the client has to fall back
                // to quoting its head in the log.
                script(row.path, 502, "Bad Gateway", "text/plain");
                break;
            case dropped: {
                StandInPanel::Script drop;
                drop.drop = true;
                panel.script(row.path, drop);
                break;
            }
            // Never reached, as the loop stops before it; listed so that the switch names every
            // enumerator.
            case kScenarios:
                break;
        }
        // Cleared as late as possible, so that only lines written by the operation itself are
        // compared.
        clearLog();
        // Earlier scenarios have already asked for the same path, so the test compares the
        // difference and not the total.
        const int before = panel.requestCount(row.path);
        const QString result = awaitTask(row.run(*this));
        EXPECT_EQ(result, QString::fromUtf8(row.expect[size_t(scenario)].result));
        EXPECT_EQ(logLines().join(" | "), QString::fromUtf8(row.expect[size_t(scenario)].log));
        // Reads are left out, since repeating one changes nothing at the panel.
        if (scenario == dropped && row.sendOnce) {
            EXPECT_EQ(panel.requestCount(row.path) - before, 1)
                << "a request that may have reached the panel is not sent again";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Panel, OperationTable, testing::ValuesIn(operations()),
                         [](const testing::TestParamInfo<OperationRow>& row) {
                             // GoogleTest accepts only letters, digits and underscores in such
                             // names, so "Auth::registerAccount" becomes "AuthregisterAccount".
                             // The names must still be unique without their colons.
                             std::string name = row.param.name;
                             std::erase(name, ':');
                             return name;
                         });

using OrderCacheTest = PanelTest;

// Gives the number of orders as text. The panel starts with two, so "2" is the untouched list and
// "3" shows that a new order was seen.
QCoro::Task<QString> orderFetch(bool force = false) {
    auto list = co_await V2Board::fetchOrdersOrNull(force);
    co_return QString::number(list.items.size());
}

TEST_F(OrderCacheTest, ListsWithinNinetySecondsShareOneRequest) {
    const QString path = QStringLiteral("/api/v1/user/order/fetch");
    awaitTask(orderFetch());
    // One millisecond short of the limit still counts as fresh; the advance by 1 further down
    // reaches it exactly, and that is already stale.
    clock.advance(V2Board::kOrdersFreshMs - 1);
    awaitTask(orderFetch());
    EXPECT_EQ(panel.requestCount(path), 1);
    clock.advance(1);
    awaitTask(orderFetch());
    EXPECT_EQ(panel.requestCount(path), 2) << "90 s after the fetch the cache is stale";
    awaitTask(orderFetch(true));
    EXPECT_EQ(panel.requestCount(path), 3) << "a forced list always asks";
    awaitTask(orderFetch());
    EXPECT_EQ(panel.requestCount(path), 3) << "and refills the cache";
    // An hour back makes the age of the cached list negative. A plain "age below the limit" test
    // would keep such a list for an hour and more.
    clock.shiftWall(-60LL * 60 * 1000);
    awaitTask(orderFetch());
    EXPECT_EQ(panel.requestCount(path), 4) << "a clock set back does not keep the cache alive";
}

TEST_F(OrderCacheTest, ACreatedOrCancelledOrderEmptiesTheCacheARefusalKeepsIt) {
    const QString path = QStringLiteral("/api/v1/user/order/fetch");
    // Fills the cache first; without that, the request counts below could not show whether it was
    // emptied.
    awaitTask(orderFetch());
    const std::optional<QString> tradeNo =
        awaitTask(V2Board::createOrder(1, "month_price", "")).tradeNo;
    ASSERT_TRUE(tradeNo.has_value());
    EXPECT_EQ(awaitTask(orderFetch()), "3");
    EXPECT_EQ(panel.requestCount(path), 2);

    auto refusal = awaitTask(V2Board::createOrder(2, "year_price", ""));
    EXPECT_FALSE(refusal.tradeNo.has_value()) << "an unpaid order blocks a second one";
    // An unknown trade number is refused by the panel, so nothing changed there and the cached
    // list is still right.
    EXPECT_EQ(awaitTask(V2Board::cancelOrder("no-such-order")), V2Board::CancelOutcome::refused);
    awaitTask(orderFetch());
    EXPECT_EQ(panel.requestCount(path), 2) << "refusals leave the cache alone";

    EXPECT_EQ(awaitTask(V2Board::cancelOrder(*tradeNo)), V2Board::CancelOutcome::cancelled);
    awaitTask(orderFetch());
    EXPECT_EQ(panel.requestCount(path), 3);
    EXPECT_EQ(panel.requestsTo("/api/v1/user/order/cancel").last().form,
              (QList<QPair<QString, QString>>{{"trade_no", *tradeNo}}));
}

// The orders page keeps showing "Unpaid" from the cache while the order is paid: a payment handed
// over, and a status read that differs from the cached list, make the next list come from the
// panel; a list that still shows a handed-over payment unpaid is asked for again each time.
TEST_F(OrderCacheTest, APaymentHandedOverOrAStatusSeenChangedEmptiesTheCache) {
    const QString path = QStringLiteral("/api/v1/user/order/fetch");
    const auto statusOf = [](const QString& tradeNo) {
        return awaitTask(V2Board::orderStatus(tradeNo)).value_or(-1);
    };
    addPendingOrder(kPending);
    awaitTask(orderFetch());
    // Equal to what the cached list shows, so the status read must leave the cache as it is.
    EXPECT_EQ(statusOf(kPending), 0);
    awaitTask(orderFetch());
    EXPECT_EQ(panel.requestCount(path), 1) << "the status the list shows";

    panel.markPaid(kPending);  // paid in the browser
    // The cached list still says 0. Reading 3 proves it outdated, and the next unforced list makes
    // request 2.
    EXPECT_EQ(statusOf(kPending), 3);
    awaitTask(orderFetch());
    EXPECT_EQ(panel.requestCount(path), 2);

    addPendingOrder("P2");
    // Forced, because the order was added at the panel behind the app's back and the cached list
    // does not hold it.
    awaitTask(orderFetch(true));
    // Method 6 is one the panel refuses, so nothing was handed over and the count stays at 3.
    const CheckoutResult refused = awaitTask(V2Board::checkout("P2", "6"));
    ASSERT_EQ(refused.kind, CheckoutKind::failed);
    awaitTask(orderFetch());
    EXPECT_EQ(panel.requestCount(path), 3) << "a refused checkout changes nothing";

    const CheckoutResult page = awaitTask(V2Board::checkout("P2", "1"));
    ASSERT_EQ(page.kind, CheckoutKind::url);
    // Two unforced lists make requests 4 and 5. Each still shows P2 unpaid, so neither may be
    // served again from the cache.
    for (int fetches = 4; fetches <= 5; ++fetches) {
        awaitTask(orderFetch());
        EXPECT_EQ(panel.requestCount(path), fetches) << "the page may have been paid since";
    }
    panel.markPaid("P2");
    // Request 6 shows P2 paid, which ends the watch on it; the second call is then served from the
    // cache.
    awaitTask(orderFetch());
    awaitTask(orderFetch());
    EXPECT_EQ(panel.requestCount(path), 6) << "shown paid: the cache stands again";
}

// A write the panel answers only after the app stopped waiting: it took effect there, it went out
// once, and the app reports it unconfirmed instead of failed.
TEST_F(OrderCacheTest, AWriteAnsweredTooLateIsUnconfirmedSentOnceAndTookEffect) {
    struct Case {
        const char* name;
        QString path;
        // Starts the write and tells whether its result was reported as unconfirmed.
        std::function<QCoro::Task<bool>()> unconfirmed;
        // Asked after the held answer is released, to check the panel's side of the write.
        std::function<bool()> tookEffect;
    };
    const auto orderStatus = [this](const QString& tradeNo) {
        for (const QJsonObject& o : panel.orders())
            if (o.value("trade_no").toString() == tradeNo) return o.value("status").toInt();
        return -1;
    };
    const Case cases[] = {
        {"order", "/api/v1/user/order/save",
         []() -> QCoro::Task<bool> {
             // The panel starts with two orders, so the one placed here is the third. It comes
             // first in the list and is unpaid.
             co_return (co_await V2Board::createOrder(1, "month_price", "")).unconfirmed;
         },
         [&] { return panel.orders().size() == 3 && panel.orders().first().value("status") == 0; }},
        {"cancel", "/api/v1/user/order/cancel",
         []() -> QCoro::Task<bool> {
             co_return co_await V2Board::cancelOrder(kPending) ==
                 V2Board::CancelOutcome::unconfirmed;
         },
         [&] { return orderStatus(kPending) == 2; }},
        {"checkout by balance", "/api/v1/user/order/checkout",
         []() -> QCoro::Task<bool> {
             // Method 4 pays from the balance and needs no browser, so the panel itself moves the
             // order to status 3.
             co_return (co_await V2Board::checkout(kPending, "4")).kind ==
                 CheckoutKind::unconfirmed;
         },
         [&] { return orderStatus(kPending) == 3; }},
        {"registration", "/api/v1/passport/auth/register",
         []() -> QCoro::Task<bool> {
             co_return (co_await Auth::registerAccount("late@example.org", "password1", "", ""))
                 .unconfirmed;
         },
         [] {
             // A second registration of the same address can only be turned down as taken if the
             // first one got through.
             return awaitTask(Auth::registerAccount("late@example.org", "password1", "", ""))
                        .error == "邮箱已在系统中存在";
         }},
        {"reset", "/api/v1/passport/auth/forget",
         [this]() -> QCoro::Task<bool> {
             // A coroutine lambda keeps its captures in the closure and not in the coroutine. The
             // closure lives in cases, which outlasts the task.
             co_return (co_await Auth::resetPassword(panel.email(), "password2", panel.emailCode()))
                 .unconfirmed;
         },
         [] { return true; }},
        {"code", "/api/v1/passport/comm/sendEmailVerify",
         []() -> QCoro::Task<bool> {
             co_return (co_await Auth::sendEmailCode("user@example.org")).unconfirmed;
         },
         [] { return true; }},
    };
    const QList<QJsonObject> orders = panel.orders();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        panel.setOrders(orders);
        if (!c.path.endsWith("/save")) addPendingOrder(kPending);  // one unpaid order at a time
        StandInPanel::Script late;
        // The panel receives the request but keeps its answer back until releaseHeld.
        late.hold = true;
        panel.script(c.path, late);
        std::optional<bool> unconfirmed;
        // Started without waiting, because the test has to move the clock while the write is still
        // open.
        keep(c.unconfirmed(), &unconfirmed);
        // The request must have arrived before the clock moves. Otherwise the time could run out
        // before anything was sent, and the case would test something else.
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel.requestCount(c.path) == 1; }, kEventWaitMs));
        clock.advance(net_client::kAttemptCapMs);
        ASSERT_TRUE(QTest::qWaitFor([&] { return unconfirmed.has_value(); }, kEventWaitMs));
        EXPECT_TRUE(*unconfirmed);
        panel.releaseHeld();
        panel.clearScripts();
        // Lets the event loop run for a moment, so that a late answer or a wrongly repeated
        // request has time to show up.
        QTest::qWait(20);
        EXPECT_EQ(panel.requestCount(c.path), 1) << "sent once";
        EXPECT_TRUE(c.tookEffect());
    }
}

TEST_F(OrderCacheTest, EarlyCallersShareTheFetchInFlightAForcedOneStartsItsOwn) {
    std::optional<QString> first, second, forced;
    // None of the three is awaited before the next one starts, so they overlap. The second joins
    // the first, the forced one goes out alone: two requests and a single log line about joining.
    keep(orderFetch(), &first);
    keep(orderFetch(), &second);
    keep(orderFetch(true), &forced);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first && second && forced; }, kEventWaitMs));
    EXPECT_EQ(*first, "2");
    EXPECT_EQ(*second, "2");
    EXPECT_EQ(panel.requestCount("/api/v1/user/order/fetch"), 2);
    EXPECT_THAT(logLines(), ElementsAre("订单: 已有一次拉取在路上,合并等它(不重复拉)"));
    // Both fetches are over: the next caller takes the cache.
    awaitTask(orderFetch());
    EXPECT_EQ(panel.requestCount("/api/v1/user/order/fetch"), 2);
}

// The list a fetch brings back was read before an order placed or cancelled while it was on its
// way: it goes to its callers but fills no cache, and a later list asks the panel again.
TEST_F(OrderCacheTest, AnOrderChangedWhileAFetchIsOnItsWayMakesItsAnswerStale) {
    const QString path = QStringLiteral("/api/v1/user/order/fetch");
    StandInPanel::Script held;
    // Only the order list is held; creating an order uses another path and is answered at once.
    held.hold = true;
    panel.script(path, held);
    std::optional<QString> early, later;
    keep(orderFetch(), &early);
    // Makes sure the first fetch has reached the panel before the order is placed, so that its
    // answer is certain to predate the order.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.requestCount(path) == 1; }, kEventWaitMs));
    const V2Board::PlacedOrder placed = awaitTask(V2Board::createOrder(1, "month_price", ""));
    const std::optional<QString> tradeNo = placed.tradeNo;
    ASSERT_TRUE(tradeNo.has_value()) << placed.message.toStdString();
    keep(orderFetch(), &later);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.requestCount(path) == 2; }, kEventWaitMs))
        << "a list asked for after the order does not join the fetch begun before it";
    panel.releaseHeld();
    ASSERT_TRUE(QTest::qWaitFor([&] { return early && later; }, kEventWaitMs));
    // The answer was composed when the request came in, so it still holds two orders although it
    // is delivered after the third was placed.
    EXPECT_EQ(*early, "2");
    EXPECT_EQ(*later, "3");
    panel.clearScripts();
    EXPECT_EQ(awaitTask(orderFetch()), "3");
    EXPECT_EQ(panel.requestCount(path), 2) << "the fresh list is the one cached";

    // The same when the early fetch is the only one: its answer leaves the cache empty.
    panel.script(path, held);
    // Ages the cached list of three to its limit, so that the next unforced call really goes to
    // the panel.
    clock.advance(V2Board::kOrdersFreshMs);
    std::optional<QString> before;
    keep(orderFetch(), &before);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.requestCount(path) == 3; }, kEventWaitMs));
    ASSERT_EQ(awaitTask(V2Board::cancelOrder(*tradeNo)), V2Board::CancelOutcome::cancelled);
    panel.releaseHeld();
    ASSERT_TRUE(QTest::qWaitFor([&] { return before.has_value(); }, kEventWaitMs));
    panel.clearScripts();
    awaitTask(orderFetch());
    // Request 3 was overtaken by the cancellation and was not cached, so this last call has to
    // make the fourth.
    EXPECT_EQ(panel.requestCount(path), 4);
}

TEST_F(OrderCacheTest, AListElementThatIsNoObjectIsABrokenLoadNotNoAnswer) {
    // Puts a good list of two orders in the cache, which the broken answers below must not
    // displace.
    awaitTask(orderFetch());
    StandInPanel::Script broken;
    broken.status = 200;
    // The second element is a text. One bad element spoils the whole list; it is not skipped.
    broken.body = R"({"data":[{"trade_no":"A","status":0},"B"]})";
    panel.script("/api/v1/user/order/fetch", broken);
    panel.script("/api/v1/user/plan/fetch", broken);
    auto orders = awaitTask(V2Board::fetchOrdersOrNull(true));
    EXPECT_TRUE(orders.isBroken());
    // Positions are counted from 1 in this message, so the element at index 1 is called item 2.
    EXPECT_EQ(orders.error, "订单列表第 2 项不是对象(是 text)");
    EXPECT_EQ(awaitTask(orderFetch()), "2") << "the good list stays cached";
    auto plans = awaitTask(V2Board::fetchPlansOrNull());
    EXPECT_TRUE(plans.isBroken());
    // The broken state is handed on although a good list is cached, so this call asks the panel
    // and does not use the cache.
    EXPECT_EQ(awaitTask(V2Board::pendingOrders()).state, PanelList<Order>::State::broken);

    // Here data is an object and not a list, which is a different case from a list with a bad
    // element.
    broken.body = R"({"data":{"orders":[]}})";
    panel.script("/api/v1/user/order/fetch", broken);
    auto none = awaitTask(V2Board::fetchOrders());
    EXPECT_TRUE(none.isLoaded()) << "without a list, a forced fetch gives an empty one";
    EXPECT_TRUE(none.items.isEmpty());
}

TEST_F(OrderCacheTest, TheLastPeriodComesFromTheNewestCompletedOrderWithinTwoSeconds) {
    addPendingOrder();
    QList<QJsonObject> orders = panel.orders();
    // Completed and of the same plan, but with an old creation time. It is appended last, so
    // neither its period nor its position may win.
    orders.append(QJsonObject{{"trade_no", "old"},
                              {"plan_id", 1},
                              {"period", "year_price"},
                              {"status", 3},
                              {"created_at", 1600000000}});
    panel.setOrders(orders);
    EXPECT_EQ(awaitTask(V2Board::lastPeriodOfPlan(1)), "month_price");
    EXPECT_EQ(awaitTask(V2Board::lastPeriodOfPlan(2)), "") << "plan 2's order was cancelled";

    // Empties the cache; with the list still in it, the answer would come at once and the time
    // limit would not be met.
    V2Board::resetForTest();
    StandInPanel::Script hang;
    // Unlike a held answer, this one is never released, so only the clock can end the wait.
    hang.hang = true;
    panel.script("/api/v1/user/order/fetch", hang);
    std::optional<QString> period;
    keep(V2Board::lastPeriodOfPlan(1), &period);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.requestCount("/api/v1/user/order/fetch") == 2; },
                                kEventWaitMs));
    // At one millisecond before the limit the caller must still be waiting. The next millisecond
    // ends the wait with an empty period.
    clock.advance(V2Board::kLastPeriodWaitMs - 1);
    EXPECT_FALSE(period.has_value());
    clock.advance(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return period.has_value(); }, kEventWaitMs));
    EXPECT_EQ(*period, "");
    // Let the hanging fetch run out before the panel goes.
    clock.advance(2 * net_client::kAttemptCapMs);
}

TEST(PickLastPeriod, KeepsCompletedOrdersOfThePlanWithAPeriodNewestFirst) {
    // Builds an order with only the four fields that the choice depends on.
    auto order = [](qint64 plan, qint64 status, const char* period, std::optional<qint64> at) {
        Order o;
        o.planId = plan;
        o.status = status;
        o.period = period;
        o.createdAt = at;
        return o;
    };
    // The orders at 300, 400 and 500 are newer but drop out: unpaid, another plan, no period. Of
    // those at 100 and 200 the later one wins.
    EXPECT_EQ(
        V2Board::pickLastPeriod({order(1, 3, "month_price", 100), order(1, 3, "year_price", 200),
                                 order(1, 0, "two_year_price", 300),
                                 order(2, 3, "onetime_price", 400), order(1, 3, "", 500)},
                                1),
        "year_price");
    EXPECT_EQ(V2Board::pickLastPeriod(
                  {order(1, 3, "quarter_price", std::nullopt), order(1, 3, "month_price", 1)}, 1),
              "month_price")
        << "a missing time counts as 0";
    EXPECT_EQ(V2Board::pickLastPeriod({}, 1), "");
}

// A created order is only one the panel names: everything else is a refusal.
TEST_F(PanelTest, CreateOrderTakesATradeNumberOnlyFromWhatCanBeOne) {
    struct Case {
        const char* body;
        const char* tradeNo;  // "" for a refusal
        const char* message;
    };
    // Numbers and padded texts can name an order, and in an object an empty trade_no gives way to
    // tradeNo. Booleans, 0, an empty text, an array and an object without a known key cannot, even
    // though each answer has HTTP 200.
    const Case cases[] = {
        {R"({"data":"2025A001"})", "2025A001", ""},
        {R"({"data":" 2025A002 "})", "2025A002", ""},
        {R"({"data":2025003})", "2025003", ""},
        {R"({"data":{"trade_no":"2025A004"}})", "2025A004", ""},
        {R"({"data":{"trade_no":"","tradeNo":"2025A005"}})", "2025A005", ""},
        {R"({"data":false,"message":"库存不足"})", "", "库存不足"},
        {R"({"data":false})", "", ""},
        {R"({"data":true})", "", ""},
        {R"({"data":0})", "", ""},
        {R"({"data":""})", "", ""},
        {R"({"data":["2025A006"]})", "", ""},
        {R"({"data":{"order":"2025A007"}})", "", ""},
        {R"({"data":{"trade_no":true}})", "", ""},
        {R"({"message":"请求过于频繁"})", "", "请求过于频繁"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        StandInPanel::Script answer;
        answer.status = 200;
        answer.body = c.body;
        panel.script("/api/v1/user/order/save", answer);
        // Ensures a filled cache before each case. After a created order this call refills it;
        // after a refusal it makes no request.
        awaitTask(orderFetch());
        const int fetches = panel.requestCount("/api/v1/user/order/fetch");
        clearLog();
        // PlacedOrder is unpacked by position, so the names here must follow the order of its
        // fields.
        auto [tradeNo, message, unconfirmed] =
            awaitTask(V2Board::createOrder(2, "year_price", "SAVE5"));
        // The panel did answer, so even an answer that names no order is a refusal and not an open
        // question.
        EXPECT_FALSE(unconfirmed);
        const bool created = *c.tradeNo != '\0';
        EXPECT_EQ(tradeNo.value_or("none").toStdString(), created ? c.tradeNo : "none");
        EXPECT_EQ(message.toStdString(), c.message);
        const QString line = QStringLiteral("下单: HTTP=200 套餐=2 周期=year_price ") +
                             (created ? "成功" : "失败") +
                             (*c.message ? QStringLiteral(" 后台说=") + c.message : QString());
        EXPECT_THAT(logLines(), ElementsAre(line));
        // Shows from outside whether the cache survived: one more request after a created order,
        // none after a refusal.
        awaitTask(orderFetch());
        EXPECT_EQ(panel.requestCount("/api/v1/user/order/fetch"), fetches + (created ? 1 : 0))
            << "only a created order empties the cache";
    }
    const auto sent = panel.requestsTo("/api/v1/user/order/save").last();
    EXPECT_EQ(sent.form,
              (QList<QPair<QString, QString>>{
                  {"plan_id", "2"}, {"period", "year_price"}, {"coupon_code", "SAVE5"}}));
    EXPECT_EQ(sent.authorization, panel.authToken());
}

TEST_F(PanelTest, OrderStatusReadsNumbersTextsAndObjects) {
    // An unreadable status gives way to order_status, so "paid" with 2 reads as 2. A status beside
    // data instead of inside it is not looked at.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"data":3})", "3"},
        {R"({"data":"1"})", "1"},
        {R"({"data":{"status":0}})", "0"},
        {R"({"data":{"order_status":"3"}})", "3"},
        {R"({"data":{"status":"paid","order_status":2}})", "2"},
        {R"({"data":"abc"})", "none"},
        {R"({"data":true})", "none"},
        {R"({"data":null})", "none"},
        {R"({"data":{}})", "none"},
        {R"({"status":3})", "none"},
    };
    for (const auto& [body, expected] : cases) {
        StandInPanel::Script answer;
        answer.status = 200;
        answer.body = body;
        panel.script("/api/v1/user/order/check", answer);
        // The blank and the ampersand have to be escaped in the query. Left bare, the ampersand
        // would end the value after "A B".
        auto status = awaitTask(V2Board::orderStatus("A B&C"));
        EXPECT_EQ(status ? std::to_string(*status) : "none", expected) << body;
    }
    EXPECT_EQ(panel.requestsTo("/api/v1/user/order/check").last().queryValue("trade_no"), "A B&C")
        << "the trade number travels as one query component";
}

TEST_F(PanelTest, PlansReadTheirPricesInPeriodOrder) {
    auto plans = awaitTask(V2Board::fetchPlansOrNull());
    ASSERT_TRUE(plans.isLoaded());
    ASSERT_EQ(plans.items.size(), 3);
    // Joins the prices in the order in which the plan holds them, so a wrong order fails the
    // comparison just as a wrong amount does.
    auto prices = [](const Plan& p) {
        QStringList shown;
        for (const auto& [key, cents] : p.prices) shown << key + "=" + QString::number(cents);
        return shown.join(' ').toStdString();
    };
    // 1200, "3300" and 6000.0 are prices; 0, null and the unreadable 12.5 are not.
    EXPECT_EQ(prices(plans.items[0]), "month_price=1200 quarter_price=3300 half_year_price=6000");
    EXPECT_EQ(prices(plans.items[1]), "month_price=2500 year_price=24000");
    EXPECT_EQ(prices(plans.items[2]), "onetime_price=990");
    EXPECT_EQ(plans.items[0].transferEnable, 100);
    EXPECT_EQ(plans.items[0].reset(), PlanReset::monthly);
    EXPECT_EQ(plans.items[2].reset(), PlanReset::never);
    EXPECT_EQ(panel.requestsTo("/api/v1/user/plan/fetch").last().authorization, panel.authToken())
        << "the token goes as it is stored, without a scheme word";
}

}  // namespace
