#include <gmock/gmock.h>

#include <QString>
#include <QStringList>

#include <random>
#include <thread>
#include <vector>

#include "app/diag/diag_scrub.h"
#include "app/diag/diag_scrub_rules.h"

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

// Every shape the mask meets, with the text it gives; each output is stable under a second pass.
TEST(DiagScrub, MasksEveryKnownShape) {
    struct Case {
        const char* text;
        const char* masked;
    } cases[] = {
        {"", ""},
        {"连接成功, latency 120 ms", "连接成功, latency 120 ms"},
        // Secret values keep their key and separator, and two characters each side.
        {"password=abcdefghi", "password=ab***hi"},
        {"Token: abc123xyz", "Token: ab***yz"},
        {"AUTHORIZATION = Bearer.x", "AUTHORIZATION = Be***.x"},
        {"auth_data:abcdef/ghij+kl", "auth_data:ab***kl"},
        {"uuid=0123456789", "uuid=01***89"},
        {"id: 123456 done", "id: *** done"},
        {"token=abc", "token=abc"},
        // Names that hold a password or a one-time code without ending in the usual words.
        {"password_confirmation=hunter2secret passwordHash=abcdef123456",
         "password_confirmation=hu***et passwordHash=ab***56"},
        {"pass_word=hunter2secret passcode=12345678 pin=1234 otp=9876543",
         "pass_word=hu***et passcode=*** pin=*** otp=***"},
        {"verify_code=12345678 captcha=abcdefgh credentials=abcdefgh12 privkey=abcdefgh12",
         "verify_code=*** captcha=*** credentials=ab***12 privkey=ab***12"},
        {"jwt=eyJhbGciOi.eyJzdWIi.c2lnbmF0dXJl", "jwt=ey***Jl"},
        {"spin=12345678 shotpin=abcdefgh", "spin=12345678 shotpin=abcdefgh"},
        {"myid=abcdefgh", "myid=abcdefgh"},
        {"tokens=abcdefgh", "tokens=abcdefgh"},
        // A password key's short value is hidden whole.
        {"password=abcde", "password=***"},
        {"pwd: 12345", "pwd: ***"},
        {"password=12345", "password=***"},
        {R"({"psk":"abc"})", R"({"psk":"***"})"},
        // The whole value goes first, so no domain or address inside it is judged on its own.
        {"token=abc.example.com", "token=ab***om"},
        {"id=8.8.8.8", "id=***"},
        // Punctuation inside a value does not end it, nor do stars.
        {"password=Ab,1234567", "password=Ab***67"},
        {"password=p|ssw0rd99", "password=p|***99"},
        {"password=ab(cdefgh)", "password=ab***h)"},
        {"password=abcd**efghijkl", "password=ab***kl"},
        {"token=x**yzabcdefgh123", "token=x****23"},
        {"password=ab***cdefghij", "password=ab***ij"},
        {"password=abc&defgh123", "password=ab***23"},
        {"password=p*ssword123", "password=p****23"},
        {"password=hunter2*longtail99 next", "password=hu***99 next"},
        {"password=abc=defghijk", "password=ab***jk"},
        {"password=p@ss!w0rd#99 next", "password=p@***99 next"},
        // The log's own Chinese words end a value.
        {"token=abcdef123失败", "token=ab***23失败"},
        // Keys glued to a value before them chain; each value is masked, each key word stays.
        {"password=Summer2024token=x", "password=Su***24token=x"},
        {"pwd=abcdefgh9token=abcdefgh", "pwd=ab***h9token=ab***gh"},
        {"secret=abcdefghsecret=ijklmnopsecret=qrstuvwx",
         "secret=ab***ghsecret=ij***opsecret=qr***wx"},
        {"token: abcdef1ytoken: abcdef12", "token: ab***1ytoken: ab***12"},
        {"password=abctoken=12345678", "password=***token=***"},
        {"pwd=abcdefuuid=12345678", "pwd=ab***78"},
        {"pwd=abcdefuuid=abcdefuuid=abcdefuuid:12345678 x", "pwd=ab***78 x"},
        {"uuid=uuid12abuuid=google3ff255.-TOKEN:110exe", "uuid=uu***.-TOKEN:***"},
        // A key left without a value does not swallow the next key.
        {"pwd= auth_data=abcdefgh1", "pwd= auth_data=ab***h1"},
        {"password: token:abcdefgh1", "password: token:ab***h1"},
        // After a spaced "=", a name that only ends in a key word is a value with that key
        // chained to it: read as a name, the value before the key word would stay readable.
        {"pwd= apitoken=abcdefgh1", "pwd= ***token=ab***h1"},
        {"id = XVkXmXXkgkXmapi_key=lXVXXkgmghWm", "id = XV***Xmapi_key=lX***Wm"},
        // A key word glued before a full-width separator chains as before an ASCII one.
        {"auth_data VNW9q6GJDXTnpasswd：nmaRWTTllpnakW012", "auth_data VN***Tnpasswd：nm***12"},
        {"token=abcdefgh12pwd＝secretvalue99 ok", "token=ab***12pwd＝se***99 ok"},
        // Words after the key word still make it a key ("passwd_new").
        {"auth_data VNW9q6GJDXTnpasswd_xggpjb：nmaRWTTllpnakW012",
         "auth_data VN***Tnpasswd_xggpjb：nm***12"},
        // A key after a key left without a value owns what follows; glued to a value, it chains.
        {"password_password private_key: kngnDX@T4$Ezpassphrase=yxxxxxxx",
         "password_password private_key: kn***Ezpassphrase=yx***xx"},
        {"pwd=abcdefgh9secret_key=abcdefgh1", "pwd=ab***h9secret_key=ab***h1"},
        // A key's value in words is prose, and its words are read again: one may be a key.
        {"pwd PHPSESSID = Sxxxxxxxtoken=xxxxxxxx", "pwd PHPSESSID = Sx***xxtoken=xx***xx"},
        {"token xyzpassword secret1234", "token xyzpassword se***34"},
        // A name ending in a key word, then a spaced "=", is a key chained to the value before.
        {"secret= PHPSESSID = V+lXVkXmXXkgprivate_key=Xm4lXVXXkgmg",
         "secret= PHPSESSID = V+***kgprivate_key=Xm***mg"},
        {"token=abcdefpassword : hunter22 ok", "token=***password : hu***22 ok"},
        // Keys that name API keys, cookies, sessions, pass phrases, private and shared keys.
        {"X-Api-Key: abcdef123456", "X-Api-Key: ab***56"},
        {"api_key=abcdef123456&x=1", "api_key=ab***56&x=1"},
        {"apikey=abcdef123456", "apikey=ab***56"},
        {"accesskey=abcdef123456", "accesskey=ab***56"},
        {"Cookie: session=abcdef123; theme=dark", "Cookie: se***rk"},
        {"Set-Cookie: PHPSESSID=abcdef123; path=/; HttpOnly\nnext", "Set-Cookie: PH***ly\nnext"},
        {"PHPSESSID=abcdef123456", "PHPSESSID=ab***56"},
        {"session=abcdef123456", "session=ab***56"},
        {"passphrase=correcthorse", "passphrase=co***se"},
        {"private_key=abcdef123456", "private_key=ab***56"},
        {"pass=hunter22", "pass=hu***22"},
        {"pw=hunter22", "pw=hu***22"},
        {"auth=abcdef123", "auth=ab***23"},
        {R"({"auth": "abcdef123"})", R"({"auth": "ab***23"})"},
        {"key=sk-proj-abcdef123456", "key=sk***56"},
        {R"({"key": "AKIAIOSFODNN7EXAMPLE"})", R"({"key": "AK***LE"})"},
        {"email_code=482913", "email_code=***"},
        {R"({"pre_shared_key": "abcdef123"})", R"({"pre_shared_key": "ab***23"})"},
        {"monkey=abcdefgh", "monkey=abcdefgh"},
        // The password in the program's languages.
        {"密码: hunter2222", "密码: hu***22"},
        {"登录密碼=hunter22", "登录密碼=hu***22"},
        {"пароль=hunter22", "пароль=hu***22"},
        {"Пароль: hunter22", "Пароль: hu***22"},
        {"パスワード: hunter22", "パスワード: hu***22"},
        {"Passwort=hunter22", "Passwort=hu***22"},
        {"contraseña=hunter22", "contraseña=hu***22"},
        // Separators.
        {"token=>abcdef123", "token=>ab***23"},
        {"token:=abcdef123", "token:=ab***23"},
        {"token:\u00a0abcdef123", "token:\u00a0ab***23"},
        {"token：abcdef123", "token：ab***23"},
        {"token\tabc123xyz", "token\tab***yz"},
        {"password p@ssw0rd", "password p@***rd"},
        // Quoted, escaped and URL-encoded values.
        {R"({"token": "abcdef123", "ok": true})", R"({"token": "ab***23", "ok": true})"},
        {R"({\"password\":\"hunter22\"})", R"({\"password\":\"hu***22\"})"},
        {"%7B%22password%22%3A%22hunter22%22%7D", "%7B%22password%22%3A%22hu***22%22%7D"},
        {"password='correct horse battery staple' ok", "password='co***le' ok"},
        {"token%3Dabcdef123456%26flag%3D1", "token%3Dab***D1"},
        // Authorization, with its header's name or without.
        {"Authorization: Bearer eyJhbGciOi.J9x", "Authorization: Bearer ey***9x"},
        {"authorization=Basic dXNlcjpwYXNz", "authorization=Basic dX***Nz"},
        {"retry with Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig ok",
         "retry with Bearer ey***ig ok"},
        {"Bearer authentication failed", "Bearer authentication failed"},
        // Key words that end a key's name are keys, whatever is glued before them.
        {"access_token=abcdef123&x=1", "access_token=ab***23&x=1"},
        {"X-Auth-Token: abcdef123", "X-Auth-Token: ab***23"},
        {"apitoken=s3cretValue99", "apitoken=s3***99"},
        {"mytoken: abcdef123", "mytoken: ab***23"},
        {"userpassword=hunter22", "userpassword=hu***22"},
        {"dbpasswd=hunter22", "dbpasswd=hu***22"},
        {"clientsecret=abcdef123", "clientsecret=ab***23"},
        {"X-Api-AccessToken: abcdef123", "X-Api-AccessToken: ab***23"},
        {R"({"refreshToken":"abcdef123"})", R"({"refreshToken":"ab***23"})"},
        // Ordinary words and prose stay readable.
        {"used 3 tokens=3 today", "used 3 tokens=3 today"},
        {"mytoken expired", "mytoken expired"},
        {"valid=abcdefgh paid=12345678", "valid=abcdefgh paid=12345678"},
        {"nodeuuid=abcdefgh", "nodeuuid=abcdefgh"},
        {"token expired, password changed", "token expired, password changed"},
        {"token_type=bearer", "token_type=bearer"},
        {"refresh token\n2024-12-14 ok", "refresh token\n2024-12-14 ok"},
        {"OLDPWD=/home/user/projects", "OLDPWD=/home/user/projects"},
        {"PWD=/home/user", "PWD=/home/user"},
        // Private key blocks.
        {"-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n-----END PRIVATE KEY-----",
         "-----BEGIN PRIVATE KEY-----\nMI***SC\n-----END PRIVATE KEY-----"},
        {"key -----BEGIN RSA PRIVATE KEY-----MIIEpAIBAAKCAQEA7",
         "key -----BEGIN RSA PRIVATE KEY-----MI***A7"},
        // Tokens in paths and addresses.
        {"GET /token/abcdef123456 200", "GET /token/ab***56 200"},
        {"GET /link/AbCdEf123456 200", "GET /link/Ab***56 200"},
        {"/api/s/0123456789abcdef?flag=1", "/api/s/01***ef?flag=1"},
        {"GET /links/AbCdEf123456", "GET /links/AbCdEf123456"},
        {"https://user:hunter22@localhost:8080/", "https://user:hu***22@localhost:8080/"},
        {"https://user:p4ss!word@example.com", "https://user:p4***rd@***.com"},
        {"x://a@b.cd;e@f.", "x://***@***.cd;e@f."},
        {"http://a@b.cd,e@f.gh", "http://***@***.cd,***@***.gh"},
        {"mail john.smith@example.com", "mail jo***th@***.com"},
        {"to ab@github.com", "to ***@github.com"},
        // Payment pages and payment-app addresses, as the toolkit's own warnings name them.
        {"Unable to detect a web browser to launch 'http://panel.example.com/pay/2024121612345678'",
         "Unable to detect a web browser to launch 'http://***.com/pay/20***78'"},
        {"https://pay.example.com/submit.php?out_trade_no=2024121612345678&sign=0123456789abcdef",
         "https://***.com/submit.php?out_trade_no=2024121612345678&sign=01***ef"},
        {"launch 'alipays://platformapi/startapp?saId=10000007&qrcode=https%3A%2F%2Fqr.x.com%2Fb' "
         "x",
         "launch '<支付链接已隐去> x"},
        {"weixin://wxpay/bizpayurl?pr=AbCdEf1", "<支付链接已隐去>"},
        // Share links, whole, also after a key; a placeholder is read as one.
        {"vless://550e8400-e29b-41d4-a716-446655440000@panel.example.com:443?type=ws#HK%2001 next",
         "<节点链接已隐去> next"},
        {"ss://YWVzLTI1Ni1nY206cGFzcw@1.2.3.4:8388#x", "<节点链接已隐去>"},
        {"link=VMESS://eyJhZGQiOiIxLjIuMy40In0=", "link=<节点链接已隐去>"},
        {"uuid=vmess://eyJhZGQiOiJ4In0", "uuid=<节点链接已隐去>"},
        {"hysteria://a hysteria2://b tuic://c trojan://d anytls://e ssr://f",
         "<节点链接已隐去> <节点链接已隐去> <节点链接已隐去> <节点链接已隐去> <节点链接已隐去> "
         "<节点链接已隐去>"},
        {"cookie: ss://**", "cookie: <节点链接已隐去>"},
        // A scheme glued to the text before it starts a link all the same.
        {"ab***ss://x&vless://uuid@h:1 ok", "ab***<节点链接已隐去> ok"},
        {"io***ss://a***ss://b&alipays://qr/x", "io***<节点链接已隐去>"},
        {"http://8.8.8.8/x", "http://8.8.*.*/x"},
        // UUIDs.
        {"user 550e8400-e29b-41d4-a716-446655440000 ok",
         "user ********-****-****-****-************ ok"},
        {"550E8400-E29B-41D4-A716-446655440000", "********-****-****-****-************"},
        // IPv4: public addresses keep their first two numbers.
        {"8.8.8.8", "8.8.*.*"},
        {"dial 203.0.113.7:443 failed", "dial 203.0.*.*:443 failed"},
        {"172.32.0.1 172.15.0.1 198.20.0.1 192.169.1.1 100.64.0.1 255.255.255.255",
         "172.32.*.* 172.15.*.* 198.20.*.* 192.169.*.* 100.64.*.* 255.255.*.*"},
        {"10.1.2.3 127.0.0.1 192.168.1.1 172.16.0.1 172.20.0.5 172.31.255.255 169.254.10.1 "
         "198.18.0.1 198.19.0.1 0.0.0.0",
         "10.1.2.3 127.0.0.1 192.168.1.1 172.16.0.1 172.20.0.5 172.31.255.255 169.254.10.1 "
         "198.18.0.1 198.19.0.1 0.0.0.0"},
        {"300.1.1.1 1.2.3.256 version 1.2.3", "300.1.1.1 1.2.3.256 version 1.2.3"},
        {"1.2.3.4.example.com", "1.2.*.*.***.com"},
        // IPv6, full and compressed; loopback, link-local and private ones stay.
        {"2001:db8:85a3:0:0:8a2e:370:7334", "<IPv6已隐去>"},
        {"2408:8207:2426:1f50::1", "<IPv6已隐去>"},
        {"[2a01:4f8:c17:b8f::2]:443", "[<IPv6已隐去>]:443"},
        {"mac AA:BB:CC:DD:EE:FF up", "mac <IPv6已隐去> up"},
        {"::1 [::1]:8080 fe80::1c2d:3e4f:5a6b:7c8d fd00::1 0:0:0:0:0:0:0:1",
         "::1 [::1]:8080 fe80::1c2d:3e4f:5a6b:7c8d fd00::1 0:0:0:0:0:0:0:1"},
        {"at 12:34:56, std::string", "at 12:34:56, std::string"},
        // Domains outside the allow-list keep their top-level label as written.
        {"GET https://panel.example.com/api", "GET https://***.com/api"},
        {"api.Example.COM", "***.COM"},
        {"notgithub.com", "***.com"},
        {"github.com.evil.io", "***.io"},
        {"google.com www.google.com fonts.gstatic.com cloudflare.com apple.com api.GitHub.com "
         "openai.com chatgpt.com cdn.oaistatic.com anthropic.com claude.ai claude.com a.localhost",
         "google.com www.google.com fonts.gstatic.com cloudflare.com apple.com api.GitHub.com "
         "openai.com chatgpt.com cdn.oaistatic.com anthropic.com claude.ai claude.com a.localhost"},
        {"started sing-box.exe Halvenor.Helper.EXE", "started sing-box.exe Halvenor.Helper.EXE"},
        // The names of files a report is about stay, and so does a name after a path's separator;
        // a host with the same last label is still a host.
        {"✗ C:/Users/x/logs/helper.log 取不到(错误码 3)",
         "✗ C:/Users/x/logs/helper.log 取不到(错误码 3)"},
        {"==== 内核 core.log ==== data-protection.key.bad-20261216T222154Z",
         "==== 内核 core.log ==== data-protection.key.bad-20261216T222154Z"},
        {"prefs.json Qt6Core.dll libssl.so.3 key.pem sign.txt app.yaml",
         "prefs.json Qt6Core.dll libssl.so.3 key.pem sign.txt app.yaml"},
        {"C:\\Users\\me\\panel.example.net", "C:\\Users\\me\\panel.example.net"},
        {"panel.example.so https://panel.example.so/x.json", "***.so https://***.so/x.json"},
        // "Bearer" before an ordinary word is prose, whatever follows the word.
        {"token_type=bearer expires=3600", "token_type=bearer expires=3600"},
        {"[12:00:01] sub https://sub.panel.net/api?token=abcdef123 from 8.8.4.4 via 192.168.0.1, "
         "fallback www.google.com",
         "[12:00:01] sub https://***.net/api?token=ab***23 from 8.8.*.* via 192.168.0.1, fallback "
         "www.google.com"},
    };
    for (const Case& c : cases) {
        const QString once = scrub(c.text);
        EXPECT_EQ(once, QString::fromUtf8(c.masked)) << c.text;
        EXPECT_EQ(scrubDiagnostics(once), once) << c.text;
    }
}

// Shapes that once left a secret readable: other separators and markup around the key, tokens that
// name themselves, blocks, encoded and deeper links, glued UUIDs, and values on the next line.
TEST(DiagScrub, HidesSecretsInEveryFormTheyAreWritten) {
    struct Case {
        const char* text;
        const char* masked;
    } cases[] = {
        {"password -> hunter2secret", "password -> hu***et"},
        {"**password**: hunter2hunter", "**password**: hu***er"},
        {"note*id=abcdef123456", "note*id=ab***56"},
        {"password=\x0c"
         "abcdef123456",
         "password=\x0c"
         "ab***56"},
        {"<password>hunter2secret</password> <token>abcdef123456</token>",
         "<password>hu***et</password> <token>ab***56</token>"},
        {"<Password attr=\"1\">hunter2secret</Password>",
         "<Password attr=\"1\">hu***et</Password>"},
        {"<title>hello world again</title>", "<title>hello world again</title>"},
        // Tokens that carry their own kind.
        {"got eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.c2lnbmF0dXJlMTIz ok", "got ey***Iz ok"},
        {"ghp_abcdefghijklmnopqrstuvwxyz0123456789 github_pat_11ABCDEFG0abcdefghijklmn_xyz",
         "gh***89 gi***yz"},
        {"sk-proj-abcdefghijklmnopqrstuvwxyz0123456789 AKIAIOSFODNN7EXAMPLE", "sk***89 AK***LE"},
        {"the task-scheduler-module-abc ran", "the task-scheduler-module-abc ran"},
        {"-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQOYBF0abcdefgh\n=AbCd\n"
         "-----END PGP PRIVATE KEY BLOCK-----",
         "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQ***Cd\n-----END PGP PRIVATE KEY BLOCK-----"},
        // Subscription tokens in encoded addresses and after a short segment.
        {"https%3A%2F%2Fpanel.example.com%2Fs%2Fabcdef0123456789 ok",
         "https%3A%2F%2F***.com%2Fs%2Fab***89 ok"},
        {"https://sub.example.com/sub/clash/abcdef0123456789 /sub/v2/abcdef0123456789",
         "https://***.com/sub/clash/ab***89 /sub/v2/ab***89"},
        {"GET /s/abc/abcdef0123456789?x=1", "GET /s/abc/ab***89?x=1"},
        // The password said in words.
        {"密码是hunter2secret", "密码是hu***et"},
        {"密码是否正确", "密码是否正确"},
        // UUIDs glued to a word.
        {"user_550e8400-e29b-41d4-a716-446655440000 id_550e8400-e29b-41d4-a716-446655440000",
         "user_********-****-****-****-************ id_********-****-****-****-************"},
        {"550e8400-e29b-41d4-a716-446655440000x", "********-****-****-****-************x"},
        // A share link glued to what stands before it.
        {"io***ss://SecretLinkBody next", "io***<节点链接已隐去> next"},
        {"链接:vless://550e8400@h:1 ok", "链接:<节点链接已隐去> ok"},
        // A YAML value on the next, indented line.
        {"secret:\n  abcdefgh", "secret:\n  ab***gh"},
        {"secret:\n  abcdefgh123\nnext: 1", "secret:\n  ab***23\nnext: 1"},
        {"password:\n[12:00:01] started", "password:\n[12:00:01] started"},
        // Short secrets are hidden whole: a one-time code keeps none of its digits.
        {"email_code=482913 token=abcdefg", "email_code=*** token=***"},
        {"password=abcdefghi", "password=ab***hi"},
    };
    for (const Case& c : cases) {
        const QString once = scrub(c.text);
        EXPECT_EQ(once, QString::fromUtf8(c.masked)) << c.text;
        EXPECT_EQ(scrubDiagnostics(once), once) << c.text;
    }
}

// A key word anywhere in a name's words makes it a key; a code is hidden whole; a long hexadecimal
// path segment is a token wherever the address points.
TEST(DiagScrub, HidesKeysByAnyWordCodesWholeAndHexPathTokens) {
    struct Case {
        const char* text;
        const char* masked;
    } cases[] = {
        // A key word that begins a longer name, or stands among its words.
        {"password_new=hunter2secret passwordNew: hunter2secret",
         "password_new=hu***et passwordNew: hu***et"},
        {"passwordnew=hunter2secret password2=hunter2secret",
         "passwordnew=hu***et password2=hu***et"},
        {"pass_hash=abcdef123456 pass-phrase: abcdef123456",
         "pass_hash=ab***56 pass-phrase: ab***56"},
        {"new_password_hash=abcdef123456 X-Token-Value: abc def",
         "new_password_hash=ab***56 X-Token-Value: ***"},
        {R"({"userPasswordText":"hunter2secret"})", R"({"userPasswordText":"hu***et"})"},
        {"token_expires_at=2024-12-14T10:00:00", "token_expires_at=20***00"},
        // A one-time code keeps none of its digits, whatever its key.
        {"pin_code=12345678 pinCode=12345678 pincode=12345678",
         "pin_code=*** pinCode=*** pincode=***"},
        {"verify_code=12345678 captcha: abcdefgh", "verify_code=*** captcha: ***"},
        {"验证码: 12345678 token=12345678", "验证码: *** token=***"},
        // Words that only contain a key word stay.
        {"ping=12345678 pinned=abcdefgh passport=abcdefgh",
         "ping=12345678 pinned=abcdefgh passport=abcdefgh"},
        {"keyboard=abcdefgh tokens=abcdefgh sessions: abcdefgh",
         "keyboard=abcdefgh tokens=abcdefgh sessions: abcdefgh"},
        // A subscription token as a path segment on a host of its own; a number or a file is not
        // one.
        {"https://cdn.example.net/0123456789abcdef0123456789abcdef", "https://***.net/01***ef"},
        {"GET /0123456789ABCDEF0123456789abcdef/clash?flag=1", "GET /01***ef/clash?flag=1"},
        {"/orders/2024121612345678 /cache/0123456789abcdef.json",
         "/orders/2024121612345678 /cache/0123456789abcdef.json"},
    };
    for (const Case& c : cases) {
        const QString once = scrub(c.text);
        EXPECT_EQ(once, QString::fromUtf8(c.masked)) << c.text;
        EXPECT_EQ(scrubDiagnostics(once), once) << c.text;
    }
}

// A value is what follows a separator: an ordinary name after "Bearer" or after a key and a blank
// is the next pair's name, not the token; a token there is masked as ever.
TEST(DiagScrub, ANameAfterBearerOrABlankIsNotTheValue) {
    struct Case {
        const char* text;
        const char* masked;
    } cases[] = {
        {"token_type: Bearer expires_in=3600", "token_type: Bearer expires_in=3600"},
        {"WWW-Authenticate: Bearer error_description=\"expired\"",
         "WWW-Authenticate: Bearer error_description=\"expired\""},
        {"401 Bearer invalid_token", "401 Bearer invalid_token"},
        {"authorization=Bearer expires_in=3600", "authorization=Bearer expires_in=3600"},
        {"token expires_in=3600 id scope=profile", "token expires_in=3600 id scope=profile"},
        {"Authorization Bearer Authorization Bearer", "Authorization Bearer Authorization Bearer"},
        {"token_type=Bearer", "token_type=Bearer"},
        // Tokens, also where they end in padding or look like a name with digits.
        {"retry Bearer eyJhbGciOiJIUzI1NiJ9.x ok", "retry Bearer ey***.x ok"},
        {"token YWJjZGVmZ2hpams= ok", "token YW***s= ok"},
        {"token abc_def_123456=x", "token ab***=x"},
        {"authorization=Bearer abcdef123456", "authorization=Bearer ab***56"},
    };
    for (const Case& c : cases) {
        const QString once = scrub(c.text);
        EXPECT_EQ(once, QString::fromUtf8(c.masked)) << c.text;
        EXPECT_EQ(scrubDiagnostics(once), once) << c.text;
    }
}

// The rules' table shows an example of each rule: each holds for the whole mask.
TEST(DiagScrub, EachRuleMasksItsExampleAsItsTableSays) {
    for (const diag_scrub::Rule& rule : diag_scrub::rules()) {
        const QString once = scrub(rule.example);
        EXPECT_EQ(once, QString::fromUtf8(rule.masked)) << rule.name;
        EXPECT_EQ(scrubDiagnostics(once), once) << rule.name;
    }
}

// Long runs a line name or a reply can hold: each is masked as a whole, never cut short, and key
// words glued to name characters of other scripts are plain text.
TEST(DiagScrub, LongRunsAreMaskedWhole) {
    using diag_scrub::scrubUnbounded;
    const QString name = QString("a-").repeated(131072);
    const QString line = QString::fromUtf8("切节点「") + name + QString::fromUtf8("」→ ok");
    EXPECT_EQ(scrubUnbounded(line), line);
    const QString value = QString("9").repeated(1 << 20);
    EXPECT_EQ(scrubUnbounded("token=" + value + " ok"), "token=99***99 ok");
    EXPECT_EQ(scrubUnbounded(name + "example.com"), "***.com");
    for (const char* piece : {"密码", "token密", "pwd码"}) {
        const QString run = QString::fromUtf8(piece).repeated(50000);
        EXPECT_EQ(scrubUnbounded(run), run) << piece;
    }
}

// A line longer than the bound is cut back to a white space near the bound, so that no value is
// left short enough to pass for a whole one; the mark says how much went, the other lines are
// masked as ever, and a second pass neither cuts nor masks again.
TEST(DiagScrub, CutsEachOverlongLineBeforeMaskingIt) {
    const QString words = QString("word ").repeated(diag_scrub::kLineBound / 4);
    const QString cutLine = words + "token=abcdefghijklmnop";
    const QString text = "password=hunter2secret\n" + cutLine + "\n8.8.8.8 ok";
    const QString once = scrubDiagnostics(text);
    const QStringList lines = once.split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "password=hu***et");
    EXPECT_TRUE(lines[1].startsWith("word word ")) << lines[1].left(40).toStdString();
    EXPECT_TRUE(lines[1].contains(QString::fromUtf8("…(本行过长, 已截去 ")));
    EXPECT_FALSE(lines[1].contains("token")) << lines[1].right(80).toStdString();
    EXPECT_LT(lines[1].size(), cutLine.size() - 16);
    EXPECT_EQ(lines[2], "8.8.*.* ok");
    EXPECT_EQ(scrubDiagnostics(once), once);

    // A run with no white space near the cut is cut where the bound falls; a line that masks
    // to more characters than the bound is not cut on the second pass.
    const QString run = QString("x").repeated(diag_scrub::kLineBound * 2);
    const QString cutRun = scrubDiagnostics(run);
    EXPECT_LT(cutRun.size(), diag_scrub::kLineBound);
    EXPECT_EQ(scrubDiagnostics(cutRun), cutRun);
    const QString links = QString("ss://a ").repeated(diag_scrub::kLineBound / 7);
    const QString masked = scrubDiagnostics(links);
    EXPECT_GT(masked.size(), diag_scrub::kLineBound);
    EXPECT_FALSE(masked.contains(QString::fromUtf8("本行过长")));
    EXPECT_EQ(scrubDiagnostics(masked), masked);
}

// A line cut with no white space near the bound: whatever the cut splits is left out whole, so no
// part of a UUID, an address or a value shows; a second pass changes nothing.
TEST(DiagScrub, ACutShowsNoPartOfWhatItSplits) {
    struct Case {
        const char* secret;
        const char* parts[3];  // none of them may show
    } cases[] = {
        {"550e8400-e29b-41d4-a716-446655440000", {"550e", "a716", "4466"}},
        {"203.0.113.97", {"203.0.113", "113.9", "0.113"}},
        {"panel.example-airport.com", {"panel", "example", "airport"}},
        {"token=abcdef0123456789abcdef", {"abcdef01", "6789ab", "0123"}},
    };
    for (const Case& c : cases) {
        const QString secret = QString::fromUtf8(c.secret);
        // The bound falls inside the secret, wherever the filler ends.
        for (qsizetype into : {3, 9, 15}) {
            const qsizetype before = diag_scrub::kLineBound - 32 - into;
            const QString line = "(" + QString("x").repeated(before) + "," + secret + "-" +
                                 QString("y").repeated(2000);
            const QString once = scrubDiagnostics(line);
            EXPECT_TRUE(once.contains(QString::fromUtf8("…(本行过长, 已截去 "))) << c.secret;
            for (const char* part : c.parts)
                EXPECT_FALSE(once.contains(part)) << c.secret << " " << into << ": " << part;
            EXPECT_EQ(scrubDiagnostics(once), once) << c.secret;
        }
    }
}

TEST(DiagScrub, LoneSurrogateDoesNotStopTheMasking) {
    QString text = "password=abcdefghi ";
    text += QChar(0xD800);
    text += " 8.8.8.8";
    EXPECT_EQ(scrubDiagnostics(text),
              QString("password=ab***hi ") + QChar::ReplacementCharacter + " 8.8.*.*");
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
        "pw: \"abcdef\\\"x",
        "password='hunter\\'x",
        "Bearer example.comss://ss://",
        "password = &3f2b1c4d-1111-2222-3333-444455556666=",
        "-----BEGIN PRIVATE KEY-----pwa1-----ENDhunter2example.com",
        "Bearer abcdefss://x",
        // A later rule's mask beside what a rule read: a name's sign, a token cut short, a link
        // glued to a path segment, an address that took a name's first letters.
        "Bearer expires_in-a::中",
        "Bearer key.id+pwd172tokenpwduuid=examplessxid\\1",
        "255/s/пароль1->aabexe=>com密",
        "uuid=\\access_?пароль验证码是pwdя=cdab",
        "::8парольxidcodeé=>hysteria2id=Bearer sspass_",
        "пароль\tcom-a::-/",
        "com://ff0123456789abcdef0123&p@s!",
        "/0123456789abcdef0123hysteria2://x",
    };
    for (const QString& s : samples) {
        const QString once = scrubDiagnostics(s);
        EXPECT_EQ(scrubDiagnostics(once), once) << s.toStdString();
    }
}

TEST(DiagScrub, ApplyingTwiceChangesNothingOnRandomText) {
    // Fragments chosen so that random joins make keys, values, addresses, hex runs and domains
    // touch each other in every order.
    const QStringList parts = {"token",
                               "id",
                               "pwd",
                               "=",
                               ":",
                               " ",
                               ".",
                               "-",
                               "_",
                               "a",
                               "ff",
                               "1",
                               "255",
                               "8",
                               "10",
                               "172",
                               "com",
                               "example",
                               "io",
                               "exe",
                               "://",
                               "ss",
                               "@",
                               "*",
                               "<",
                               "/",
                               "github",
                               "0",
                               "+",
                               "abcdef",
                               "12ab",
                               "\n",
                               "中",
                               "ab",
                               "550e8400",
                               "-e29b",
                               "cd",
                               "google",
                               "X",
                               "localhost",
                               "uuid=",
                               "id:",
                               "xid",
                               "TOKEN",
                               "Id",
                               "::",
                               "hysteria2",
                               "x.y",
                               ".exe",
                               "-a",
                               "\"",
                               "\\",
                               "Bearer ",
                               "access_",
                               "p@s!",
                               "#",
                               "/s/",
                               "/link/",
                               "\t",
                               "%",
                               "~",
                               "word",
                               "mail@",
                               "密",
                               "码",
                               "ſ",
                               "K",
                               "é",
                               "я",
                               "=>",
                               ":=",
                               "\u00a0",
                               "pass",
                               "key",
                               "%22",
                               "%3A",
                               "***",
                               "'",
                               "?",
                               "&",
                               ";",
                               "失败",
                               "пароль",
                               "::",
                               "fe80",
                               "<节点链接已隐去>",
                               "-----BEGIN PRIVATE KEY-----"};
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

// A suite of its own, so it runs in a process where nothing has compiled the rules yet: lines
// masked on several threads while the worker still compiles them all come out masked.
TEST(DiagScrubFirstLines, LinesMaskedWhileTheRulesCompileAreMasked) {
    diag_scrub::prepareInBackground();
    std::vector<QString> out(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < out.size(); ++i) {
        threads.emplace_back([&out, i] {
            out[i] = scrubDiagnostics(QStringLiteral(
                "sign-in token=abcd1234efgh5678 from 203.0.113.9 for bob@mail.example"));
        });
    }
    for (std::thread& t : threads) t.join();
    for (const QString& line : out) {
        EXPECT_FALSE(line.contains(QStringLiteral("abcd1234efgh5678"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("203.0.113.9"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("bob@mail.example"))) << line.toStdString();
    }
}
