#include "app/kernel/kernel_config.h"

#include <QByteArray>
#include <QFile>
#include <QSet>

#include <gmock/gmock.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

// Readable failure output.
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using Json = KernelConfig::Json;

// ---------------------------------------------------------------------------------------------
// Helpers

// "vmess://" and the Base64 of a JSON text; urlSafe drops the padding and uses "-" and "_".
QString vmessLink(const std::string& json, bool urlSafe = false) {
    const QByteArray bytes = QByteArray::fromStdString(json);
    const QByteArray encoded =
        urlSafe ? bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                : bytes.toBase64();
    return QStringLiteral("vmess://") + QString::fromLatin1(encoded);
}

QString b64(const std::string& text, bool urlSafe = false) {
    const QByteArray bytes = QByteArray::fromStdString(text);
    return QString::fromLatin1(
        urlSafe ? bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                : bytes.toBase64());
}

std::string compact(const QString& link, const QString& tag = QStringLiteral("T")) {
    const KernelResult<Json> result = KernelConfig::outboundFor(link, tag);
    if (!result.ok()) return "ERROR: " + result.error.toStdString();
    return result.value->dump();
}

QString errorOf(const QString& link) {
    const KernelResult<Json> result = KernelConfig::outboundFor(link, QStringLiteral("T"));
    return result.ok() ? QStringLiteral("<no error>") : result.error;
}

QString goldenPath(const QString& name) {
    return QStringLiteral(HALVENOR_GOLDEN_DIR "/") + name;
}

// The document must equal the golden file byte for byte. HALVENOR_UPDATE_GOLDEN=1 rewrites the
// files instead; a rewritten file has to be reviewed by hand before it is kept.
void expectGolden(const KernelResult<QString>& built, const QString& name) {
    ASSERT_TRUE(built.ok()) << built.error.toStdString();
    const QByteArray actual = built.value->toUtf8();
    QFile file(goldenPath(name));
    if (qEnvironmentVariableIsSet("HALVENOR_UPDATE_GOLDEN")) {
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(actual);
        return;
    }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "missing golden file " << name.toStdString();
    const QByteArray expected = file.readAll();
    EXPECT_EQ(actual.toStdString(), expected.toStdString()) << "golden file " << name.toStdString();
}

// The lines of the golden documents: a name with non-ASCII characters, a repeated name and every
// scheme once.
QList<ProxyNode> sampleNodes() {
    return {
        {QStringLiteral("香港 01"),
         QStringLiteral("vless://0b6f1a52-4b5e-4c6d-9a37-1f2e3d4c5b6a@hk1.example.com:443"
                        "?security=reality&sni=www.microsoft.com&fp=chrome&pbk=PUBKEYhk1"
                        "&sid=6ba85179&flow=xtls-rprx-vision&type=tcp#%E9%A6%99%E6%B8%AF%2001")},
        {QStringLiteral("日本"),
         QStringLiteral("trojan://tr0jan-pass@jp.example.com:8443?sni=jp.example.net#JP")},
        {QStringLiteral("日本"), QStringLiteral("ss://") + b64("aes-256-gcm:ss-pass", true) +
                                     QStringLiteral("@[2001:db8::7]:8388#JP2")},
        {QStringLiteral(" US West "),
         vmessLink(R"({"v":"2","ps":"US","add":"us.example.com","port":"443",)"
                   R"("id":"9a3c2b1d-1111-2222-3333-444455556666","aid":"0","scy":"auto",)"
                   R"("net":"ws","host":"cdn.example.com","path":"/ray","tls":"tls"})")},
        {QStringLiteral("SG"), QStringLiteral("anytls://any-pass@sg.example.com:443#SG")},
    };
}

QList<ProxyNode> twoNodes() {
    return {
        {QStringLiteral("香港 01"), QStringLiteral("trojan://tr0jan-pass@hk.example.com:443#HK")},
        {QStringLiteral("SG"), QStringLiteral("anytls://any-pass@sg.example.com:443#SG")},
    };
}

QList<CustomRule> sampleRules() {
    return {
        {RuleKind::domain, QStringLiteral("Example.COM"), RuleAction::direct},
        {RuleKind::keyword, QStringLiteral("Google"), RuleAction::proxy},
        {RuleKind::ipCidr, QStringLiteral("10.1.2.3/16"), RuleAction::reject},
        {RuleKind::domain, QStringLiteral("printer.lan"), RuleAction::direct},
        {RuleKind::keyword, QStringLiteral("bank"), RuleAction::direct},
        {RuleKind::domain, QStringLiteral("example.com"), RuleAction::proxy},  // a repeat: dropped
        {RuleKind::domain, QStringLiteral("not a domain"), RuleAction::direct},  // invalid: dropped
    };
}

Json parsed(const KernelResult<QString>& built) {
    return Json::parse(built.value->toStdString());
}

// ---------------------------------------------------------------------------------------------
// Golden documents

TEST(KernelConfigGolden, GlobalIgnoresCustomRulesButKeepsGeoDir) {
    KernelBuildOptions options;
    options.customRules = sampleRules();
    expectGolden(KernelConfig::buildMulti(sampleNodes(), 1, 0, QStringLiteral("/opt/halvenor/geo"),
                                          QStringLiteral("Global"), options),
                 QStringLiteral("global.json"));
}

TEST(KernelConfigGolden, RuleWithGeoFolder) {
    KernelBuildOptions options;
    options.customRules = sampleRules();
    expectGolden(KernelConfig::buildMulti(twoNodes(), 0, 0, QStringLiteral("C:/Halvenor/geo"),
                                          QStringLiteral("Rule"), options),
                 QStringLiteral("rule_geo.json"));
}

TEST(KernelConfigGolden, RuleWithoutGeoFolder) {
    KernelBuildOptions options;
    options.customRules = sampleRules();
    expectGolden(
        KernelConfig::buildMulti(twoNodes(), 1, 0, QString(), QStringLiteral("Rule"), options),
        QStringLiteral("rule_no_geo.json"));
}

TEST(KernelConfigGolden, ControlPortWithSecret) {
    KernelBuildOptions options;
    options.ctlPort = 53682;
    options.ctlSecret = QStringLiteral("s3cr3t-ctl");
    expectGolden(
        KernelConfig::buildMulti(twoNodes(), 0, 0, QString(), QStringLiteral("Rule"), options),
        QStringLiteral("ctl_secret.json"));
}

TEST(KernelConfigGolden, ControlPortWithoutSecret) {
    KernelBuildOptions options;
    options.ctlPort = 9090;
    expectGolden(
        KernelConfig::buildMulti(twoNodes(), 0, 0, QString(), QStringLiteral("Rule"), options),
        QStringLiteral("ctl_no_secret.json"));
}

TEST(KernelConfigGolden, DnsGuardFalse) {
    KernelBuildOptions options;
    options.winDnsGuard = false;
    expectGolden(
        KernelConfig::buildMulti(twoNodes(), 0, 0, QString(), QStringLiteral("Rule"), options),
        QStringLiteral("dns_guard.json"));
}

TEST(KernelConfigGolden, ClockOffset) {
    expectGolden(KernelConfig::buildMulti(twoNodes(), 0, -2000, QString(), QStringLiteral("Rule")),
                 QStringLiteral("clock_offset.json"));
}

// Every optional key at once: their relative order is the table's.
TEST(KernelConfigGolden, AllOptionalKeys) {
    KernelBuildOptions options;
    options.ctlPort = 7890;
    options.ctlSecret = QStringLiteral("ctl-secret");
    options.winDnsGuard = true;
    options.customRules = {
        {RuleKind::ipCidr, QStringLiteral("2001:db8::1/32"), RuleAction::direct}};
    expectGolden(KernelConfig::buildMulti(twoNodes(), 5, 1500, QStringLiteral("/geo"),
                                          QStringLiteral("rule"), options),
                 QStringLiteral("all_optional.json"));
}

TEST(KernelConfigGolden, EmptyList) {
    expectGolden(KernelConfig::buildMulti({}, 0, 0, QString(), QStringLiteral("Rule")),
                 QStringLiteral("empty.json"));
}

// ---------------------------------------------------------------------------------------------
// Document rules beyond the golden files

TEST(KernelConfigBuild, DefaultTagFollowsTheSelectedIndex) {
    const QList<ProxyNode> nodes = twoNodes();
    for (const int index : {-1, 2, 99}) {
        const KernelResult<QString> built =
            KernelConfig::buildMulti(nodes, index, 0, QString(), QStringLiteral("Rule"));
        ASSERT_TRUE(built.ok());
        EXPECT_EQ(parsed(built)["groups"][0]["default"], "香港 01") << index;
    }
    const KernelResult<QString> second =
        KernelConfig::buildMulti(nodes, 1, 0, QString(), QStringLiteral("Rule"));
    EXPECT_EQ(parsed(second)["groups"][0]["default"], "SG");
    const KernelResult<QString> empty =
        KernelConfig::buildMulti({}, -1, 0, QString(), QStringLiteral("Rule"));
    EXPECT_EQ(parsed(empty)["groups"][0]["default"], "");
}

TEST(KernelConfigBuild, ModeIsGlobalOnlyForTheWordGlobal) {
    KernelBuildOptions options;
    options.customRules = sampleRules();
    for (const char* mode : {"GLOBAL", "global", "gLoBaL"}) {
        const KernelResult<QString> built = KernelConfig::buildMulti(
            twoNodes(), 0, 0, QString(), QString::fromLatin1(mode), options);
        EXPECT_EQ(parsed(built)["rules"],
                  Json::parse(R"(["IP-IS-PRIVATE,DIRECT","PROTOCOL,quic,REJECT","MATCH,proxy"])"))
            << mode;
        EXPECT_EQ(parsed(built)["dns"]["rules"].size(), 1u) << mode;
    }
    for (const char* mode : {"Rule", "", "global ", "anything"}) {
        const KernelResult<QString> built = KernelConfig::buildMulti(
            twoNodes(), 0, 0, QString(), QString::fromLatin1(mode), options);
        const Json rules = parsed(built)["rules"];
        EXPECT_EQ(rules.back(), "PROTOCOL,quic,REJECT") << mode;
        EXPECT_EQ(rules.front(), "DOMAIN-SUFFIX,example.com,DIRECT") << mode;
        EXPECT_EQ(parsed(built)["dns"]["rules"].size(), 3u) << mode;
    }
}

TEST(KernelConfigBuild, SecretWithoutPortWritesNeither) {
    KernelBuildOptions options;
    options.ctlSecret = QStringLiteral("lonely-secret");
    const KernelResult<QString> built =
        KernelConfig::buildMulti(twoNodes(), 0, 0, QString(), QStringLiteral("Rule"), options);
    ASSERT_TRUE(built.ok());
    EXPECT_THAT(built.value->toStdString(), Not(HasSubstr("external_controller")));
    EXPECT_THAT(built.value->toStdString(), Not(HasSubstr("secret")));
    options.ctlPort = -5;
    const KernelResult<QString> negative =
        KernelConfig::buildMulti(twoNodes(), 0, 0, QString(), QStringLiteral("Rule"), options);
    EXPECT_THAT(negative.value->toStdString(), Not(HasSubstr("external_controller")));
}

TEST(KernelConfigBuild, DnsGuardTrueAndOffsetZero) {
    KernelBuildOptions options;
    options.winDnsGuard = true;
    const KernelResult<QString> built =
        KernelConfig::buildMulti(twoNodes(), 0, 0, QString(), QStringLiteral("Rule"), options);
    const Json document = parsed(built);
    EXPECT_EQ(document["tun"], Json::parse(R"({"dns_guard":true})"));
    EXPECT_FALSE(document.contains("clock_offset_ms"));
    EXPECT_FALSE(document.contains("geo_dir"));
    EXPECT_EQ(document.back(), Json::parse(R"({"dns_guard":true})"));  // the last key
}

TEST(KernelConfigBuild, OneBadLineFailsTheWholeBuild) {
    QList<ProxyNode> nodes = twoNodes();
    nodes.append(
        {QStringLiteral("bad"), QStringLiteral("vless://b0b-uuid@h.example.com:443?type=kcp")});
    const KernelResult<QString> built =
        KernelConfig::buildMulti(nodes, 0, 0, QString(), QStringLiteral("Rule"));
    EXPECT_FALSE(built.ok());
    EXPECT_EQ(built.error, QStringLiteral("vless: 暂不支持 mKCP 传输(experimental)"));

    nodes.last().link = QStringLiteral("hysteria2://hy-secret@h.example.com:443");
    const KernelResult<QString> other =
        KernelConfig::buildMulti(nodes, 0, 0, QString(), QStringLiteral("Rule"));
    EXPECT_EQ(other.error, QStringLiteral("暂不支持的协议: hysteria2"));
}

TEST(KernelConfigBuild, OutboundsUseTheTags) {
    QList<ProxyNode> nodes = twoNodes();
    nodes.append(nodes.first());
    const Json document =
        parsed(KernelConfig::buildMulti(nodes, 0, 0, QString(), QStringLiteral("Rule")));
    ASSERT_EQ(document["outbounds"].size(), 3u);
    EXPECT_EQ(document["outbounds"][2]["name"], "香港 01 (2)");
    EXPECT_EQ(document["groups"][0]["outbounds"],
              Json::parse(R"j(["香港 01","SG","香港 01 (2)"])j"));
}

// The document names every outbound and fills the group with the same tags tagsFor gives,
// numbered repeats stepping over real names included.
TEST(KernelConfigBuild, DocumentTagsAreTheListsTags) {
    const QString link = QStringLiteral("trojan://pw@t.example.com:443");
    QList<ProxyNode> nodes;
    for (const char* name : {"HK", " HK", "HK (2)", "", "香港 (2)", "香港", "香港", "\t", "HK"}) {
        nodes.append({QString::fromUtf8(name), link});
    }
    const QStringList tags = KernelConfig::tagsFor(nodes);
    for (const int selected : {6, 0, -1}) {
        const Json document =
            parsed(KernelConfig::buildMulti(nodes, selected, 0, QString(), QStringLiteral("Rule")));
        Json names = Json::array();
        for (const Json& outbound : document["outbounds"]) names.push_back(outbound["name"]);
        Json expected = Json::array();
        for (const QString& tag : tags) expected.push_back(tag.toStdString());
        EXPECT_EQ(names, expected);
        EXPECT_EQ(document["groups"][0]["outbounds"], expected);
        EXPECT_EQ(document["groups"][0]["default"], expected[selected < 0 ? 0 : selected]);
    }
    EXPECT_EQ(tags[6], QStringLiteral("香港 (3)"));
}

// Texts that need escaping anywhere in the document: it stays exactly the JSON library's own
// two-space rendering of what it holds, and every text reads back as it went in.
TEST(KernelConfigBuild, TextsThatNeedEscapingKeepTheLibrarysRendering) {
    const QString oddName = QStringLiteral("n\"1\\ \t\x01 \x7f é 香港 \u2028 ");
    const QList<ProxyNode> nodes = {
        {oddName,
         QStringLiteral("trojan://pw%22%5C@t.example.com:443?sni=a%22b%5Cc%01d%7F&insecure=1")},
        {QStringLiteral("plain"), QStringLiteral("vless://u@v.example.com:8443?type=ws&path=%2Fp%09"
                                                 "&host=%E4%BE%8B&alpn=h2,x%22y,&security=tls")},
        {QStringLiteral("\\"),
         vmessLink(R"({"add":"h\\1.example","port":443,"id":"i\u0001d","net":"ws",)"
                   R"("path":"/p\t\"q","alpn":"h2, ,x\"y","tls":"tls"})")},
    };
    const KernelResult<QString> built =
        KernelConfig::buildMulti(nodes, 2, 0, QString(), QStringLiteral("Rule"));
    ASSERT_TRUE(built.ok()) << built.error.toStdString();
    const std::string text = built.value->toStdString();
    const Json document = Json::parse(text);
    EXPECT_EQ(document.dump(2, ' ', false, Json::error_handler_t::replace), text);

    const Json& outbounds = document["outbounds"];
    ASSERT_EQ(outbounds.size(), 3u);
    EXPECT_EQ(outbounds[0]["name"], oddName.trimmed().toStdString());
    EXPECT_EQ(outbounds[0]["password"], "pw\"\\");
    EXPECT_EQ(outbounds[0]["servername"],
              "a\"b\\c\x01"
              "d\x7f");
    EXPECT_EQ(outbounds[1]["ws_path"], "/p\t");
    EXPECT_EQ(outbounds[1]["alpn"], Json::parse(R"(["h2","x\"y"])"));
    EXPECT_EQ(outbounds[2]["server"], "h\\1.example");
    EXPECT_EQ(outbounds[2]["uuid"],
              "i\x01"
              "d");
    EXPECT_EQ(outbounds[2]["ws_path"], "/p\t\"q");
    EXPECT_EQ(document["groups"][0]["default"], "\\");
}

// A document many times the size of the builder's write buffer, with texts of one to four UTF-8
// bytes a character all through it: nothing is lost, repeated or cut where the pieces meet.
TEST(KernelConfigBuild, ALongListIsWrittenWhole) {
    const QList<ProxyNode> sample = sampleNodes();
    const QStringList names = {QStringLiteral("\U0001F1ED\U0001F1F0 香港 é"),
                               QStringLiteral("plain"), QStringLiteral("日本 \"q\"")};
    QList<ProxyNode> nodes;
    for (int i = 0; i < 2000; ++i) {
        nodes.append(
            {names[i % names.size()] + QString::number(i % 7), sample[i % sample.size()].link});
    }
    const KernelResult<QString> built =
        KernelConfig::buildMulti(nodes, 1999, 0, QString(), QStringLiteral("Rule"));
    ASSERT_TRUE(built.ok()) << built.error.toStdString();
    ASSERT_GT(built.value->size(), 8 * 64 * 1024);
    const std::string text = built.value->toStdString();
    const Json document = Json::parse(text);
    EXPECT_EQ(document.dump(2, ' ', false, Json::error_handler_t::replace), text);

    const QStringList tags = KernelConfig::tagsFor(nodes);
    const Json& outbounds = document["outbounds"];
    ASSERT_EQ(outbounds.size(), size_t(nodes.size()));
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        const Json alone = *KernelConfig::outboundFor(nodes[i].link, tags[i]).value;
        ASSERT_EQ(outbounds[size_t(i)], alone) << "line " << i;
    }
    EXPECT_EQ(document["groups"][0]["default"], tags.last().toStdString());
}

// ---------------------------------------------------------------------------------------------
// Share-link corpus: link -> outbound (compact, keys in order)

struct Case {
    const char* what;
    QString link;
    std::string expected;
};

std::vector<Case> corpus() {
    return {
        // vless
        {"vless reality",
         "vless://b831381d-6324-4d53-ad4f-8cda48b30811@Example.COM:443?encryption=none"
         "&flow=xtls-rprx-vision&security=reality&sni=www.microsoft.com&fp=chrome"
         "&pbk=Abc-Pub_Key&sid=6ba85179&type=tcp&pqv=%20mldsa%20#HK%201",
         R"({"type":"vless","name":"T","server":"example.com","port":443,)"
         R"("uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","packet_encoding":"xudp","tls":true,)"
         R"("servername":"www.microsoft.com","flow":"xtls-rprx-vision","fingerprint":"chrome",)"
         R"("encryption":"none","reality":true,"public_key":"Abc-Pub_Key","short_id":"6ba85179",)"
         R"("mldsa65_verify":"mldsa"})"},
        {"vless reality, upper case, without pbk and sid",
         "vless://u@h.example.com:1?security=REALITY&pbk=&sid=&pqv=%20%20",
         R"({"type":"vless","name":"T","server":"h.example.com","port":1,"uuid":"u",)"
         R"("packet_encoding":"xudp","tls":true,"reality":true})"},
        {"vless pbk and sid ignored without reality",
         "vless://u@h.example.com:1?security=tls&pbk=K&sid=S&pqv=P",
         R"({"type":"vless","name":"T","server":"h.example.com","port":1,"uuid":"u",)"
         R"("packet_encoding":"xudp","tls":true})"},
        {"vless ws over IPv6, packetEncoding none, form decoding",
         "vless://uu%2Did@[2001:DB8::1]:8443?security=TLS&type=%20WS%20&path=%2Fws%3Fed%3D2048"
         "&host=cdn.example.com&packetEncoding=none&alpn=h2,%20http/1.1,&allowInsecure=1"
         "&ech=+AEX+",
         R"({"type":"vless","name":"T","server":"2001:db8::1","port":8443,"uuid":"uu%2Did",)"
         R"("packet_encoding":"","tls":true,"transport":"ws","ws_path":"/ws?ed=2048",)"
         R"("ws_host":"cdn.example.com","ech":"AEX","skip_verify":true,)"
         R"("alpn":["h2","http/1.1"]})"},
        {"vless grpc without port, packet, insecure not 1",
         "vless://u@grpc.example.com?type=grpc&serviceName=my%20svc&packetEncoding=Packet"
         "&security=none&insecure=true&allowInsecure=0",
         R"({"type":"vless","name":"T","server":"grpc.example.com","port":0,"uuid":"u",)"
         R"("packet_encoding":"packetaddr","tls":false,"transport":"grpc",)"
         R"("grpc_service_name":"my svc"})"},
        {"vless last repeat wins, parameter without = is empty, other transport",
         "vless://u@h.example.com:80/path?packetEncoding=none&packetEncoding=%20XUDP%20&sni"
         "&type=+HTTPUpgrade+&insecure=1&&=x&websocket",
         R"({"type":"vless","name":"T","server":"h.example.com","port":80,"uuid":"u",)"
         R"("packet_encoding":"xudp","tls":false,"transport":"httpupgrade","skip_verify":true})"},
        {"vless packetaddr, websocket, raw userinfo",
         "vless://A+B@h.example.com:2?packetEncoding=packetaddr&type=websocket&alpn=%2C",
         R"({"type":"vless","name":"T","server":"h.example.com","port":2,"uuid":"A+B",)"
         R"("packet_encoding":"packetaddr","tls":false,"transport":"ws","alpn":[]})"},
        {"vless tcp/raw/none give no transport, empty port", "VLESS://u@H.Example.com:?type=raw",
         R"({"type":"vless","name":"T","server":"h.example.com","port":0,"uuid":"u",)"
         R"("packet_encoding":"xudp","tls":false})"},
        {"vless without user information", "vless://h.example.com:3?type=none",
         R"({"type":"vless","name":"T","server":"h.example.com","port":3,"uuid":"",)"
         R"("packet_encoding":"xudp","tls":false})"},
        // trojan
        {"trojan empty sni, percent-decoded password with plus",
         "trojan://p%40ss+w%2Brd@Trojan.Example.com:443?sni=&allowInsecure=1#x",
         R"({"type":"trojan","name":"T","server":"trojan.example.com","port":443,)"
         R"("password":"p@ss+w+rd","tls":true,"servername":"","skip_verify":true})"},
        {"trojan without sni uses the host", "trojan://secret@1.2.3.4:8443?security=tls&type=tcp",
         R"({"type":"trojan","name":"T","server":"1.2.3.4","port":8443,"password":"secret",)"
         R"("tls":true,"servername":"1.2.3.4","skip_verify":false})"},
        {"trojan repeated sni, insecure",
         "trojan://pw@h.example.com:443?sni=a.example.com&sni=b.example.com&insecure=1",
         R"({"type":"trojan","name":"T","server":"h.example.com","port":443,"password":"pw",)"
         R"("tls":true,"servername":"b.example.com","skip_verify":true})"},
        {"trojan with a bare % in the password", "trojan://50%off@h.example.com:443",
         R"({"type":"trojan","name":"T","server":"h.example.com","port":443,"password":"50%off",)"
         R"("tls":true,"servername":"h.example.com","skip_verify":false})"},
        // anytls
        {"anytls alpn without trimming", "anytls://pass@Any.Example.com:443?alpn=h2,%20h3",
         R"({"type":"anytls","name":"T","server":"any.example.com","port":443,"password":"pass",)"
         R"("servername":"any.example.com","skip_verify":false,"alpn":["h2"," h3"]})"},
        {"anytls default alpn, peer, insecure",
         "anytls://pa%20ss@any.example.com:443?peer=p.example.com&insecure=1&alpn=",
         R"({"type":"anytls","name":"T","server":"any.example.com","port":443,)"
         R"("password":"pa ss","servername":"p.example.com","skip_verify":true,)"
         R"("alpn":["h2","http/1.1"]})"},
        {"anytls empty sni exists first, empty alpn pieces kept",
         "anytls://pass@any.example.com:443?sni&peer=p.example.com&allowInsecure=1&alpn=h2,,h3",
         R"({"type":"anytls","name":"T","server":"any.example.com","port":443,"password":"pass",)"
         R"("servername":"","skip_verify":true,"alpn":["h2","","h3"]})"},
        // shadowsocks
        {"ss legacy form", "ss://" + b64("aes-256-gcm:pa:ss@word@1.2.3.4:8388") + "#legacy",
         R"({"type":"shadowsocks","name":"T","server":"1.2.3.4","port":8388,)"
         R"("method":"aes-256-gcm","password":"pa:ss@word"})"},
        {"ss SIP002 with \"/\" before the query: the port reads \"8388/\"",
         "ss://" + b64("aes-256-gcm:pa:ss@word", true) + "@1.2.3.4:8388/?plugin=x#sip002",
         "ERROR: ss: 端口不是十进制整数"},
        {"ss SIP002 form without the slash",
         "ss://" + b64("aes-256-gcm:pa:ss@word", true) + "@1.2.3.4:8388?plugin=x#sip002",
         R"({"type":"shadowsocks","name":"T","server":"1.2.3.4","port":8388,)"
         R"("method":"aes-256-gcm","password":"pa:ss@word"})"},
        {"ss SIP002 with an IPv6 host",
         "ss://" + b64("chacha20-ietf-poly1305:pw") + "@[2001:db8::2]:443#v6",
         R"({"type":"shadowsocks","name":"T","server":"2001:db8::2","port":443,)"
         R"("method":"chacha20-ietf-poly1305","password":"pw"})"},
        {"ss legacy with an IPv6 host", "ss://" + b64("aes-128-gcm:pw@[::1]:8388", true),
         R"({"type":"shadowsocks","name":"T","server":"::1","port":8388,)"
         R"("method":"aes-128-gcm","password":"pw"})"},
        {"ss plain user information, not percent-decoded, host as written",
         "SS://2022-blake3-aes-128-gcm:c2Vj%2BcmV0@Host.Example:443#plain",
         R"({"type":"shadowsocks","name":"T","server":"Host.Example","port":443,)"
         R"("method":"2022-blake3-aes-128-gcm","password":"c2Vj%2BcmV0"})"},
        // vmess
        {"vmess full",
         vmessLink(R"({"v":"2","ps":"名","add":"v.example.com","port":"443","id":"vm-uuid",)"
                   R"("aid":"0","scy":"auto","net":"ws","type":"none","host":"h.example.com",)"
                   R"("path":"/ray","tls":"tls","sni":"s.example.com","alpn":"h2, http/1.1,",)"
                   R"("fp":"chrome","ech":"  "})"),
         R"({"type":"vmess","name":"T","server":"v.example.com","port":443,"uuid":"vm-uuid",)"
         R"("alter_id":0,"tls":true,"security":"auto","transport":"ws","servername":"s.example.com",)"
         R"("ws_path":"/ray","ws_host":"h.example.com","fingerprint":"chrome",)"
         R"("alpn":["h2","http/1.1"]})"},
        {"vmess alterId when aid is missing, real port truncated, tls case-sensitive",
         vmessLink(R"({"add":"1.2.3.4","port":8080.9,"id":"x","alterId":2,"net":"GRPC",)"
                   R"("tls":"TLS","ech":" e "})"),
         R"({"type":"vmess","name":"T","server":"1.2.3.4","port":8080,"uuid":"x","alter_id":2,)"
         R"("tls":false,"transport":"grpc","ech":"e"})"},
        {"vmess text numbers trimmed, bad text is 0, URL-safe Base64 without padding",
         vmessLink(R"({"add":"a.example.com","port":" 443 ","id":"é-ü","aid":"abc",)"
                   R"("net":"tcp","scy":"","tls":""})",
                   true),
         R"({"type":"vmess","name":"T","server":"a.example.com","port":443,"uuid":"é-ü",)"
         R"("alter_id":0,"tls":false})"},
        {"vmess aid before alterId, null aid reads as missing, other transport",
         vmessLink(R"({"add":"b.example.com","port":1,"id":"y","aid":3,"alterId":9,"net":" H2 "})"),
         R"({"type":"vmess","name":"T","server":"b.example.com","port":1,"uuid":"y","alter_id":3,)"
         R"("tls":false,"transport":"h2"})"},
        {"vmess null aid",
         vmessLink(R"({"add":"b.example.com","port":1,"id":"y","aid":null,"alterId":"4"})"),
         R"({"type":"vmess","name":"T","server":"b.example.com","port":1,"uuid":"y","alter_id":4,)"
         R"("tls":false})"},
        {"vmess missing fields, numbers as text", vmessLink(R"({"add":12,"id":345})"),
         R"({"type":"vmess","name":"T","server":"12","port":0,"uuid":"345","alter_id":0,)"
         R"("tls":false})"},
        {"vmess link with surrounding blanks inside",
         "vmess://  " + b64(R"({"add":"c.example.com","port":2,"id":"z"})") + "  ",
         R"({"type":"vmess","name":"T","server":"c.example.com","port":2,"uuid":"z","alter_id":0,)"
         R"("tls":false})"},
        {"vmess fields holding a list or an object are read as their JSON text",
         vmessLink(R"({"add":"d.example.com","port":[443],"id":{"b":1,"a":[true,null],"b":2},)"
                   R"("sni":["s"],"alpn":["h2","x"],"aid":2})"),
         R"({"type":"vmess","name":"T","server":"d.example.com","port":0,)"
         R"("uuid":"{\"a\":[true,null],\"b\":2}","alter_id":2,"tls":false,"servername":"[\"s\"]",)"
         R"("alpn":["[\"h2\"","\"x\"]"]})"},
        {"vmess with an unknown field 64 lists deep, the deepest read",
         vmessLink(R"({"add":"e.example.com","id":"x","extra":)" + std::string(64, '[') +
                   std::string(64, ']') + "}"),
         R"({"type":"vmess","name":"T","server":"e.example.com","port":0,"uuid":"x","alter_id":0,)"
         R"("tls":false})"},
    };
}

TEST(KernelConfigOutbound, Corpus) {
    for (const Case& item : corpus()) {
        EXPECT_EQ(compact(item.link), item.expected) << item.what;
    }
}

TEST(KernelConfigOutbound, SsFormsAgree) {
    const QString legacy = "ss://" + b64("aes-256-gcm:pa:ss@word@1.2.3.4:8388") + "#a";
    const QString sip002 = "ss://" + b64("aes-256-gcm:pa:ss@word", true) + "@1.2.3.4:8388#b";
    EXPECT_EQ(compact(legacy), compact(sip002));
    EXPECT_EQ(compact("ss://" + b64("m:p@[2001:db8::9]:1")),
              compact("ss://" + b64("m:p") + "@[2001:db8::9]:1"));
}

TEST(KernelConfigOutbound, EmptyTagForRegionComparison) {
    EXPECT_EQ(compact(QStringLiteral("trojan://pw@h.example.com:443"), QString()),
              R"({"type":"trojan","name":"","server":"h.example.com","port":443,"password":"pw",)"
              R"("tls":true,"servername":"h.example.com","skip_verify":false})");
}

// ---------------------------------------------------------------------------------------------
// Failures: the fixed failure texts, and never a credential

struct Failure {
    const char* what;
    QString link;
    QString error;
    QStringList secrets;  // texts that must not appear in the error
};

std::vector<Failure> failures() {
    const QString v = QStringLiteral("7d0f5a7e-uuid-secret");
    return {
        {"unsupported scheme",
         "hysteria2://hy-secret@h.example.com:443",
         QStringLiteral("暂不支持的协议: hysteria2"),
         {"hy-secret"}},
        {"scheme lower-cased",
         "HTTP://user:http-secret@h.example.com",
         QStringLiteral("暂不支持的协议: http"),
         {"http-secret"}},
        {"no :// at all",
         "uuid-secret-1@h.example.com:443",
         QStringLiteral("暂不支持的协议: (无法识别)"),
         {"uuid-secret-1"}},
        // A bare scheme name: the readers slice behind "://" and must never see it.
        {"bare ss", "ss", QStringLiteral("暂不支持的协议: (无法识别)"), {}},
        {"bare vmess", "vmess", QStringLiteral("暂不支持的协议: (无法识别)"), {}},
        {"vless without ://",
         "vless:" + v + "@h.example.com:443",
         QStringLiteral("暂不支持的协议: (无法识别)"),
         {v}},
        {"trojan without ://", "trojan", QStringLiteral("暂不支持的协议: (无法识别)"), {}},
        {"anytls without ://",
         "anytls:pw@h:1",
         QStringLiteral("暂不支持的协议: (无法识别)"),
         {"pw"}},
        {"garbage before ://",
         "pass-secret@h.example.com://x",
         QStringLiteral("暂不支持的协议: (无法识别)"),
         {"pass-secret"}},
        {"vless kcp",
         "vless://" + v + "@h.example.com:443?type=kcp",
         QStringLiteral("vless: 暂不支持 mKCP 传输(experimental)"),
         {v}},
        {"vless kcp trimmed, before the packet encoding",
         "vless://" + v + "@h.example.com:443?type=+KCP+&packetEncoding=zzz",
         QStringLiteral("vless: 暂不支持 mKCP 传输(experimental)"),
         {v}},
        {"vless unknown packet encoding",
         "vless://" + v + "@h.example.com:443?packetEncoding=foo",
         QStringLiteral("vless: packetEncoding=foo 未知"),
         {v}},
        {"vless unknown packet encoding as written",
         "vless://" + v + "@h.example.com:443?packetEncoding=+Bogus%20",
         QStringLiteral("vless: packetEncoding= Bogus  未知"),
         {v}},
        {"vless packet encoding carrying the uuid",
         "vless://" + v + "@h.example.com:443?packetEncoding=x" + v,
         QStringLiteral("vless: packetEncoding=*** 未知"),
         {v}},
        {"vless packet encoding carrying the uuid in another case",
         "vless://" + v + "@h.example.com:443?packetEncoding=" + v.toUpper(),
         QStringLiteral("vless: packetEncoding=*** 未知"),
         {v, v.toUpper()}},
        {"vless bad port",
         "vless://" + v + "@h.example.com:44a3",
         QStringLiteral("vless: 链接不是有效的 URI(端口无效)"),
         {v}},
        {"vless port too large for an integer",
         "vless://" + v + "@h.example.com:99999999999",
         QStringLiteral("vless: 链接不是有效的 URI(端口无效)"),
         {v}},
        {"trojan bad IPv6",
         "trojan://tr-secret@[zz::1]:443",
         QStringLiteral("trojan: 链接不是有效的 URI(IPv6 地址无效)"),
         {"tr-secret"}},
        {"trojan unclosed IPv6",
         "trojan://tr-secret@[::1:443",
         QStringLiteral("trojan: 链接不是有效的 URI(IPv6 地址缺少 \"]\")"),
         {"tr-secret"}},
        {"trojan text after IPv6",
         "trojan://tr-secret@[::1]x:443",
         QStringLiteral("trojan: 链接不是有效的 URI(主机名无效)"),
         {"tr-secret"}},
        {"anytls blank in host",
         "anytls://any-secret@h example.com:443",
         QStringLiteral("anytls: 链接不是有效的 URI(主机名含非法字符)"),
         {"any-secret"}},
        {"trojan password not UTF-8",
         "trojan://tr-secret%FF@h.example.com:443",
         QStringLiteral("trojan: 链接不是有效的 URI(密码的百分号编码无效)"),
         {"tr-secret"}},
        {"vless query not UTF-8",
         "vless://" + v + "@h.example.com:443?sni=%C3",
         QStringLiteral("vless: 链接不是有效的 URI(查询参数的百分号编码无效)"),
         {v}},
        {"vmess bad Base64",
         "vmess://eyJpZCI6InZtLXNlY3JldCJ9!!",
         QStringLiteral("vmess: 链接内容不是有效的 Base64"),
         {"eyJpZCI6InZtLXNlY3JldCJ9"}},
        {"vmess Base64 of one extra character",
         "vmess://" + b64(R"({"id":"vm-secret"})") + "A",
         QStringLiteral("vmess: 链接内容不是有效的 Base64"),
         {"vm-secret"}},
        {"vmess with a name fragment",
         "vmess://" + b64(R"({"id":"vm-secret"})", true) + "#name",
         QStringLiteral("vmess: 链接内容不是有效的 Base64"),
         {"vm-secret"}},
        {"vmess not UTF-8",
         "vmess://" + QString::fromLatin1(QByteArray("\xff\xfe{}").toBase64()),
         QStringLiteral("vmess: 链接内容不是有效的 UTF-8"),
         {}},
        {"vmess not JSON",
         "vmess://" + b64(R"({"id":"vm-secret",})"),
         QStringLiteral("vmess: 链接内容不是有效的 JSON"),
         {"vm-secret"}},
        {"vmess with a field nested too deep to write back",
         "vmess://" + b64(std::string(R"({"id":"vm-secret","add":)") + std::string(100000, '[') +
                          std::string(100000, ']') + "}"),
         QStringLiteral("vmess: 链接内容嵌套过深"),
         {"vm-secret"}},
        {"vmess with a field 65 lists deep",
         "vmess://" + b64(std::string(R"({"id":"vm-secret","add":)") + std::string(65, '[') +
                          std::string(65, ']') + "}"),
         QStringLiteral("vmess: 链接内容嵌套过深"),
         {"vm-secret"}},
        {"vmess with a value inside 64 lists",
         "vmess://" + b64(std::string(R"({"id":"vm-secret","add":)") + std::string(64, '[') + "1" +
                          std::string(64, ']') + "}"),
         QStringLiteral("vmess: 链接内容嵌套过深"),
         {"vm-secret"}},
        {"vmess cut off after 64 lists: the syntax error comes first",
         "vmess://" + b64(std::string(R"({"id":"vm-secret","add":)") + std::string(64, '[') + "}"),
         QStringLiteral("vmess: 链接内容不是有效的 JSON"),
         {"vm-secret"}},
        {"vmess JSON not an object",
         "vmess://" + b64(R"(["vm-secret"])"),
         QStringLiteral("vmess: 链接内容不是 JSON 对象"),
         {"vm-secret"}},
        {"vmess kcp",
         vmessLink(R"({"id":"vm-secret","net":" KCP "})"),
         QStringLiteral("vmess: 暂不支持 mKCP 传输(experimental)"),
         {"vm-secret"}},
        {"ss without @ in either form",
         "ss://" + b64("aes-256-gcm:ss-secret"),
         QStringLiteral("ss: 链接里没有 \"@\""),
         {"ss-secret"}},
        {"ss user information without :",
         "ss://" + b64("ss-secret-only") + "@h.example.com:1",
         QStringLiteral("ss: 用户信息里没有 \":\""),
         {"ss-secret-only"}},
        {"ss port not decimal",
         "ss://" + b64("m:ss-secret") + "@h.example.com:80a",
         QStringLiteral("ss: 端口不是十进制整数"),
         {"ss-secret"}},
        {"ss no port",
         "ss://" + b64("m:ss-secret") + "@h.example.com",
         QStringLiteral("ss: 端口不是十进制整数"),
         {"ss-secret"}},
        {"ss legacy port not decimal",
         "ss://" + b64("m:ss-secret@h.example.com:-1"),
         QStringLiteral("ss: 端口不是十进制整数"),
         {"ss-secret"}},
        // Nothing after "://", in every scheme: never a line with an empty server.
        {"vless empty", "vless://", QStringLiteral("vless: 链接里没有服务器地址"), {}},
        {"trojan empty", "trojan://", QStringLiteral("trojan: 链接里没有服务器地址"), {}},
        {"anytls empty", "ANYTLS://", QStringLiteral("anytls: 链接里没有服务器地址"), {}},
        {"vmess empty", "vmess://", QStringLiteral("vmess: 链接内容不是有效的 JSON"), {}},
        {"ss empty", "ss://", QStringLiteral("ss: 链接里没有 \"@\""), {}},
        {"vless with a name only",
         "vless://" + v + "@:443#name",
         QStringLiteral("vless: 链接里没有服务器地址"),
         {v}},
        {"vmess without an address",
         vmessLink(R"({"id":"vm-secret","port":443})"),
         QStringLiteral("vmess: 链接里没有服务器地址"),
         {"vm-secret"}},
        {"ss with a blank host",
         "ss://" + b64("m:ss-secret") + "@ :1",
         QStringLiteral("ss: 链接里没有服务器地址"),
         {"ss-secret"}},
    };
}

TEST(KernelConfigOutbound, FailureTexts) {
    for (const Failure& item : failures()) {
        EXPECT_EQ(errorOf(item.link), item.error) << item.what;
    }
}

TEST(KernelConfigOutbound, FailureTextsNeverHoldCredentials) {
    for (const Failure& item : failures()) {
        const QString error = errorOf(item.link);
        EXPECT_FALSE(error.contains(item.link)) << item.what;
        for (const QString& secret : item.secrets) {
            EXPECT_FALSE(error.contains(secret)) << item.what << ": " << secret.toStdString();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Tags

QStringList tagsOf(std::initializer_list<const char*> names) {
    QList<ProxyNode> nodes;
    for (const char* name : names) nodes.append({QString::fromUtf8(name), QString()});
    return KernelConfig::tagsFor(nodes);
}

TEST(KernelConfigTags, RepeatsAreNumbered) {
    EXPECT_THAT(tagsOf({"HK", "HK", "HK"}), ElementsAre("HK", "HK (2)", "HK (3)"));
    EXPECT_THAT(tagsOf({"  ", "", " HK ", "HK"}), ElementsAre("节点", "节点 (2)", "HK", "HK (2)"));
    EXPECT_THAT(tagsOf({"HK", "JP", "HK", "JP"}), ElementsAre("HK", "JP", "HK (2)", "JP (2)"));
    EXPECT_THAT(tagsOf({}), ElementsAre());
    EXPECT_THAT(tagsOf({"A (2)", "A (2)"}), ElementsAre("A (2)", "A (2) (2)"));
}

TEST(KernelConfigTags, NumberedSuffixSkipsRealNames) {
    EXPECT_THAT(tagsOf({"HK", "HK", "HK (2)"}), ElementsAre("HK", "HK (3)", "HK (2)"));
    EXPECT_THAT(tagsOf({"HK (2)", "HK", "HK"}), ElementsAre("HK (2)", "HK", "HK (3)"));
    EXPECT_THAT(tagsOf({"HK", "HK", "HK (2)", "HK (3)", "HK"}),
                ElementsAre("HK", "HK (4)", "HK (2)", "HK (3)", "HK (5)"));
    EXPECT_THAT(tagsOf({"节点 (2)", " ", "\t"}), ElementsAre("节点 (2)", "节点", "节点 (3)"));
    // Numbers past 9, skipping a real name further on; names interleaved keep their own count.
    QList<ProxyNode> nodes;
    QStringList expected;
    for (int i = 1; i <= 12; ++i) {
        nodes.append({QStringLiteral("HK"), QString()});
        nodes.append({QStringLiteral(" JP"), QString()});
        expected.append(i == 1 ? QStringLiteral("HK")
                               : QStringLiteral("HK (%1)").arg(i < 10 ? i : i + 1));
        expected.append(i == 1 ? QStringLiteral("JP") : QStringLiteral("JP (%1)").arg(i));
    }
    nodes.append({QStringLiteral("HK (10)"), QString()});
    expected.append(QStringLiteral("HK (10)"));
    EXPECT_EQ(KernelConfig::tagsFor(nodes), expected);
}

TEST(KernelConfigTags, AlwaysDistinct) {
    const std::vector<const char*> pool = {"A", "A (2)", "A (3)",    "A (2) (2)", " A",
                                           "",  "节点",  "节点 (2)", "B",         "A (1)"};
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        QList<ProxyNode> nodes;
        const int count = int(random() % 14);
        for (int i = 0; i < count; ++i) {
            nodes.append({QString::fromUtf8(pool[random() % pool.size()]), QString()});
        }
        const QStringList tags = KernelConfig::tagsFor(nodes);
        ASSERT_EQ(tags.size(), nodes.size());
        EXPECT_EQ(QSet<QString>(tags.begin(), tags.end()).size(), tags.size())
            << tags.join(u'|').toStdString();
        // The first line of every name keeps it.
        QSet<QString> seen;
        for (qsizetype i = 0; i < nodes.size(); ++i) {
            QString name = nodes[i].name.trimmed();
            if (name.isEmpty()) name = QStringLiteral("节点");
            if (!seen.contains(name))
                EXPECT_EQ(tags[i], name);
            else
                EXPECT_TRUE(tags[i].startsWith(name + QStringLiteral(" (")));
            seen.insert(name);
        }
    }
}

}  // namespace
