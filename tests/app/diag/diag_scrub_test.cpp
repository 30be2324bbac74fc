#include <gmock/gmock.h>

#include <QString>
#include <QStringList>

#include <random>

#include "app/diag/diag_scrub.h"

using diag_scrub::mask;
using diag_scrub::scrubDiagnostics;

namespace {

QString scrub(const char* text) {
    return scrubDiagnostics(QString::fromUtf8(text));
}

}  // namespace

// QString prints readably in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

TEST(DiagScrubMask, ShortValuesBecomeStars) {
    EXPECT_EQ(mask(QString()), "***");
    EXPECT_EQ(mask("a"), "***");
    EXPECT_EQ(mask("abcd"), "***");
}

TEST(DiagScrubMask, LongerValuesKeepTwoCharactersEachSide) {
    EXPECT_EQ(mask("abcde"), "ab***de");
    EXPECT_EQ(mask("abcdefghi"), "ab***hi");
}

TEST(DiagScrubMask, CountsCharactersOutsideTheBasicPlaneWhole) {
    const QString face = QString::fromUtf8("😀");
    EXPECT_EQ(mask(face + face + face + face), "***");
    EXPECT_EQ(mask(face + face + "x" + face + face), face + face + "***" + face + face);
}

TEST(DiagScrub, EmptyAndPlainTextStay) {
    EXPECT_EQ(scrub(""), "");
    EXPECT_EQ(scrub("连接成功, latency 120 ms"), QString::fromUtf8("连接成功, latency 120 ms"));
}

TEST(DiagScrub, SecretValuesKeepKeyAndSeparator) {
    EXPECT_EQ(scrub("password=abcdefghi"), "password=ab***hi");
    EXPECT_EQ(scrub("Token: abc123xyz"), "Token: ab***yz");
    EXPECT_EQ(scrub("AUTHORIZATION = Bearer.x"), "AUTHORIZATION = Be***.x");
    EXPECT_EQ(scrub("auth_data:abcdef/ghij+kl"), "auth_data:ab***kl");
    EXPECT_EQ(scrub("uuid=0123456789"), "uuid=01***89");
    EXPECT_EQ(scrub("id: 123456 done"), "id: 12***56 done");
}

TEST(DiagScrub, ShortSecretValuesAndEmbeddedKeyWordsStay) {
    EXPECT_EQ(scrub("password=abcde"), "password=abcde");
    EXPECT_EQ(scrub("pwd: 12345"), "pwd: 12345");
    EXPECT_EQ(scrub("myid=abcdefgh"), "myid=abcdefgh");  // no word boundary before "id"
    EXPECT_EQ(scrub("tokens=abcdefgh"), "tokens=abcdefgh");
}

TEST(DiagScrub, SecretValueIsMaskedBeforeItsParts) {
    // The whole value goes first, so no domain or address inside it is judged on its own.
    EXPECT_EQ(scrub("token=abc.example.com"), "token=ab***om");
    EXPECT_EQ(scrub("id=8.8.8.8"), "id=8.***.8");
}

TEST(DiagScrub, KeyGluedToAMaskedValueIsMaskedToo) {
    // The first value swallows "uuid"; its mask ends in "***id", which makes "id=..." a key.
    EXPECT_EQ(scrub("pwd=abcdefuuid=12345678"), "pwd=ab***id=12***78");
    EXPECT_EQ(scrub("pwd=abcdefuuid=abcdefuuid=abcdefuuid:12345678 x"),
              "pwd=ab***id=ab***id=ab***id:12***78 x");
    // A key word inside a chain stays readable, so a second pass finds the same chain.
    EXPECT_EQ(scrub("uuid=uuid12abuuid=google3ff255.-TOKEN:110exe"),
              "uuid=uu***id=go***.-TOKEN:11***xe");
}

// Every shape of secret a log meets: the value after a secret key is masked to its end (the
// closing quote, the end of a header line, the next separator of its form), whatever it holds.
TEST(DiagScrub, EverySecretShapeIsMaskedToItsEnd) {
    struct Case {
        const char* text;
        const char* masked;
    } cases[] = {
        // Keys glued to a value or chained after one.
        {"password=Summer2024token=x", "password=Su***24token=x"},
        {"pwd=abcdefgh9token=abcdefgh", "pwd=ab***h9token=ab***gh"},
        {"secret=abcdefghsecret=ijklmnopsecret=qrstuvwx",
         "secret=ab***ghsecret=ij***opsecret=qr***wx"},
        {"token: abcdef1ytoken: abcdef12", "token: ab***1ytoken: ab***12"},
        {"password=abctoken=12345678", "password=abctoken=12***78"},
        // Keys that name API keys, cookies, sessions, pass phrases and private keys.
        {"X-Api-Key: abcdef123456", "X-Api-Key: ab***56"},
        {"api_key=abcdef123456&x=1", "api_key=ab***56&x=1"},
        {"apikey=abcdef123456", "apikey=ab***56"},
        {"Cookie: session=abcdef123; theme=dark", "Cookie: se***rk"},
        {"Set-Cookie: PHPSESSID=abcdef123; path=/; HttpOnly\nnext", "Set-Cookie: PH***ly\nnext"},
        {"PHPSESSID=abcdef123456", "PHPSESSID=ab***56"},
        {"session=abcdef123456", "session=ab***56"},
        {"passphrase=correcthorse", "passphrase=co***se"},
        {"private_key=abcdef123456", "private_key=ab***56"},
        {"密码: hunter2222", "密码: hu***22"},
        {"token%3Dabcdef123456%26flag%3D1", "token%3Dab***D1"},
        {"GET /token/abcdef123456 200", "GET /token/ab***56 200"},
        {"https://user:hunter22@localhost:8080/", "https://user:hu***22@localhost:8080/"},
        // Characters outside the letters, digits and usual symbols do not end a value.
        {"password=abc&defgh123", "password=ab***23"},
        {"password=p*ssword123", "password=p****23"},
        {"password=hunter2*longtail99 next", "password=hu***99 next"},
        {"password=abc=defghijk", "password=ab***jk"},
        {"password='correct horse battery staple' ok", "password='co***le' ok"},
        {"https://user:p4ss!word@example.com", "https://user:p4***rd@***.com"},
        // Payment pages and payment-app addresses, as the toolkit's own warnings name them.
        {"Unable to detect a web browser to launch 'http://panel.example.com/pay/2024121612345678'",
         "Unable to detect a web browser to launch 'http://***.com/pay/20***78'"},
        {"https://pay.example.com/submit.php?out_trade_no=2024121612345678&sign=0123456789abcdef",
         "https://***.com/***.php?out_trade_no=2024121612345678&sign=01***ef"},
        {"launch 'alipays://platformapi/startapp?saId=10000007&qrcode=https%3A%2F%2Fqr.x.com%2Fb' "
         "x",
         "launch '<支付链接已隐去> x"},
        {"weixin://wxpay/bizpayurl?pr=AbCdEf1", "<支付链接已隐去>"},
        // Readable words stay readable: a working folder is no password.
        {"OLDPWD=/home/user/projects", "OLDPWD=/home/user/projects"},
        {"PWD=/home/user", "PWD=/home/user"},
    };
    for (const Case& c : cases) {
        const QString once = scrub(c.text);
        EXPECT_EQ(once, QString::fromUtf8(c.masked)) << c.text;
        EXPECT_EQ(scrubDiagnostics(once), once) << c.text;
    }
}

// Forms a support log meets that carry a credential beyond the plain "key=value".
TEST(DiagScrub, CredentialsInOtherFormsAreMasked) {
    struct Case {
        const char* text;
        const char* masked;
    } cases[] = {
        {"Authorization: Bearer eyJhbGciOi.J9x", "Authorization: Bearer ey***9x"},
        {"authorization=Basic dXNlcjpwYXNz", "authorization=Basic dX***Nz"},
        {R"({"token": "abcdef123", "ok": true})", R"({"token": "ab***23", "ok": true})"},
        {R"({\"password\":\"hunter22\"})", R"({\"password\":\"hu***22\"})"},
        {"access_token=abcdef123&x=1", "access_token=ab***23&x=1"},
        {"X-Auth-Token: abcdef123", "X-Auth-Token: ab***23"},
        {"password=p@ss!w0rd#99 next", "password=p@***99 next"},
        {"password p@ssw0rd", "password p@***rd"},
        {"token\tabc123xyz", "token\tab***yz"},
        {"GET /link/AbCdEf123456 200", "GET /link/Ab***56 200"},
        {"/api/s/0123456789abcdef?flag=1", "/api/s/01***ef?flag=1"},
        {"mail john.smith@example.com", "mail jo***th@***.com"},
        {"to ab@github.com", "to ***@github.com"},
        // A key left without a value does not swallow the next key.
        {"pwd= auth_data=abcdefgh1", "pwd= auth_data=ab***h1"},
        {"password: token:abcdefgh1", "password: token:ab***h1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scrub(c.text), QString::fromUtf8(c.masked)) << c.text;
    }
}

// A secret key word that ends a key's name is a key, whatever is glued before it; a word that
// only starts the name, and "id" or "uuid" at the end of a longer word, are ordinary text.
TEST(DiagScrub, KeyWordsThatEndAKeyNameAreKeys) {
    struct Case {
        const char* text;
        const char* masked;
    } cases[] = {
        {"apitoken=s3cretValue99", "apitoken=s3***99"},
        {"accesstoken=abcdef123", "accesstoken=ab***23"},
        {"mytoken: abcdef123", "mytoken: ab***23"},
        {"subtoken=abcdef123&x=1", "subtoken=ab***23&x=1"},
        {"userpassword=hunter22", "userpassword=hu***22"},
        {"dbpasswd=hunter22", "dbpasswd=hu***22"},
        {"clientsecret=abcdef123", "clientsecret=ab***23"},
        {"X-Api-AccessToken: abcdef123", "X-Api-AccessToken: ab***23"},
        {R"({"refreshToken":"abcdef123"})", R"({"refreshToken":"ab***23"})"},
        {"pwd= apitoken=abcdefgh1", "pwd= apitoken=ab***h1"},
        // Ordinary text stays readable.
        {"used 3 tokens=3 today", "used 3 tokens=3 today"},
        {"tokens=abcdefgh", "tokens=abcdefgh"},
        {"mytoken expired", "mytoken expired"},
        {"valid=abcdefgh paid=12345678", "valid=abcdefgh paid=12345678"},
        {"nodeuuid=abcdefgh", "nodeuuid=abcdefgh"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scrub(c.text), QString::fromUtf8(c.masked)) << c.text;
        EXPECT_EQ(scrubDiagnostics(scrub(c.text)), scrub(c.text)) << c.text;
    }
}

// Long runs a line name or a reply can hold: each is masked as a whole, never cut short.
TEST(DiagScrub, LongRunsAreMaskedWhole) {
    const QString name = QString("a-").repeated(131072);
    const QString line = QString::fromUtf8("切节点「") + name + QString::fromUtf8("」→ ok");
    EXPECT_EQ(scrubDiagnostics(line), line);
    const QString value = QString("9").repeated(1 << 20);
    EXPECT_EQ(scrubDiagnostics("token=" + value + " ok"), "token=99***99 ok");
    EXPECT_EQ(scrubDiagnostics(name + "example.com"), "***.com");
}

TEST(DiagScrub, ProseAfterAKeyWordStays) {
    EXPECT_EQ(scrub("token expired, password changed"), "token expired, password changed");
    EXPECT_EQ(scrub("token_type=bearer"), "token_type=bearer");
    EXPECT_EQ(scrub("refresh token\n2024-12-14 ok"), "refresh token\n2024-12-14 ok");
    EXPECT_EQ(scrub("GET /links/AbCdEf123456"), "GET /links/AbCdEf123456");
}

TEST(DiagScrub, LoneSurrogateDoesNotStopTheMasking) {
    QString text = "password=abcdefghi ";
    text += QChar(0xD800);
    text += " 8.8.8.8";
    EXPECT_EQ(scrubDiagnostics(text),
              QString("password=ab***hi ") + QChar::ReplacementCharacter + " 8.8.*.*");
}

TEST(DiagScrub, UuidsAreMasked) {
    EXPECT_EQ(scrub("user 550e8400-e29b-41d4-a716-446655440000 ok"),
              "user ********-****-****-****-************ ok");
    EXPECT_EQ(scrub("550E8400-E29B-41D4-A716-446655440000"),
              "********-****-****-****-************");
}

TEST(DiagScrub, ShareLinksAreHiddenUpToWhiteSpace) {
    const QString hidden = QString::fromUtf8("<节点链接已隐去>");
    EXPECT_EQ(scrub("vless://550e8400-e29b-41d4-a716-446655440000@panel.example.com:443"
                    "?type=ws&security=tls#HK%2001 next"),
              hidden + " next");
    EXPECT_EQ(scrub("ss://YWVzLTI1Ni1nY206cGFzcw@1.2.3.4:8388#x"), hidden);
    EXPECT_EQ(scrub("link=VMESS://eyJhZGQiOiIxLjIuMy40In0="), "link=" + hidden);
    EXPECT_EQ(scrub("hysteria://a hysteria2://b tuic://c trojan://d anytls://e ssr://f"),
              QStringList(6, hidden).join(' '));
    EXPECT_EQ(scrub("http://8.8.8.8/x"), "http://8.8.*.*/x");  // not a share link
}

TEST(DiagScrub, PublicIpv4KeepsItsFirstTwoNumbers) {
    EXPECT_EQ(scrub("8.8.8.8"), "8.8.*.*");
    EXPECT_EQ(scrub("dial 203.0.113.7:443 failed"), "dial 203.0.*.*:443 failed");
    EXPECT_EQ(scrub("172.32.0.1"), "172.32.*.*");
    EXPECT_EQ(scrub("172.15.0.1"), "172.15.*.*");
    EXPECT_EQ(scrub("198.20.0.1"), "198.20.*.*");
    EXPECT_EQ(scrub("192.169.1.1"), "192.169.*.*");
    EXPECT_EQ(scrub("100.64.0.1"), "100.64.*.*");
    EXPECT_EQ(scrub("255.255.255.255"), "255.255.*.*");
}

TEST(DiagScrub, PrivateLoopbackAndTestIpv4Stay) {
    for (const char* address :
         {"10.1.2.3", "127.0.0.1", "192.168.1.1", "172.16.0.1", "172.20.0.5", "172.31.255.255",
          "169.254.10.1", "198.18.0.1", "198.19.0.1", "0.0.0.0"}) {
        EXPECT_EQ(scrub(address), address);
    }
}

TEST(DiagScrub, InvalidIpv4Stays) {
    EXPECT_EQ(scrub("300.1.1.1"), "300.1.1.1");
    EXPECT_EQ(scrub("1.2.3.256"), "1.2.3.256");
    EXPECT_EQ(scrub("version 1.2.3"), "version 1.2.3");
}

TEST(DiagScrub, Ipv6LookingRunsAreMasked) {
    const QString hidden = QString::fromUtf8("<IPv6已隐去>");
    EXPECT_EQ(scrub("2001:db8:85a3:0:0:8a2e:370:7334"), hidden);
    EXPECT_EQ(scrub("mac AA:BB:CC:DD:EE:FF up"), "mac " + hidden + " up");
    EXPECT_EQ(scrub("at 12:34:56"), "at 12:34:56");  // a time is no address
}

TEST(DiagScrub, DomainsOutsideTheAllowListAreMasked) {
    EXPECT_EQ(scrub("GET https://panel.example.com/api"), "GET https://***.com/api");
    EXPECT_EQ(scrub("api.Example.COM"), "***.COM");  // the top-level label keeps its case
    EXPECT_EQ(scrub("notgithub.com"), "***.com");
    EXPECT_EQ(scrub("github.com.evil.io"), "***.io");
}

TEST(DiagScrub, AllowListedDomainsAndSubdomainsStay) {
    for (const char* domain :
         {"google.com", "www.google.com", "fonts.gstatic.com", "cloudflare.com", "apple.com",
          "api.GitHub.com", "openai.com", "chatgpt.com", "cdn.oaistatic.com", "anthropic.com",
          "claude.ai", "claude.com", "a.localhost"}) {
        EXPECT_EQ(scrub(domain), domain);
    }
}

TEST(DiagScrub, ProgramFileNamesStay) {
    EXPECT_EQ(scrub("started sing-box.exe"), "started sing-box.exe");
    EXPECT_EQ(scrub("Halvenor.Helper.EXE"), "Halvenor.Helper.EXE");
}

TEST(DiagScrub, MixedLine) {
    EXPECT_EQ(scrub("[12:00:01] sub https://sub.panel.net/api?token=abcdef123 from 8.8.4.4 via "
                    "192.168.0.1, fallback www.google.com"),
              "[12:00:01] sub https://***.net/api?token=ab***23 from 8.8.*.* via 192.168.0.1, "
              "fallback www.google.com");
}

TEST(DiagScrub, ApplyingTwiceChangesNothing) {
    const QStringList samples = {
        "password=abcdefghi",
        "id=8.8.8.8",
        "vless://550e8400-e29b-41d4-a716-446655440000@a.b.com:1#x y",
        "8.8.8.8.8.8.8.8",
        "1.2.3.4.example.com",
        "10.0.0.1.com",
        "id=abcdefab:ff:ff:ff:ff",
        "foo.secret:abcdefgh",
        "a.b-.c.com",
        "foo.example.com5",
        "uuid: 550e8400-e29b-41d4-a716-446655440000",
        "token=a.bcdefg x.y.zz",
        "pwd=abcdefuuid=12345678",
        "token=108uuid://.168EXE8io1+",
    };
    for (const QString& s : samples) {
        const QString once = scrubDiagnostics(s);
        EXPECT_EQ(scrubDiagnostics(once), once) << s.toStdString();
    }
}

TEST(DiagScrub, ApplyingTwiceChangesNothingOnRandomText) {
    // Fragments chosen so that random joins make keys, values, addresses, hex runs and domains
    // touch each other in every order.
    const QStringList parts = {
        "token", "id",        "pwd",    "=",         ":",     " ",   ".",   "-",        "_",
        "a",     "ff",        "1",      "255",       "8",     "10",  "172", "com",      "example",
        "io",    "exe",       "://",    "ss",        "@",     "*",   "<",   "/",        "github",
        "0",     "+",         "abcdef", "12ab",      "\n",    "中",  "ab",  "550e8400", "-e29b",
        "cd",    "google",    "X",      "localhost", "uuid=", "id:", "xid", "TOKEN",    "Id",
        "::",    "hysteria2", "x.y",    ".exe",      "-a",    "\"",  "\\",  "Bearer ",  "access_",
        "p@s!",  "#",         "/s/",    "/link/",    "\t",    "%",   "~",   "word",     "mail@"};
    std::mt19937 rng(20250109);
    std::uniform_int_distribution<qsizetype> pick(0, parts.size() - 1);
    std::uniform_int_distribution<int> length(1, 24);
    for (int i = 0; i < 20000; ++i) {
        QString s;
        for (int n = length(rng); n > 0; --n) s += parts.at(pick(rng));
        const QString once = scrubDiagnostics(s);
        ASSERT_EQ(scrubDiagnostics(once), once) << s.toStdString();
    }
}
