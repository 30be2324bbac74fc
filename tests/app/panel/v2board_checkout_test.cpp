#include "tests/app/panel/panel_fixture.h"

#include <QJsonDocument>

namespace {

using namespace panel_test;

// A null pointer plays a reply without a JSON object and gives nullopt, which fromJson() treats
// differently from an object without data.
std::optional<QJsonObject> answerOf(const char* json) {
    if (!json) return std::nullopt;
    return QJsonDocument::fromJson(json).object();
}

// Puts a result into one comparable line. An empty url or message is left out, so a row without
// that part also proves that it was empty.
QString shown(const CheckoutResult& r) {
    QString text = CheckoutResult::kindName(r.kind) + QStringLiteral(" type=%1").arg(r.panelType);
    if (!r.url.isEmpty()) text += " url=" + r.url;
    if (!r.message.isEmpty()) text += " message=" + r.message;
    return text;
}

TEST(CheckoutResultTest, EachAnswerShapeGivesOneKind) {
    struct Case {
        const char* json;  // null: no JSON object came back
        int status;
        const char* result;
        const char* tail;
    };
    // A missing type reads as -999, and a type sent as text is still parsed. Type -1 means paid
    // even with no data; otherwise true or 1 does, 0 and false fail, and 12345 becomes a QR code.
    // For a 504 the panel's own message is replaced, for a 400 it is shown. The tail gives the
    // length of the untrimmed text, 22 for the address with a space at each end, and its first 12
    // characters, but just the length for the short "true".
    const Case cases[] = {
        {R"({"data":true})", 200, "paid type=-999", "data=boolean len=0"},
        {R"({"data":1,"type":0})", 200, "paid type=0", "data=number len=0"},
        {R"({"data":"true"})", 200, "paid type=-999", "data=text len=4"},
        {R"({"type":-1,"data":""})", 200, "paid type=-1", "data=text len=0"},
        {R"({"type":"-1"})", 200, "paid type=-1", "data=null len=0"},
        {R"({"type":1,"data":"https://pay.example/cashier?id=9"})", 200,
         "url type=1 url=https://pay.example/cashier?id=9", "data=text len=32 head=https://pay."},
        {R"({"data":" http://pay.example/x "})", 200, "url type=-999 url=http://pay.example/x",
         "data=text len=22 head= http://pay."},
        {R"({"data":{"pay_url":"alipays://platformapi/startapp?appId=1"}})", 200,
         "scheme type=-999 url=alipays://platformapi/startapp?appId=1", "data=map(pay_url) len=0"},
        {R"({"data":{"url":null,"qrcode":"weixin://wxpay/bizpayurl?pr=abc","pay_url":"x"}})", 200,
         "scheme type=-999 url=weixin://wxpay/bizpayurl?pr=abc",
         "data=map(pay_url,qrcode,url) len=0"},
        {R"({"data":{"data":"https://pay.example/y"}})", 200,
         "url type=-999 url=https://pay.example/y", "data=map(data) len=0"},
        {R"({"type":0,"data":"00020101021226880014br.gov"})", 200, "qr type=0",
         "data=text len=26 head=000201010212"},
        {R"({"data":12345})", 200, "qr type=-999", "data=number len=0"},
        {R"({"data":false,"message":" 订单不存在 "})", 200, "failed type=-999 message=订单不存在",
         "data=boolean len=0"},
        {R"({"data":0})", 200, "failed type=-999 message=这个支付方式没能创建支付,请换一个试试",
         "data=number len=0"},
        {R"({"data":{"foo":"bar"}})", 200,
         "failed type=-999 message=这个支付方式没能创建支付,请换一个试试", "data=map(foo) len=0"},
        {R"({"data":[]})", 200, "failed type=-999 message=这个支付方式没能创建支付,请换一个试试",
         "data=list len=0"},
        {R"({"message":"支付网关超时"})", 504,
         "failed type=-999 message=这个支付方式暂时故障了(服务器错误 504),请换一个支付方式",
         "data=null len=0"},
        {R"({"message":"订单已过期"})", 400, "failed type=-999 message=订单已过期",
         "data=null len=0"},
        {nullptr, 502,
         "failed type=-999 message=这个支付方式暂时用不了(服务器故障 502),请换一个试试", ""},
        {nullptr, 403, "failed type=-999 message=网络不通,请稍后重试", ""},
        {nullptr, 0, "failed type=-999 message=网络不通,请稍后重试", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json ? c.json : "no JSON");
        const auto answer = answerOf(c.json);
        const CheckoutResult r = CheckoutResult::fromJson(answer, c.status);
        EXPECT_EQ(shown(r), QString::fromUtf8(c.result));
        EXPECT_EQ(r.detail, QString::fromUtf8(c.tail));
        // The tail needs an object to describe; without one the row expects an empty detail.
        if (answer) {
            EXPECT_EQ(CheckoutResult::tail(*answer), r.detail);
        }
    }
}

TEST(CouponText, NamesTheDiscount) {
    // Type 1 takes an amount in hundredths: 1250 gives ¥12.50. Type 2 takes the percentage off and
    // shows the tenths left to pay: 15 off leaves 85, so 8.5 折. Another type or a missing value
    // falls back to the name, and without a name to the general sentence.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"name":"新人券","type":1,"value":500})", "新人券:立减 ¥5"},
        {R"({"type":1,"value":"1250"})", "优惠码:立减 ¥12.50"},
        {R"({"name":"N","type":2,"value":15})", "N:8.5 折"},
        {R"({"name":"N","type":2,"value":20})", "N:8.0 折"},
        {R"({"type":"2","value":"5"})", "优惠码:9.5 折"},
        {R"({"name":"周年庆","type":3,"value":10})", "已使用优惠码:周年庆"},
        {R"({"name":"周年庆","type":1})", "已使用优惠码:周年庆"},
        {R"({"type":1})", "优惠码可用,结算时自动减免"},
        {"true", "优惠码可用,结算时自动减免"},
    };
    for (const auto& [data, text] : cases) {
        // Wrapped in an array because a JSON document is parsed from an object or array, and one
        // row is a bare true.
        const QJsonValue value =
            QJsonDocument::fromJson(QByteArray("[") + data + "]").array().at(0);
        EXPECT_EQ(V2Board::couponText(value), QString::fromUtf8(text)) << data;
    }
}

using CheckoutTest = PanelTest;

TEST_F(CheckoutTest, EveryPaymentMethodOfThePanelGivesItsResult) {
    // Ordered by method id, since the loop reads expected[method - 1]; a new method needs its
    // entry at the same position.
    const char* expected[] = {
        "url type=1 url={base}/pay/T",
        "scheme type=1 url=alipays://platformapi/startapp?appId=20000067&orderNo=T",
        "qr type=0",
        "paid type=0",
        "paid type=-1",
        "failed type=-999 message=该支付方式维护中,请换一个",
        "failed type=-999 message=这个支付方式暂时用不了(服务器故障 502),请换一个试试",
    };
    for (int method = StandInPanel::kMethodWebPage; method <= StandInPanel::kMethodBrokenGateway;
         ++method) {
        SCOPED_TRACE(method);
        V2Board::resetForTest();
        const V2Board::PlacedOrder placed = awaitTask(V2Board::createOrder(3, "onetime_price", ""));
        const std::optional<QString> tradeNo = placed.tradeNo;
        ASSERT_TRUE(tradeNo) << placed.message.toStdString();
        const CheckoutResult r = awaitTask(V2Board::checkout(*tradeNo, QString::number(method)));
        QString text = withoutBase(shown(r));
        // The trade number differs from order to order, so it is replaced by T before the
        // comparison.
        text.replace(*tradeNo, "T");
        EXPECT_EQ(text, QString::fromUtf8(expected[method - 1]));
        const auto sent = panel.requestsTo("/api/v1/user/order/checkout").last();
        // Compared as a list of pairs, so the order of the fields counts and an extra field fails
        // too.
        EXPECT_EQ(sent.form, (QList<QPair<QString, QString>>{{"trade_no", *tradeNo},
                                                             {"method", QString::number(method)}}));
        // Settles the order before the next round places another: an order that can't be cancelled
        // is marked paid instead.
        if (awaitTask(V2Board::cancelOrder(*tradeNo)) != V2Board::CancelOutcome::cancelled)
            panel.markPaid(*tradeNo);
    }
}

TEST_F(CheckoutTest, ACouponLimitedToOtherPeriodsIsRefusedWithThemNamed) {
    struct Case {
        const char* code;
        const char* period;
        bool usable;
        const char* text;
        const char* log;
    };
    // YEARLY with month_price is refused although the panel answers 200: the app makes that
    // decision itself from the allowed periods. NOPE is refused by the panel, whose message is
    // passed on. A refusal adds its reason to the log line.
    const Case cases[] = {
        {"YEARLY", "month_price", false, "这个优惠码只能用于年付,当前选的是月付",
         "优惠码: HTTP=200 判定=不可用 返回=map 原因=这个优惠码只能用于年付,当前选的是月付"},
        {"YEARLY", "year_price", true, "年付专享:8.0 折", "优惠码: HTTP=200 判定=可用 返回=map"},
        {"YEARLY", "", true, "年付专享:8.0 折", "优惠码: HTTP=200 判定=可用 返回=map"},
        {"OFF15", "month_price", true, "八五折:8.5 折", "优惠码: HTTP=200 判定=可用 返回=map"},
        {"NOPE", "month_price", false, "优惠券无效",
         "优惠码: HTTP=400 判定=不可用 返回=null 原因=优惠券无效"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code + std::string(" ") + c.period);
        clearLog();
        auto [usable, text] = awaitTask(V2Board::checkCoupon(c.code, 1, c.period));
        EXPECT_EQ(usable, c.usable);
        EXPECT_EQ(text, QString::fromUtf8(c.text));
        // The whole log is compared, so a check may write this one line and nothing else.
        EXPECT_EQ(logLines(), QStringList{QString::fromUtf8(c.log)});
    }
    EXPECT_EQ(panel.requestsTo("/api/v1/user/coupon/check").last().form,
              (QList<QPair<QString, QString>>{{"code", "NOPE"}, {"plan_id", "1"}}))
        << "the period stays with the app";

    // Several allowed periods, one of them unknown to the app, in the panel's order.
    StandInPanel::Script limited;
    limited.status = 200;
    // quarter_price comes twice but is named once, and the order of the list is kept. A period
    // without a known name, here weekly and the chosen biweekly, appears as the raw text.
    limited.body =
        R"({"data":{"name":"L","type":1,"value":100,"limit_period":["quarter_price","weekly","quarter_price","onetime_price"]}})";
    panel.script("/api/v1/user/coupon/check", limited);
    auto [usable, text] = awaitTask(V2Board::checkCoupon("L", 1, "biweekly"));
    EXPECT_FALSE(usable);
    EXPECT_EQ(text, "这个优惠码只能用于季付、weekly、一次性,当前选的是biweekly");
}

}  // namespace
