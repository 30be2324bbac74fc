#include "tests/app/panel/panel_fixture.h"

#include <QJsonDocument>

#include "app/panel/account_api.h"
#include "support/event_wait.h"

namespace {

using namespace panel_test;

QJsonObject objectOf(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

TEST(AuthErrorText, FieldErrorsThenTheMessageAndARefusalIsNeverASuccess) {
    // A null second member means success. An empty list or the number 2 is refused only when a
    // message comes with it, while null, false, 0 and an empty string are refused either way and
    // get the general text if no message is usable. Field errors win even over "data":true.
    const std::pair<const char*, const char*> cases[] = {
        // Field errors come first, in the order the panel listed them.
        {R"({"message":"The given data was invalid.","errors":{"email":["邮箱已被使用","x"]}})",
         "邮箱已被使用"},
        {R"({"errors":{"password":["密码太短"],"email":["邮箱格式不正确"]}})", "密码太短"},
        {R"({"errors":{"email":[],"password":"至少 8 位"},"data":true})", "至少 8 位"},
        {R"({"errors":["not a map"],"message":"出错了"})", "出错了"},
        // Answers that carry data.
        {R"({"data":true})", nullptr},
        {R"({"data":1})", nullptr},
        {R"({"data":{}})", nullptr},
        {R"({"data":"ok","message":"提示"})", nullptr},
        {R"({"data":[]})", nullptr},
        {R"({"data":[],"message":"列表也会出错"})", "列表也会出错"},
        {R"({"data":2})", nullptr},
        {R"({"data":2,"message":"次数用完"})", "次数用完"},
        // Answers without data, and refusals.
        {R"({"message":" 邮箱验证码有误 "})", "邮箱验证码有误"},
        {R"({})", "操作失败,请稍后重试"},
        {R"({"data":null,"message":"  "})", "操作失败,请稍后重试"},
        {R"({"data":false,"message":"请求过于频繁"})", "请求过于频繁"},
        {R"({"data":false})", "操作失败,请稍后重试"},
        {R"({"data":0})", "操作失败,请稍后重试"},
        {R"({"data":""})", "操作失败,请稍后重试"},
    };
    for (const auto& [body, error] : cases) {
        // The field order is taken from the raw body because QJsonObject keeps its keys sorted. In
        // the second case "email" sorts before "password", yet the password text is expected since
        // the panel listed it first.
        const auto text = Auth::errorText(objectOf(body), Auth::errorFieldOrder(body));
        EXPECT_EQ(text.value_or("(success)"), error ? QString::fromUtf8(error) : "(success)")
            << body;
    }
}

TEST(GuestConfigRules, TruthyIsStrictAndTheWhitelistMatchesWholeDomains) {
    const std::pair<const char*, bool> truthy[] = {
        {"true", true},     {"1", true},         {"1.0", true}, {"\"1\"", true},
        {"\"true\"", true}, {"false", false},    {"0", false},  {"\"0\"", false},
        {"\"yes\"", false}, {"\"TRUE\"", false}, {"2", false},  {"null", false},
        {"[1]", false},     {"\"\"", false},
    };
    for (const auto& [json, on] : truthy) {
        // Wrapped in an array because a QJsonDocument holds an array or an object at its top, not
        // a bare value.
        const QJsonValue value =
            QJsonDocument::fromJson(QByteArray("[") + json + "]").array().at(0);
        EXPECT_EQ(GuestConfig::truthy(value), on) << json;
    }
    // Undefined is what a lookup of a missing key gives, so an absent switch reads as off.
    EXPECT_FALSE(GuestConfig::truthy(QJsonValue(QJsonValue::Undefined)));

    // Whitelist entries are trimmed and lower-cased, and blank ones dropped: " Example.COM "
    // becomes "example.com" and "" disappears. The switch with "yes" stays off, since truthy takes
    // only true, 1 and their exact texts.
    const GuestConfig config = GuestConfig::fromJson(objectOf(
        R"({"is_email_verify":"1","is_invite_force":"yes","email_whitelist_suffix":[" Example.COM ","","qq.com"],"app_description":"  hi  "})"));
    EXPECT_TRUE(config.isEmailVerify);
    EXPECT_FALSE(config.isInviteForce);
    EXPECT_EQ(config.emailWhitelistSuffix, (QStringList{"example.com", "qq.com"}));
    EXPECT_EQ(config.appDescription, "hi");
    const std::pair<const char*, bool> emails[] = {
        {"a@example.com", true},
        {"A@EXAMPLE.com", true},
        {"a@b@qq.com", true},
        {"a@mail.example.com", false},
        {"a@example.com.cn", false},
        {"example.com", false},
        {"a@", false},
        {"", false},
    };
    for (const auto& [email, allowed] : emails) {
        EXPECT_EQ(config.allowsEmail(email), allowed) << email;
    }
    // A plain string leaves the whitelist empty, and an empty whitelist lets any text through,
    // even one that is no address.
    const GuestConfig open =
        GuestConfig::fromJson(objectOf(R"({"email_whitelist_suffix":"qq.com"})"));
    EXPECT_TRUE(open.emailWhitelistSuffix.isEmpty()) << "only a list is a whitelist";
    EXPECT_TRUE(open.allowsEmail("no at sign"));
    EXPECT_TRUE(open.allowsEmail(""));
}

using AccountTest = PanelTest;

TEST_F(AccountTest, FormsLeaveOutEmptyFieldsAndEncodeTheRest) {
    const AuthResult r = awaitTask(Auth::registerAccount("a+b@example.org", "p&ss w=rd 1", "", ""));
    EXPECT_EQ(r.token, "auth-reg-2");
    const auto sent = panel.requestsTo("/api/v1/passport/auth/register").last();
    EXPECT_EQ(sent.form, (QList<QPair<QString, QString>>{{"email", "a+b@example.org"},
                                                         {"password", "p&ss w=rd 1"}}))
        << "no empty code or invitation goes out";
    // The raw body shows the encoding itself: a space travels as "+", so a literal plus has to go
    // out as %2B or it would come back as a space.
    EXPECT_EQ(panel.mirror(0).requests().last().body,
              "email=a%2Bb%40example.org&password=p%26ss+w%3Drd+1");
    // The fixture's SetUp has saved a login, so a token was there to be sent.
    EXPECT_TRUE(sent.authorization.isEmpty()) << "the passport endpoints carry no token";

    awaitTask(Auth::registerAccount("c@example.org", "password1", "246810", "INV 1"));
    EXPECT_EQ(panel.requestsTo("/api/v1/passport/auth/register").last().formValue("invite_code"),
              "INV 1");
}

TEST_F(AccountTest, ASignUpTakesItsTokenFromAuthDataElseToken) {
    // "auth_data" wins over "token", and an empty string counts as no token. A reply without a
    // usable token is still a successful sign-up, so ok() holds in every row.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"data":{"auth_data":"A","token":"T"}})", "ok token=A"},
        {R"({"data":{"token":"T"}})", "ok token=T"},
        {R"({"data":{"auth_data":"","token":""}})", "ok"},
        {R"({"data":true})", "ok"},
        {R"({"data":"T"})", "ok"},
    };
    for (const auto& [body, shown] : cases) {
        StandInPanel::Script answer;
        answer.status = 200;
        answer.body = body;
        panel.script("/api/v1/passport/auth/register", answer);
        const AuthResult r = awaitTask(Auth::registerAccount("x@example.org", "password1", "", ""));
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(r.token ? "ok token=" + *r.token : QString("ok"), shown) << body;
    }
}

TEST_F(AccountTest, AGuestConfigurationWaitsTwelveSecondsAndAFailureKeepsTheLastOne) {
    // The last configuration outlives a single test, so it is cleared to make sure that the one
    // found later came from this fetch.
    GuestConfig::last().reset();
    panel.setGuestConfig(objectOf(R"({"is_email_verify":1,"email_whitelist_suffix":["qq.com"]})"));
    ASSERT_TRUE(awaitTask(GuestConfig::fetch()).has_value());
    ASSERT_TRUE(GuestConfig::last().has_value());

    StandInPanel::Script hang;
    hang.hang = true;
    panel.script("/api/v1/guest/comm/config", hang);
    // The outer optional tells whether the task has ended, the inner one whether it brought a
    // configuration.
    std::optional<std::optional<GuestConfig>> out;
    keep(GuestConfig::fetch(), &out);
    // The count is 2 because the successful fetch above was the first. The clock moves only after
    // the request has arrived.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return panel.requestCount("/api/v1/guest/comm/config") == 2; }, kEventWaitMs));
    clock.advance(GuestConfig::kFetchCapMs - 1);
    // Gives the event loop real time to end the task too early, if it were going to.
    QTest::qWait(20);
    EXPECT_FALSE(out.has_value());
    clock.advance(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, kEventWaitMs));
    EXPECT_FALSE(out->has_value());
    ASSERT_TRUE(GuestConfig::last().has_value());
    EXPECT_TRUE(GuestConfig::last()->isEmailVerify);
    EXPECT_EQ(GuestConfig::last()->emailWhitelistSuffix, QStringList{"qq.com"});
    clock.advance(2 * net_client::kAttemptCapMs);  // the abandoned request runs out
}

// A code request that reached a silent mirror is not sent to the other one: a second code would
// void the first, and the account's mailbox would get both.
TEST_F(AccountTest, AnAccountRequestWithoutAnswerIsNotSentToAnotherMirror) {
    StandInPanel mirrors(2);
    StandInPanel::Fault silent;
    silent.hang = true;
    // Only mirror 0 is silent. Mirror 1 would answer, so a switch to it would show as a second
    // request.
    mirrors.setFault(0, silent);
    restartGateway();
    // Has to follow restartGateway(), which points the gateway at the fixture's own panel.
    AirportGateway::instance().setBases(mirrors.baseUrls());
    std::optional<AuthResult> out;
    keep(Auth::sendEmailCode("user@example.org"), &out);
    const int64_t started = clock.monotonicMs();
    // Small steps of 100 ms fake time, each after a real turn of the event loop, let timers fire
    // in order. The clock stops once the result is in, so the elapsed time measured below is that
    // of the result.
    while (!out && clock.monotonicMs() - started < Auth::kPostCapMs) {
        QTest::qWait(2);
        if (!out) clock.advance(100);
    }
    ASSERT_TRUE(out.has_value());
    // The request went out but its outcome is unknown, which is reported as unconfirmed and not as
    // an error.
    EXPECT_TRUE(out->unconfirmed);
    EXPECT_FALSE(out->error.has_value());
    EXPECT_LT(clock.monotonicMs() - started, Auth::kPostCapMs);
    const auto sent = mirrors.requestsTo("/api/v1/passport/comm/sendEmailVerify");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().mirror, 0);
    clock.advance(30000);  // the start-up probe runs out
}

}  // namespace
