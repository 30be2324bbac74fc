/*
 * Covers the parts of the panel client that need no network: amounts in cents read from JSON and
 * written as yuan, HTML turned into plain text, and the records built from JSON objects. Nearly
 * every test walks a table of inputs and expected outputs and labels a failure with its input.
 * Amounts have a second result besides the returned value, a line in the diagnostic log for input
 * that cannot be read. The Money fixture therefore clears that log, and the amount test reads its
 * last line back after each call.
 */
#include <gmock/gmock.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <limits>

#include "app/diag/diag_log.h"
#include "app/l10n/loc.h"
#include "app/panel/v2board_model.h"
#include "app/prefs/pref_store.h"
#include "support/scoped_prefs.h"

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to sit in the namespace of
// QString, the global one. Inside the anonymous namespace below it would not be found.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

// The JSON value as the panel's answer would carry it (so 1200.0 stays a double).
QJsonValue parsed(const char* json) {
    // The brackets make any value a complete array document, since a JSON document in Qt is built
    // around an array or an object. Element 0 is then the value itself.
    return QJsonDocument::fromJson(QByteArray("[") + json + "]").array().at(0);
}

QString lastLogLine() {
    const QString all = DiagLog::load();
    const QString last = all.section('\n', -1);
    // Cuts the bracketed prefix, so "[x] text" gives "text". An empty log, or a last line that
    // does not start with a bracket, gives a null string, which compares equal to an empty one.
    return last.startsWith('[') ? last.mid(last.indexOf(QStringLiteral("] ")) + 2) : QString();
}

class Money : public testing::Test {
  protected:
    void SetUp() override {
        DiagLog::resetForTest();
        PrefStore::instance().remove("app_diag_log");
    }
    ScopedPrefs prefs;
};

// The returned cents and the log line are checked together: an absent amount (null or blank text)
// is silent, while one that is present but unreadable must be logged.
TEST_F(Money, CentsAreReadExactlyAndEverythingElseIsLoggedAsUnreadable) {
    struct Case {
        const char* json;
        std::optional<qint64> cents;
        const char* logged;  // after "金额看不懂,当没读到(price): "; "" for no line
    };
    const qint64 max = std::numeric_limits<qint64>::max();
    const qint64 min = std::numeric_limits<qint64>::min();
    // Texts must be judged by their exact decimal value. 9007199254740993 is 2^53 + 1, which a
    // double cannot hold, yet it has to come back whole, and the same number with .5 has to be
    // refused. An exponent is fine when the result is whole: "120e-1" is 12, but "12e-1" is 1.2
    // and unreadable.
    const Case cases[] = {
        {"null", std::nullopt, ""},
        {"1200", 1200, ""},
        {"1200.0", 1200, ""},
        {"\"1200\"", 1200, ""},
        {"\" 1200 \"", 1200, ""},
        {"\"1200.0\"", 1200, ""},
        {"\"-50\"", -50, ""},
        {"\"1.5e3\"", 1500, ""},
        {"\"\"", std::nullopt, ""},
        {"\"  \"", std::nullopt, ""},
        {"12.5", std::nullopt, "12.5"},
        {"\"12.5\"", std::nullopt, "\"12.5\""},
        {"\"abc\"", std::nullopt, "\"abc\""},
        {"\"0x10\"", std::nullopt, "\"0x10\""},
        {"\"1,200\"", std::nullopt, "\"1,200\""},
        {"true", std::nullopt, "\"true\""},
        {"[1200]", std::nullopt, "\"[1200]\""},
        // The edges of the signed 64-bit range, and beyond them.
        {"9223372036854775807", max, ""},
        {"-9223372036854775808", min, ""},
        {"\"9223372036854775807\"", max, ""},
        {"9223372036854775808", std::nullopt, "9223372036854776000"},
        {"1e300", std::nullopt, "1e+300"},
        {"-1e19", std::nullopt, "-1e+19"},
        {"\"9223372036854775808\"", std::nullopt, "\"9223372036854775808\""},
        {"\"-9223372036854775809\"", std::nullopt, "\"-9223372036854775809\""},
        {"\"99999999999999999999\"", std::nullopt, "\"99999999999999999999\""},
        {"\"1e19\"", std::nullopt, "\"1e19\""},
        {"\"-9223372036854775808.000\"", min, ""},
        {"\"9223372036854775807e0\"", max, ""},
        {"\"922337203685477580.8e1\"", std::nullopt, "\"922337203685477580.8e1\""},
        {"\"9007199254740993.5\"", std::nullopt, "\"9007199254740993.5\""},
        {"\"9007199254740993.0\"", 9007199254740993, ""},
        {"\"12e-1\"", std::nullopt, "\"12e-1\""},
        {"\"120e-1\"", 12, ""},
        {"\".5e1\"", 5, ""},
        {"\"1e999999\"", std::nullopt, "\"1e999999\""},
        {"\"0e999999\"", 0, ""},
        {"\"inf\"", std::nullopt, "\"inf\""},
        {"\"NaN\"", std::nullopt, "\"NaN\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // Cleared for each case, because a silent case expects an empty last line and would
        // otherwise see the line of the case before it.
        DiagLog::resetForTest();
        PrefStore::instance().remove("app_diag_log");
        EXPECT_EQ(v2board::centsOrNull(parsed(c.json), "price"), c.cents);
        const QString expected =
            *c.logged ? QStringLiteral("金额看不懂,当没读到(price): ") + c.logged : QString();
        EXPECT_EQ(lastLogLine(), expected);
    }
    v2board::centsOrNull(parsed("12.5"));
    EXPECT_EQ(lastLogLine(), "金额看不懂,当没读到: 12.5") << "without a field name";
}

TEST(YuanText, WholeYuanWithoutDecimalsElseTwo) {
    // The decimals vanish only when the cents are a multiple of 100: 1500 gives 15, 1550 gives
    // 15.50. The smallest qint64 has no positive counterpart, so its row fails if the sign is
    // split off by plain negation.
    const std::pair<qint64, const char*> cases[] = {
        {0, "¥0"},
        {5, "¥0.05"},
        {1500, "¥15"},
        {1550, "¥15.50"},
        {1999, "¥19.99"},
        {-5, "¥-0.05"},
        {-1200, "¥-12"},
        {std::numeric_limits<qint64>::max(), "¥92233720368547758.07"},
        {std::numeric_limits<qint64>::min(), "¥-92233720368547758.08"},
    };
    for (const auto& [cents, text] : cases) EXPECT_EQ(v2board::yuanText(cents), text) << cents;
}

TEST(HtmlToPlainText, KeepsTheTextAndItsBreaks) {
    // The escaped tag row shows that entities are decoded more than once and after the tags are
    // removed, or "<tag>" would be lost. Numeric entities beyond 0x10FFFF and lone surrogates
    // (56319 is 0xDBFF) vanish, while "&#xZZ;" is no number and stays as written.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"<p>One</p><p>Two</p>", "One\nTwo"},
        {"a<br>b<BR/>c<br class=\"x\" />d", "a\nb\nc\nd"},
        {"<ul><li>fast</li><li class=\"x\">stable</li></ul>", "· fast\n· stable"},
        {"<h2>Title</h2><div>body</div><table><tr><td>x</td></tr></table>", "Title\nbody\nx"},
        {"<script type=\"text/javascript\">alert('<p>')</script>kept<STYLE>\np{}\n</style>",
         "kept"},
        {"<span style=\"color:red\">red</span> <b>bold</b>", "red bold"},
        {"a&nbsp;b &amp; c &lt;d&gt; &quot;e&quot; &#39;f&apos; g&mdash;h&hellip;",
         "a b & c <d> \"e\" 'f' g—h…"},
        {"&amp;lt;tag&amp;gt;", "<tag>"},
        {"&#65;&#x42;&#X43;", "ABC"},
        {"line&#10;break", "line\nbreak"},
        {"bell&#7;gone&#12;too", "bellgonetoo"},
        {"smile &#x1F600; &#128512;", "smile 😀 😀"},
        {"&#x110000;&#99999999999999999999;&#xZZ;", "&#xZZ;"},
        {"half &#xD800;&#56319;&#xDC00;&#xDFFF; pair", "half  pair"},
        {"a \t\n\n\n\n b  \n c", "a\n\n b\n c"},
        {"  <p> padded </p>  ", "padded"},
    };
    for (const auto& [html, text] : cases) {
        EXPECT_EQ(v2board::htmlToPlainText(QString::fromUtf8(html)), QString::fromUtf8(text))
            << html;
    }
}

TEST(PanelRecords, MissingOrOddFieldsTakeTheirDefaults) {
    const QJsonObject bare = parsed("{}").toObject();
    const Plan plan = Plan::fromJson(bare);
    EXPECT_EQ(plan.id, 0);
    EXPECT_EQ(plan.name, "套餐");
    EXPECT_TRUE(plan.prices.isEmpty());
    EXPECT_EQ(Plan::fromJson(parsed(R"({"name":""})").toObject()).name, "")
        << "only a missing name is replaced";

    // A numeric trade number becomes text and a textual plan_id a number. The plan here is no
    // object, so the name falls back to the default, and 12.5 is no whole number of cents.
    const Order order = Order::fromJson(
        parsed(R"({"trade_no":123,"plan":"x","plan_id":"7","total_amount":"12.5"})").toObject());
    EXPECT_EQ(order.tradeNo, "123");
    EXPECT_EQ(order.planName, "套餐");
    EXPECT_EQ(order.planId, 7);
    EXPECT_EQ(order.totalAmount, std::nullopt);
    EXPECT_EQ(order.status, 0);
    const Order nested =
        Order::fromJson(parsed(R"({"plan":{"id":4,"name":"年卡"},"status":"3"})").toObject());
    EXPECT_EQ(nested.planName, "年卡");
    EXPECT_EQ(nested.planId, 4) << "the plan's own id when there is no plan_id";
    EXPECT_EQ(nested.status, 3);

    const UserInfo info =
        UserInfo::fromJson(parsed(R"({"balance":"88","plan_id":null})").toObject());
    EXPECT_EQ(info.email, "");
    EXPECT_EQ(info.balance, 88);
    // A null plan_id stays distinct from plan 0: the user has no plan.
    EXPECT_EQ(info.planId, std::nullopt);

    const Notice notice = Notice::fromJson(
        parsed(R"({"id":1,"title":"  维护  ","content":"<p>今晚&amp;明早</p>"})").toObject());
    EXPECT_EQ(notice.title, "维护");
    EXPECT_EQ(notice.content, "今晚&明早");
}

TEST(PanelRecords, ResetMethodAndStatusNames) {
    const std::pair<const char*, PlanReset> resets[] = {
        {"null", PlanReset::monthly}, {"0", PlanReset::monthly},  {"1", PlanReset::monthly},
        {"2", PlanReset::never},      {"3", PlanReset::yearly},   {"4", PlanReset::yearly},
        {"5", PlanReset::unknown},    {"-1", PlanReset::unknown},
    };
    for (const auto& [method, reset] : resets) {
        // The method is pasted in as raw JSON, so "null" arrives as a real null and not as a text.
        const QString json = QStringLiteral("{\"reset_traffic_method\":%1}").arg(method);
        EXPECT_EQ(Plan::fromJson(QJsonDocument::fromJson(json.toUtf8()).object()).reset(), reset)
            << method;
    }
    auto en = app_localizations::lookupAppLoc(*loc::localeFromTag("en"));
    const char* names[] = {"Unpaid", "Activating", "Canceled", "Completed", "Unknown status"};
    // Runs one past the last known status, 3, so that the fallback name is checked too.
    for (qint64 status = 0; status <= 4; ++status) {
        Order order;
        order.status = status;
        EXPECT_EQ(order.statusText(*en), names[status]);
    }
}

}  // namespace
