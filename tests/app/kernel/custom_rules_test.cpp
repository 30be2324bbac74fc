#include "app/kernel/custom_rules.h"

#include <QJsonDocument>

#include <gmock/gmock.h>

#include <ostream>

// Readable failure output.
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

void PrintTo(RuleInputError error, std::ostream* os) {
    static const char* const names[] = {"empty",     "tooLong",    "notAscii", "looksLikeIp",
                                        "badDomain", "badKeyword", "badIp",    "badPrefix"};
    *os << names[static_cast<int>(error)];
}

void PrintTo(const QJsonArray& array, std::ostream* os) {
    *os << QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString();
}

void PrintTo(const CustomRule& rule, std::ostream* os) {
    *os << '{' << ruleKindName(rule.kind).toStdString() << ' ' << rule.value.toStdString() << ' '
        << ruleActionName(rule.action).toStdString() << '}';
}

namespace {

using testing::ElementsAre;
using K = RuleKind;
using A = RuleAction;
using E = RuleInputError;

CustomRule rule(K kind, const QString& value, A action = A::proxy) {
    return CustomRule{kind, value, action};
}

QString lanGuard() {
    return QStringLiteral(
        "(NOT,((OR,((IP-CIDR,10.0.0.0/8,no-resolve),(IP-CIDR,172.16.0.0/12,no-resolve),"
        "(IP-CIDR,192.168.0.0/16,no-resolve),(IP-CIDR,127.0.0.0/8,no-resolve),"
        "(IP-CIDR,169.254.0.0/16,no-resolve),(IP-CIDR,224.0.0.0/4,no-resolve),"
        "(IP-CIDR,0.0.0.0/32,no-resolve),(IP-CIDR6,fc00::/7,no-resolve),"
        "(IP-CIDR6,::1/128,no-resolve),(IP-CIDR6,fe80::/10,no-resolve),"
        "(IP-CIDR6,ff00::/8,no-resolve),(IP-CIDR6,::/128,no-resolve)))))");
}

// ---- normalize ---------------------------------------------------------------------------------

struct Accepted {
    K kind;
    QString input;
    QString value;
};

TEST(CustomRulesNormalize, CleansAcceptedInput) {
    const Accepted cases[] = {
        // Website: pasted addresses lose everything but the host.
        {K::domain, "HTTPS://Mail.Example.COM:8443/inbox?x=1", "mail.example.com"},
        {K::domain, "http://user:secret@Example.com/x", "example.com"},
        {K::domain, "me@example.com", "example.com"},
        {K::domain, "git+ssh://example.com", "example.com"},
        {K::domain, "example.com#top", "example.com"},
        {K::domain, "  example.com\t", "example.com"},
        {K::domain, "*.example.com", "example.com"},
        {K::domain, "+.example.com", "example.com"},
        {K::domain, "*.+.*.example.com", "example.com"},
        {K::domain, "..example.com.", "example.com"},
        {K::domain, "my_host.xn--fiqs8s", "my_host.xn--fiqs8s"},
        {K::domain, "a-b.example.com:0", "a-b.example.com"},
        // Keyword.
        {K::keyword, " Google ", "google"},
        {K::keyword, "ab", "ab"},
        {K::keyword, "a.b_c-d", "a.b_c-d"},
        {K::keyword, QString(63, u'k'), QString(63, u'k')},
        // Range: host bits cleared, standard text form.
        {K::ipCidr, "1.2.3.4", "1.2.3.4/32"},
        {K::ipCidr, "1.2.3.4/24", "1.2.3.0/24"},
        {K::ipCidr, " 1.2.3.5 / 31 ", "1.2.3.4/31"},
        {K::ipCidr, "255.255.255.255/1", "128.0.0.0/1"},
        {K::ipCidr, "0.0.0.0/32", "0.0.0.0/32"},
        {K::ipCidr, "10.0.0.1/+8", "10.0.0.0/8"},
        {K::ipCidr, "10.0.0.1/0x10", "10.0.0.0/16"},
        {K::ipCidr, "10.0.0.1/010", "10.0.0.0/10"},  // decimal, not octal
        {K::ipCidr, "::ffff:10.0.0.1/104", "10.0.0.0/8"},
        {K::ipCidr, "::ffff:a00:1", "10.0.0.1/32"},
        {K::ipCidr, "[2001:DB8::1]/32", "2001:db8::/32"},
        {K::ipCidr, "fe80::1/10", "fe80::/10"},
        {K::ipCidr, "2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1/128"},
        {K::ipCidr, "2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1/128"},
        {K::ipCidr, "1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0/128"},
        {K::ipCidr, "0:0:0:0:0:0:0:1", "::1/128"},
        {K::ipCidr, "1::", "1::/128"},
        {K::ipCidr, "::", "::/128"},
        {K::ipCidr, "::1.2.3.4", "::102:304/128"},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        const NormalizeResult result = CustomRules::normalize(c.kind, c.input);
        EXPECT_TRUE(result.ok());
        EXPECT_EQ(result.value(), c.value);
        EXPECT_EQ(result.error(), std::nullopt);
    }
}

struct Refused {
    K kind;
    QString input;
    E error;
};

TEST(CustomRulesNormalize, RefusesWithTheReason) {
    const Refused cases[] = {
        {K::domain, "", E::empty},
        {K::domain, " \t ", E::empty},
        {K::domain, "https://", E::empty},
        {K::domain, "*.", E::empty},
        {K::domain, "...", E::empty},
        {K::domain, QString(250, u'a') + ".com", E::tooLong},
        {K::domain, "例子.com", E::notAscii},
        {K::domain, "bücher.de", E::notAscii},
        {K::domain, "1.2.3.4", E::looksLikeIp},
        {K::domain, "1.2.3.4:80", E::looksLikeIp},
        {K::domain, "[::1]", E::looksLikeIp},
        {K::domain, "http://[2001:db8::1]/", E::looksLikeIp},
        {K::domain, "123.456", E::looksLikeIp},
        {K::domain, "01.2.3.4", E::looksLikeIp},
        {K::domain, "example.123", E::looksLikeIp},
        {K::domain, "localhost", E::badDomain},
        {K::domain, "-bad.com", E::badDomain},
        {K::domain, "bad-.com", E::badDomain},
        {K::domain, "a..b.com", E::badDomain},
        {K::domain, QString(64, u'a') + ".com", E::badDomain},
        {K::domain, "exa mple.com", E::badDomain},
        {K::domain, "a\n.com", E::badDomain},  // a line end is not the end of the text
        {K::domain, QString("exa") + QChar(0) + "mple.com", E::badDomain},
        {K::domain, "example.com:123456", E::badDomain},
        {K::domain, "fe80::1%3", E::badDomain},
        {K::keyword, "", E::empty},
        {K::keyword, QString(64, u'k'), E::tooLong},
        {K::keyword, "谷歌", E::notAscii},
        {K::keyword, "a", E::badKeyword},
        {K::keyword, "goo gle", E::badKeyword},
        {K::keyword, "goo\ngle", E::badKeyword},
        {K::keyword, "a,b", E::badKeyword},
        {K::keyword, "ab)", E::badKeyword},
        {K::ipCidr, "", E::empty},
        {K::ipCidr, "1.2.3.4/0", E::badPrefix},
        {K::ipCidr, "1.2.3.4/33", E::badPrefix},
        {K::ipCidr, "1.2.3.4/-24", E::badPrefix},
        {K::ipCidr, "1.2.3.4/", E::badPrefix},
        {K::ipCidr, "1.2.3.4/x", E::badPrefix},
        {K::ipCidr, "1.2.3.4/0x", E::badPrefix},
        {K::ipCidr, "1.2.3.4/24/8", E::badPrefix},
        {K::ipCidr, "1.2.3.4/99999999999999999999", E::badPrefix},
        {K::ipCidr, "1.2.3.4/-9223372036854775808", E::badPrefix},
        {K::ipCidr, "nonsense/x", E::badPrefix},  // the prefix is judged first
        {K::ipCidr, "nonsense/24", E::badIp},
        {K::ipCidr, "::1/129", E::badPrefix},
        {K::ipCidr, "::ffff:10.0.0.1/64", E::badPrefix},
        {K::ipCidr, "::ffff:10.0.0.1/96", E::badPrefix},
        {K::ipCidr, "::ffff:10.0.0.1/129", E::badPrefix},
        {K::ipCidr, "fe80::1%3", E::badIp},
        {K::ipCidr, "fe80::1%eth0/64", E::badIp},
        {K::ipCidr, "example.com", E::badIp},
        {K::ipCidr, "[1.2.3.4", E::badIp},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        const NormalizeResult result = CustomRules::normalize(c.kind, c.input);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(result.value(), std::nullopt);
    }
}

// Only the standard literal forms are addresses; the lenient forms the C library and Qt accept
// are not.
TEST(CustomRulesNormalize, AcceptsOnlyStandardAddressLiterals) {
    const QString notLiterals[] = {
        "1.2.3",
        "1.2.3.4.5",
        "01.2.3.4",
        "0x7f.0.0.1",
        "256.0.0.1",
        "1.2.3.1234",
        "1.2. 3.4",
        "1.2.3.4.",
        "１.2.3.4",
        "2130706433",
        "1::2::3",
        ":::",
        "1:2:3:4:5:6:7:8:9",
        "1:2:3:4:5:6:7",
        "12345::",
        "1.2.3.4::",
        ":1::",
        "::1:",
        "::g",
        "::ffff:01.2.3.4",
        "::1.2.3",
        "1.2.3.4:5:6:7:8",
        "[[::1]]",
    };
    for (const QString& text : notLiterals) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(CustomRules::normalize(K::ipCidr, text).error(), E::badIp);
    }
}

TEST(CustomRulesNormalize, SurvivesHostileInput) {
    const QString huge(1'000'000, u'a');
    EXPECT_EQ(CustomRules::normalize(K::domain, huge).error(), E::tooLong);
    EXPECT_EQ(CustomRules::normalize(K::keyword, huge).error(), E::tooLong);
    EXPECT_EQ(CustomRules::normalize(K::ipCidr, huge).error(), E::badIp);
    EXPECT_EQ(CustomRules::normalize(K::ipCidr, "1.2.3.4/" + QString(1'000'000, u'9')).error(),
              E::badPrefix);
    EXPECT_EQ(
        CustomRules::normalize(K::domain, QString("*.").repeated(500'000) + "example.com").value(),
        "example.com");
}

// ---- sanitize, fingerprint, ordered ------------------------------------------------------------

TEST(CustomRulesSanitize, KeepsTheFirstValidRuleOfEachKindAndValue) {
    const QList<CustomRule> input = {
        rule(K::domain, "example.com", A::direct),
        rule(K::domain, "EXAMPLE.com", A::proxy),   // same rule, later: dropped
        rule(K::keyword, "example.com", A::proxy),  // other kind: kept
        rule(K::domain, "localhost", A::direct),    // invalid: dropped
        rule(K::ipCidr, "10.1.2.3/8", A::reject),
        rule(K::ipCidr, "10.0.0.0/8", A::direct),
    };
    EXPECT_THAT(CustomRules::sanitize(input),
                ElementsAre(rule(K::domain, "example.com", A::direct),
                            rule(K::keyword, "example.com", A::proxy),
                            rule(K::ipCidr, "10.0.0.0/8", A::reject)));
}

TEST(CustomRulesSanitize, StopsAtThreeHundredKeptRules) {
    QList<CustomRule> input = {rule(K::domain, "bad")};
    for (int i = 0; i < 400; ++i)
        input << rule(K::domain, QStringLiteral("host%1.example.com").arg(i));
    const QList<CustomRule> kept = CustomRules::sanitize(input);
    ASSERT_EQ(kept.size(), 300);
    EXPECT_EQ(kept.front().value, "host0.example.com");
    EXPECT_EQ(kept.back().value, "host299.example.com");
}

TEST(CustomRulesFingerprint, DescribesTheCleanedRulesWhateverTheirOrder) {
    const QList<CustomRule> rules = {rule(K::ipCidr, "10.9.9.9/8", A::proxy),
                                     rule(K::domain, "Example.com", A::direct),
                                     rule(K::keyword, "x", A::direct)};
    EXPECT_EQ(CustomRules::fingerprint(rules),
              "domain|example.com|direct\nipCidr|10.0.0.0/8|proxy");
    EXPECT_EQ(CustomRules::fingerprint({rules[2], rules[1], rules[0]}),
              CustomRules::fingerprint(rules));
    EXPECT_NE(CustomRules::fingerprint({rule(K::domain, "example.com", A::proxy)}),
              CustomRules::fingerprint({rule(K::domain, "example.com", A::direct)}));
    EXPECT_EQ(CustomRules::fingerprint({}), "");
}

TEST(CustomRulesOrdered, PutsTheMostSpecificRuleOfEachKindFirst) {
    const QList<CustomRule> input = {
        rule(K::ipCidr, "10.0.0.0/8"),       rule(K::keyword, "ab"),
        rule(K::ipCidr, "2001:db8::/32"),    rule(K::domain, "example.com"),
        rule(K::ipCidr, "10.1.0.0/16"),      rule(K::domain, "b.example.com"),
        rule(K::domain, "mail.example.com"), rule(K::keyword, "abc"),
        rule(K::domain, "a.example.com"),
    };
    EXPECT_THAT(CustomRules::ordered(input),
                ElementsAre(rule(K::domain, "mail.example.com"), rule(K::domain, "a.example.com"),
                            rule(K::domain, "b.example.com"), rule(K::domain, "example.com"),
                            rule(K::keyword, "abc"), rule(K::keyword, "ab"),
                            rule(K::ipCidr, "2001:db8::/32"), rule(K::ipCidr, "10.1.0.0/16"),
                            rule(K::ipCidr, "10.0.0.0/8")));
}

// ---- core rule lines and DNS rules -------------------------------------------------------------

TEST(CustomRulesRuleLines, WebsiteProxyRuleBlocksQuicFirst) {
    EXPECT_THAT(CustomRules::ruleLines({rule(K::domain, "example.com", A::proxy)}),
                ElementsAre("AND,((DOMAIN-SUFFIX,example.com),(PROTOCOL,quic)),REJECT",
                            "DOMAIN-SUFFIX,example.com,proxy"));
}

TEST(CustomRulesRuleLines, KeywordRuleIsGuardedAgainstAddressesAndLan) {
    const QString guards =
        ",(NOT,((OR,((DOMAIN-REGEX,^[0-9.]+$),(DOMAIN-REGEX,:))))),"  // bare addresses
        + lanGuard();
    EXPECT_THAT(CustomRules::ruleLines({rule(K::keyword, "google", A::proxy)}),
                ElementsAre("AND,((DOMAIN-KEYWORD,google)" + guards + ",(PROTOCOL,quic)),REJECT",
                            "AND,((DOMAIN-KEYWORD,google)" + guards + "),proxy"));
    EXPECT_THAT(CustomRules::ruleLines({rule(K::keyword, "google", A::reject)}),
                ElementsAre("AND,((DOMAIN-KEYWORD,google)" + guards + "),REJECT"));
}

TEST(CustomRulesRuleLines, RangesAreNotResolvedAndFollowTheOrder) {
    const QList<CustomRule> rules = {
        rule(K::ipCidr, "10.0.0.0/8", A::direct), rule(K::ipCidr, "2001:db8::/32", A::reject),
        rule(K::ipCidr, "fc00::/7", A::proxy), rule(K::domain, "printer.lan", A::direct)};
    EXPECT_THAT(
        CustomRules::ruleLines(rules),
        ElementsAre("DOMAIN-SUFFIX,printer.lan,DIRECT", "IP-CIDR6,2001:db8::/32,REJECT,no-resolve",
                    "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve",
                    "AND,((IP-CIDR6,fc00::/7,no-resolve),(PROTOCOL,quic)),REJECT",
                    "IP-CIDR6,fc00::/7,proxy,no-resolve"));
    EXPECT_TRUE(CustomRules::ruleLines({}).isEmpty());
}

TEST(CustomRulesDns, SendsDirectNamesToTheDomesticResolver) {
    const QList<CustomRule> rules = {
        rule(K::domain, "example.com", A::direct),  rule(K::domain, "printer.lan", A::direct),
        rule(K::domain, "home.arpa", A::direct),    rule(K::domain, "nothome.arpa", A::direct),
        rule(K::domain, "nas.internal", A::direct), rule(K::domain, "proxied.com", A::proxy),
        rule(K::keyword, "bank", A::direct),        rule(K::keyword, "ads", A::reject),
        rule(K::ipCidr, "10.0.0.0/8", A::direct),   rule(K::domain, "www.example.com", A::direct),
    };
    const QJsonArray expected = QJsonDocument::fromJson(R"([
        {"domain_suffix": ["www.example.com", "nothome.arpa", "example.com"], "server": "cn"},
        {"domain_keyword": ["bank"], "server": "cn"}
    ])")
                                    .array();
    EXPECT_EQ(CustomRules::directDnsRules(rules), expected);

    EXPECT_TRUE(CustomRules::directDnsRules({rule(K::domain, "proxied.com", A::proxy),
                                             rule(K::domain, "box.local", A::direct)})
                    .isEmpty());
    EXPECT_EQ(CustomRules::directDnsRules({rule(K::keyword, "bank", A::direct)}).size(), 1);
}

// ---- stored form -------------------------------------------------------------------------------

TEST(CustomRulesStoredForm, EncodesCompactlyWithKeysInOrder) {
    EXPECT_EQ(CustomRules::encode({}), "[]");
    EXPECT_EQ(CustomRules::encode({rule(K::domain, "example.com", A::proxy),
                                   rule(K::ipCidr, "::1/128", A::reject)}),
              R"([{"k":"domain","v":"example.com","a":"proxy"},)"
              R"({"k":"ipCidr","v":"::1/128","a":"reject"}])");
    // Not cleaned, so the value is escaped as it stands.
    EXPECT_EQ(
        CustomRules::encode({rule(K::keyword, QString("a\"b\\c") + QChar(1) + "例", A::direct)}),
        QString(R"([{"k":"keyword","v":"a\"b\\c\u0001例","a":"direct"}])"));
}

TEST(CustomRulesStoredForm, AnUnpairedSurrogateDoesNotTurnIntoARule) {
    const QString value = "example.com" + QString(QChar(0xDE00)) + "/x";
    const QString stored = CustomRules::encode({rule(K::domain, value)});
    EXPECT_EQ(stored, "[{\"k\":\"domain\",\"v\":\"example.com\uFFFD/x\",\"a\":\"proxy\"}]");
    EXPECT_TRUE(CustomRules::decode(stored).isEmpty());
}

TEST(CustomRulesStoredForm, RoundTripsACleanList) {
    const QList<CustomRule> rules = {rule(K::domain, "example.com", A::proxy),
                                     rule(K::keyword, "bank", A::direct),
                                     rule(K::ipCidr, "2001:db8::/32", A::reject)};
    EXPECT_EQ(CustomRules::decode(CustomRules::encode(rules)), rules);
    for (const CustomRule& r : rules) EXPECT_EQ(CustomRule::fromJson(r.toJson()), r);
}

TEST(CustomRulesStoredForm, DecodesDamagedTextToWhatIsUsable) {
    for (const QString& text : {QString(), QString("{}"), QString("not json"), QString("42"),
                                QString(R"([{"k":"domain","v":"example.com")"),
                                QString("[").repeated(100'000) + QString("]").repeated(100'000)}) {
        SCOPED_TRACE(text.left(40).toStdString());
        EXPECT_TRUE(CustomRules::decode(text).isEmpty());
    }

    const QString stored = R"([
        {"k": "Domain", "v": "wrong-case.com", "a": "proxy"},
        {"k": "domain", "v": "no-action.com"},
        {"k": "domain", "v": 7, "a": "proxy"},
        {"k": 0, "v": "numeric-kind.com", "a": "proxy"},
        null, "domain", [],
        {"k": "domain", "v": "EXAMPLE.com", "a": "direct", "extra": true},
        {"k": "domain", "v": "example.com", "a": "proxy"},
        {"k": "domain", "v": "localhost", "a": "proxy"},
        {"k": "ipCidr", "v": "10.1.2.3/8", "a": "reject"}
    ])";
    EXPECT_THAT(CustomRules::decode(stored), ElementsAre(rule(K::domain, "example.com", A::direct),
                                                         rule(K::ipCidr, "10.0.0.0/8", A::reject)));
}

}  // namespace
