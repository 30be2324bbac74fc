#include <gmock/gmock.h>

#include "support/await_task.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <openssl/evp.h>

#include "app/diag/diag_log.h"
#include "app/net/net_client.h"
#include "app/nodes/subscription.h"
#include "fixtures/http_fixture.h"
#include "support/event_wait.h"
#include "support/fake_clock.h"
#include "support/scoped_prefs.h"

// Readable failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
// Stays outside the anonymous namespace below, because GoogleTest finds PrintTo through the
// namespace of the argument's type. Without it a failed ElementsAre would not show the name and
// link in readable form.
inline void PrintTo(const ProxyNode& n, std::ostream* os) {
    *os << "{" << n.name.toStdString() << ", " << n.link.toStdString() << "}";
}

namespace {

using testing::ElementsAre;

QString b64(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64());
}

// URL-safe alphabet without padding, as many panels send it.
QString b64Url(const QByteArray& bytes) {
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The whole JSON becomes the Base64 payload after the scheme, so the server address is visible
// only after decoding.
QString vmess(const char* json) {
    return "vmess://" + b64(QByteArray(json));
}

// AES-128-ECB of exactly what is given: the caller decides the padding.
QByteArray aesRaw(const QByteArray& plain, const QByteArray& key) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // OpenSSL reads 16 key bytes from the bare pointer and is not told the array's length, so the
    // key must hold at least 16. ECB uses no IV, hence the null last argument.
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.constData()), nullptr);
    // With OpenSSL's own padding on, a correct block would be added after the given bytes and the
    // tests could not produce a wrong one. With it off the input must be whole 16-byte blocks,
    // which pkcs7() and the hand-built blocks provide.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // One spare block, because EncryptUpdate may need more room than the input size; the resize
    // below cuts the array back to the bytes really written.
    QByteArray out(plain.size() + 16, '\0');
    int n = 0;
    int tail = 0;
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                      reinterpret_cast<const unsigned char*>(plain.constData()),
                      static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(n + tail);
    return out;
}

// Adds 1 to 16 bytes, each holding the number added: "ok" gets 14 bytes of value 14, while a
// 16-byte text gets a full extra block of value 16. The padding is never empty, so the last byte
// can be read as a count.
QByteArray pkcs7(QByteArray plain) {
    const int pad = 16 - int(plain.size() % 16);
    return plain.append(QByteArray(pad, char(pad)));
}

// The body a panel sends for `plain` under the token's key.
QString encryptedBody(const QByteArray& plain, const QByteArray& key) {
    return b64(aesRaw(pkcs7(plain), key));
}

// ---- share links ---------------------------------------------------------------------------

struct LinkCase {
    const char* what;
    QString link;
    // The results expected for the link from nameOf, hostOf and connKeyOf, in that order.
    QString name;
    QString host;
    QString key;
};

TEST(ShareLink, NameHostAndIdentityOfEachForm) {
    const QString ssUser = b64Url("aes-256-gcm:pass");  // "YWVzLTI1Ni1nY206cGFzcw"
    const QString legacy = b64("aes-128-gcm:p@ss@203.0.113.5:8388");
    const QString legacy6 = b64Url("chacha20-ietf-poly1305:pw@[2001:db8::1]:8388");
    // The port is a string here and a number in the next link. The expected keys keep that
    // difference: "443" in quotes in one, a bare 443 in the other.
    const QString vmessFull = vmess(
        R"({"v":"2","ps":"香港 01","add":"hk.example.com","port":"443","id":"u-1","net":"ws"})");
    const QString vmessNoPs = vmess(R"({"add":"1.2.3.4","port":443,"ps":""})");
    const QString vmessBare = vmess(R"({"port":443,"id":"u-2"})");
    const QString vmessUrlSafe = "vmess://" + b64Url(R"({"add":"v.example.org","ps":"日本?"})");
    // The key is the JSON without "ps" and with its members sorted, so renaming a node or
    // reordering its members leaves the key alone.
    const QString fullKey =
        R"(vmess:{"add":"hk.example.com","id":"u-1","net":"ws","port":"443","v":"2"})";

    // A URI key drops the fragment and sorts the query parameters, so "sni=...&insecure=0" becomes
    // "insecure=0&sni=...". Everything else stays as written, including percent escapes, the case
    // of the scheme and the case of the host, although hostOf gives the host in lower case. In
    // names "+" reads as a space, unless the escapes are bad and the raw text is kept.
    const std::vector<LinkCase> cases = {
        {"anytls, percent-encoded name",
         "anytls://secret@hk.example.com:443?sni=hk.example.com&insecure=0#%E9%A6%99%E6%B8%AF%2001",
         "香港 01", "hk.example.com",
         "anytls://secret@hk.example.com:443?insecure=0&sni=hk.example.com"},
        {"ss SIP002, plus in name", "ss://" + ssUser + "@1.2.3.4:8388#JP+Tokyo", "JP Tokyo",
         "1.2.3.4", "ss://" + ssUser + "@1.2.3.4:8388"},
        {"ss SIP002 with plugin",
         "ss://" + ssUser + "@s.example.net:443/?plugin=obfs-local%3Bobfs%3Dhttp#s", "s",
         "s.example.net", "ss://" + ssUser + "@s.example.net:443/?plugin=obfs-local%3Bobfs%3Dhttp"},
        {"ss legacy, password holding @", "ss://" + legacy + "#old", "old", "203.0.113.5",
         "ss://" + legacy},
        // Unnamed vmess and old-form ss lines are named by the server host they carry, not by
        // the URI host, which would be a piece of their Base64.
        {"ss legacy without a name", "SS://" + legacy, "203.0.113.5", "203.0.113.5",
         "SS://" + legacy},
        {"ss legacy on IPv6", "ss://" + legacy6 + "#v6", "v6", "2001:db8::1", "ss://" + legacy6},
        {"trojan on IPv6", "trojan://pw@[2001:db8::2]:443?type=tcp&sni=t.example.org#T", "T",
         "2001:db8::2", "trojan://pw@[2001:db8::2]:443?sni=t.example.org&type=tcp"},
        {"trojan without fragment", "trojan://pw@Node.Example.org:443?allowInsecure=1",
         "node.example.org", "node.example.org",
         "trojan://pw@Node.Example.org:443?allowInsecure=1"},
        {"trojan with an empty fragment", "trojan://pw@t.example.org:443#", "t.example.org",
         "t.example.org", "trojan://pw@t.example.org:443"},
        {"vless, emoji and plus",
         "vless://"
         "uuid@v.example.com:443?type=ws&security=tls&path=%2Fws#%F0%9F%87%AF%F0%9F%87%B5+Tokyo",
         "🇯🇵 Tokyo", "v.example.com",
         "vless://uuid@v.example.com:443?path=%2Fws&security=tls&type=ws"},
        {"vless with a raw non-ASCII name", "vless://uuid@v.example.com:443#日本%2001", "日本 01",
         "v.example.com", "vless://uuid@v.example.com:443"},
        {"vmess with ps and add", vmessFull, "香港 01", "hk.example.com", fullKey},
        {"vmess, fragment wins over ps", vmessFull + "#Mine", "Mine", "hk.example.com", fullKey},
        {"vmess with empty ps", vmessNoPs, "1.2.3.4", "1.2.3.4",
         R"(vmess:{"add":"1.2.3.4","port":443})"},
        {"vmess without ps and add", vmessBare, "", "", R"(vmess:{"id":"u-2","port":443})"},
        {"vmess, URL-safe unpadded", vmessUrlSafe, "日本?", "v.example.org",
         R"(vmess:{"add":"v.example.org"})"},
        // Malformed links still give a name and a key, never a crash.
        {"bad escape keeps the raw name", "trojan://pw@t.example.org:443#a+b%zz", "a+b%zz",
         "t.example.org", "trojan://pw@t.example.org:443"},
        {"truncated UTF-8 keeps the raw name", "vless://u@v.example.com:1#%E4%B8", "%E4%B8",
         "v.example.com", "vless://u@v.example.com:1"},
        {"trailing percent", "anytls://s@a.example.com:1#100%", "100%", "a.example.com",
         "anytls://s@a.example.com:1"},
        {"port out of range", "trojan://pw@t.example.org:99999", "节点", "?",
         "trojan://pw@t.example.org:99999"},
        {"broken IPv6", "vless://u@[::1:443?b=2&a=1", "节点", "?", "vless://u@[::1:443?a=1&b=2"},
        {"no host", "anytls://", "", "?", "anytls://"},
        {"ss with neither @ nor Base64", "ss://%%%", "节点", "?", "ss://%%%"},
        {"vmess that is not Base64 JSON", "vmess://bm90IGpzb24", "bm90igpzb24", "bm90igpzb24",
         "vmess://bm90IGpzb24"},
    };
    // All three readings are checked for each link, so a malformed one must get through each of
    // them; the trace names the failing row.
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Subscription::nameOf(c.link), c.name);
        EXPECT_EQ(Subscription::hostOf(c.link), c.host);
        EXPECT_EQ(Subscription::connKeyOf(c.link), c.key);
    }
}

TEST(ShareLink, IdentityIgnoresNameAndOrderButNotSettings) {
    EXPECT_EQ(Subscription::connKeyOf("trojan://pw@t.example.org:443?sni=a&type=tcp#One"),
              Subscription::connKeyOf("trojan://pw@t.example.org:443?type=tcp&sni=a#Two"));
    EXPECT_NE(Subscription::connKeyOf("trojan://pw@t.example.org:443?sni=a"),
              Subscription::connKeyOf("trojan://pw@t.example.org:443?sni=b"));

    // These two differ in "ps" and in member order, also inside the nested "tls" object, so
    // sorting only the top level would give them different keys.
    const QString a = vmess(R"({"ps":"A","add":"h","port":443,"tls":{"sni":"x","alpn":["h2"]}})");
    const QString b = vmess(R"({"tls":{"alpn":["h2"],"sni":"x"},"port":443,"add":"h","ps":"B"})");
    // Only the port differs from the first link, 444 instead of 443, and that alone must change
    // the key.
    const QString otherPort =
        vmess(R"({"ps":"A","add":"h","port":444,"tls":{"sni":"x","alpn":["h2"]}})");
    EXPECT_EQ(Subscription::connKeyOf(a), Subscription::connKeyOf(b));
    EXPECT_NE(Subscription::connKeyOf(a), Subscription::connKeyOf(otherPort));
}

TEST(ShareLink, SortDeepOrdersKeysByCodeUnitAtEveryDepth) {
    // U+1F600 is stored as surrogates (0xD83D...), which sort before U+FF01 by code unit even
    // though its code point is larger.
    const QByteArray json =
        R"({"！":1,"😀":[{"z":null,"y":true}],"b":{"d":1.5,"c":"q\"\n"},"A":-0})";
    const QJsonValue value = QJsonDocument::fromJson(json).object();
    // Objects are sorted even inside arrays, while array elements keep their order. Upper case
    // comes before lower case by code unit, so "A" precedes "b", and -0 is written as 0.
    EXPECT_EQ(Subscription::sortDeep(value),
              R"({"A":0,"b":{"c":"q\"\n","d":1.5},"😀":[{"y":true,"z":null}],"！":1})");
    // The first number is above 2^53 and odd, so a double cannot hold it and would give ...568; it
    // must travel as an integer. The second is too large for 64 bits and is written with an
    // exponent.
    EXPECT_EQ(Subscription::sortDeep(QJsonArray{12345678901234567LL, 1e21}),
              "[12345678901234567,1e+21]");
}

// A "ps" that is a number is read as text, but a null or absent one gives no value at all, which
// is different from an empty string.
TEST(ShareLink, VmessReading) {
    EXPECT_EQ(Subscription::vmessPs(vmess(R"({"ps":"n"})")), "n");
    EXPECT_EQ(Subscription::vmessPs(vmess(R"({"ps":7})")), "7");
    EXPECT_EQ(Subscription::vmessPs(vmess(R"({"ps":null})")), std::nullopt);
    EXPECT_EQ(Subscription::vmessPs(vmess(R"({"add":"h"})")), std::nullopt);
    // White space inside the Base64, upper-case scheme and a fragment are all tolerated.
    QString spaced = b64(R"({"add":"h"})");
    spaced.insert(4, "\r\n ");
    EXPECT_TRUE(Subscription::vmessMap("VMess:// " + spaced + "#x").has_value());
    // Only a JSON object over valid UTF-8 counts.
    EXPECT_FALSE(Subscription::vmessMap(vmess("[1,2]")).has_value());
    EXPECT_FALSE(Subscription::vmessMap("vmess://" + b64("{\"ps\":\"\xff\"}")).has_value());
    EXPECT_FALSE(Subscription::vmessMap(vmess("{\"ps\":")).has_value());
    // The payload is a valid empty object, so the scheme alone is the reason for refusal.
    EXPECT_FALSE(Subscription::vmessMap("vless://" + b64("{}")).has_value());
}

// ---- whole bodies --------------------------------------------------------------------------

TEST(ParseBody, PlainBodyKeepsOrderAndDuplicatesAndSkipsOtherLines) {
    // Mixes CRLF, LF and a lone CR with blank lines, a comment and schemes that are not taken. The
    // VLESS line loses its surrounding blanks but keeps its upper-case scheme in the stored link,
    // and the repeated first link comes out twice.
    const QString body =
        "\r\n# comment\r\ntrojan://pw@a.example.com:443#A\r\n\r\n\r\n"
        "ssr://whatever\r\n  VLESS://u@b.example.com:1#B  \nhysteria2://x@c:1#C\r"
        "tuic://y@d:1\ntrojan://pw@a.example.com:443#A\n";
    EXPECT_THAT(Subscription::parse(body),
                ElementsAre(ProxyNode{"A", "trojan://pw@a.example.com:443#A"},
                            ProxyNode{"B", "VLESS://u@b.example.com:1#B"},
                            ProxyNode{"A", "trojan://pw@a.example.com:443#A"}));
}

TEST(ParseBody, Base64BodyInEitherAlphabetWithLineBreaks) {
    const QString vm = vmess(R"({"ps":"V?>","add":"h"})");
    const QByteArray plain = ("vless://u@a.example.com:1#L\nssr://skip\n" + vm + "\n").toUtf8();
    // A "~" is 0x7E, whose low six bits are 62, the value written as "-" in this alphabet. Of
    // three in a row, one always falls on the third byte of a Base64 group, so a "-" is certain
    // wherever the text before ends. As a line of its own without "://", the "~~~" adds no node.
    QString wrapped = b64Url(plain + "~~~");  // holds "-" and "_" in the URL-safe alphabet
    ASSERT_TRUE(wrapped.contains('-') || wrapped.contains('_'));
    // The step is 60 characters of Base64 plus the 2 just inserted, so each full line stays 60
    // long: breaks go in at 60, 122, 184 and so on. The size is read anew each time because the
    // text grows.
    for (qsizetype at = 60; at < wrapped.size(); at += 62) wrapped.insert(at, "\r\n");
    EXPECT_THAT(Subscription::parse("  " + wrapped + "\n"),
                ElementsAre(ProxyNode{"L", "vless://u@a.example.com:1#L"}, ProxyNode{"V?>", vm}));
}

TEST(ParseBody, Base64OnlyCountsWhenItDecodesToLinks) {
    // Decodes, but to text without "://": read as plain text, which holds no link.
    EXPECT_TRUE(Subscription::parse(b64("just some words")).isEmpty());
    // tryBase64Raw hands back any valid text; the demand for links is made elsewhere, which is why
    // parse can still reject the same input.
    EXPECT_EQ(Subscription::tryBase64Raw(b64("just some words")), "just some words");
    // Malformed UTF-8 inside the Base64.
    EXPECT_EQ(Subscription::tryBase64("vless://" + b64("\xc0\xaf")), std::nullopt);
    EXPECT_EQ(Subscription::tryBase64Raw(b64("ss://\xed\xa0\x80")), std::nullopt);
    // A length that no padding can mend, and padding in the middle.
    EXPECT_EQ(Subscription::tryBase64Raw("abcde"), std::nullopt);
    EXPECT_EQ(Subscription::tryBase64Raw("ab==cd"), std::nullopt);
    EXPECT_EQ(Subscription::tryBase64Raw("YWI="), "ab");
    EXPECT_EQ(Subscription::tryBase64Raw("Y W\tI=\r\n"), "ab");
    EXPECT_EQ(Subscription::tryBase64Raw("YQ==-"), std::nullopt);
    EXPECT_TRUE(Subscription::parse("").isEmpty());
    EXPECT_TRUE(Subscription::parse(" \r\n ").isEmpty());
}

TEST(ParseBody, DecryptedBodyParses) {
    const QString token = "0123456789abcdefXYZW";
    // The first eight and the last eight characters of the token, "01234567" and "cdefXYZW",
    // joined to 16 bytes.
    const QByteArray key = "01234567cdefXYZW";
    QString body =
        encryptedBody("trojan://pw@a.example.com:443#甲\nvless://u@b.example.com:1#乙", key);
    // A line break inside the ciphertext's Base64 must be ignored by the decryption.
    body.insert(20, "\n");
    std::optional<QString> plain = SubCrypto::tryDecrypt(body, token);
    ASSERT_TRUE(plain.has_value());
    EXPECT_THAT(Subscription::parse(*plain),
                ElementsAre(ProxyNode{"甲", "trojan://pw@a.example.com:443#甲"},
                            ProxyNode{"乙", "vless://u@b.example.com:1#乙"}));
}

// ---- decryption ----------------------------------------------------------------------------

TEST(SubCryptoTest, KeyFromTheTokensEnds) {
    EXPECT_EQ(SubCrypto::keyOf("0123456789abcde"), std::nullopt) << "15 characters";
    // At exactly 16 characters the two halves meet without overlap, so the key equals the token.
    // One character fewer would make them share a character, and no key is given.
    EXPECT_EQ(SubCrypto::keyOf("0123456789abcdef"), QByteArray("0123456789abcdef"));
    EXPECT_EQ(SubCrypto::keyOf("  0123456789abcdefXYZW \n"), QByteArray("01234567cdefXYZW"));
    // Only the two ends have to be ASCII; what lies between is dropped. In the next case the
    // non-ASCII character is the eighth, inside the first half, so there is no key.
    EXPECT_EQ(SubCrypto::keyOf("01234567中间随便cdefXYZW"), QByteArray("01234567cdefXYZW"));
    EXPECT_EQ(SubCrypto::keyOf("0123456中89abcdefXYZW"), std::nullopt) << "non-ASCII in the key";
    EXPECT_EQ(SubCrypto::keyOf(QString(QChar(0xD800)) + "123456789abcdefXYZW"), std::nullopt)
        << "a lone surrogate is not one byte";
}

TEST(SubCryptoTest, TokenOfAnAddress) {
    EXPECT_EQ(SubCrypto::tokenOf("https://p.example.com/api/v1/client/subscribe?token=abc&flag=x"),
              "abc");
    // The value is percent-decoded first and trimmed after, so the blanks written as %20 go too.
    EXPECT_EQ(SubCrypto::tokenOf("https://p.example.com/s?flag=x&token=%20abc%20"), "abc");
    EXPECT_EQ(SubCrypto::tokenOf("https://p.example.com/s?flag=x"), "");
    // The bad port makes the whole address invalid, which gives an empty token just like a missing
    // parameter.
    EXPECT_EQ(SubCrypto::tokenOf("https://p.example.com:bad/s?token=abc"), "");
}

TEST(SubCryptoTest, RefusesAnythingButAValidEncryptedBody) {
    const QString token = "0123456789abcdef";
    const QByteArray key = "0123456789abcdef";
    const QByteArray block15 = "trojan://x@y:1#";  // 15 bytes: one byte of padding fits

    // Builds exactly one block whose last byte is the claimed padding count, so one helper covers
    // the lowest valid count and the values just outside 1 to 16.
    auto withLastByte = [&](char last) { return b64(aesRaw(block15 + last, key)); };
    EXPECT_EQ(SubCrypto::tryDecrypt(withLastByte('\x01'), token), QString(block15));
    EXPECT_EQ(SubCrypto::tryDecrypt(withLastByte('\x00'), token), std::nullopt) << "padding 0";
    EXPECT_EQ(SubCrypto::tryDecrypt(withLastByte('\x11'), token), std::nullopt) << "padding 17";
    // The last byte claims three bytes of padding, but the last three are 4, 3, 3. Checking only
    // the count would wrongly accept this block.
    EXPECT_EQ(SubCrypto::tryDecrypt(b64(aesRaw("0123456789ab\x03\x04\x03\x03", key)), token),
              std::nullopt)
        << "padding bytes that differ";
    EXPECT_EQ(SubCrypto::tryDecrypt(encryptedBody("0123456789abcdef", key), token),
              "0123456789abcdef")
        << "a whole block of padding";
    // The padding is right here, so the refusal comes from the text: two bytes of a three-byte
    // character.
    EXPECT_EQ(SubCrypto::tryDecrypt(encryptedBody("\xe4\xb8", key), token), std::nullopt)
        << "not UTF-8";

    // One encrypted block is 16 bytes, which makes 24 Base64 characters. The cases below change
    // one thing at a time, so each refusal has a single cause.
    const QString good = encryptedBody("ok", key);
    EXPECT_EQ(SubCrypto::tryDecrypt(" " + good.left(8) + "\r\n" + good.mid(8) + " ", token), "ok");
    EXPECT_EQ(SubCrypto::tryDecrypt(good, "0123456789abcde"), std::nullopt) << "no key";
    // 23 characters are no multiple of four. Decryption is stricter here than the reading of plain
    // Base64 bodies, which does take unpadded text and, unlike the next case, the URL-safe
    // alphabet.
    EXPECT_EQ(SubCrypto::tryDecrypt(good.left(good.size() - 1), token), std::nullopt) << "length";
    EXPECT_EQ(SubCrypto::tryDecrypt(QString(good).replace(0, 1, "-"), token), std::nullopt)
        << "URL-safe alphabet";
    // Valid Base64, but of 15 bytes, and AES blocks are 16.
    EXPECT_EQ(SubCrypto::tryDecrypt(b64("fifteen bytes!!"), token), std::nullopt)
        << "not whole blocks";
    EXPECT_EQ(SubCrypto::tryDecrypt("", token), std::nullopt);
    EXPECT_EQ(SubCrypto::tryDecrypt("====", token), std::nullopt);
}

// ---- other pieces --------------------------------------------------------------------------

TEST(BustedUrl, AddsTheTimeBeforeTheFragment) {
    FakeClock clock{QDateTime(QDate(2025, 1, 9), QTime(12, 0), Qt::UTC)};
    // Declared after the clock it is given, so that it is destroyed before that clock. The
    // parameter then has one known value, noon UTC in milliseconds.
    ScopedFakeClock installed{clock};
    const QString ms = "1736424000000";
    EXPECT_EQ(Subscription::bustedUrl("https://p.example.com/s"),
              "https://p.example.com/s?_=" + ms);
    EXPECT_EQ(Subscription::bustedUrl("https://p.example.com/s?token=t#frag"),
              "https://p.example.com/s?token=t&_=" + ms + "#frag");
    // The fragment begins at the first "#", so the "?" behind it starts no query and the parameter
    // is added with "?" rather than "&".
    EXPECT_EQ(Subscription::bustedUrl("https://p.example.com/s#f?x#y"),
              "https://p.example.com/s?_=" + ms + "#f?x#y");
    EXPECT_EQ(Subscription::bustedUrl("https://p.example.com/s#"),
              "https://p.example.com/s?_=" + ms + "#");
}

TEST(ProxyNodeJson, RoundTripsAndRefusesIncompleteObjects) {
    // The name deliberately differs from the link's fragment "x", so a name read back from the
    // link instead of the JSON would fail the comparison.
    const ProxyNode node{"香港 01", "trojan://pw@a.example.com:443#x"};
    EXPECT_EQ(node.toJson(), (QJsonObject{{"name", node.name}, {"link", node.link}}));
    EXPECT_EQ(ProxyNode::fromJson(node.toJson()), node);
    EXPECT_EQ(ProxyNode::fromJson(QJsonObject{{"name", "a"}}), std::nullopt);
    EXPECT_EQ(ProxyNode::fromJson(QJsonObject{{"name", "a"}, {"link", 1}}), std::nullopt);
    EXPECT_EQ(ProxyNode::fromJson(QJsonObject{{"name", QJsonValue::Null}, {"link", "l"}}),
              std::nullopt);
    EXPECT_EQ(ProxyNode::fromJson(QJsonValue("x")), std::nullopt);
}

// ---- download ------------------------------------------------------------------------------

FixtureResponse reply(int status, QByteArray body) {
    FixtureResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

FixtureResponse fault(FixtureResponse::Fault kind) {
    FixtureResponse r;
    r.fault = kind;
    return r;
}

const QByteArray kTwoLinks = "trojan://pw@a.example.com:443#A\nvless://u@b.example.com:1#B\n";
// Starts with white space, so recognizing a web page must not depend on the very first byte.
const QByteArray kHtml = "\n  <!DOCTYPE html><html>challenge</html>";

// Gives each download test a fresh server, fake time and an empty starting point. The network
// client and the log keep state outside the object, so both are reset before and after.
class FetchTest : public testing::Test {
  protected:
    void SetUp() override {
        net_client::resetForTest();
        DiagLog::resetForTest();
    }
    void TearDown() override {
        net_client::resetForTest();
        DiagLog::resetForTest();
    }

    QString address(const QString& path = "/api/v1/client/subscribe") const {
        return server.baseUrl() + path;
    }
    // The diagnostic lines written since the last call, without their time stamps.
    QStringList newDiag() {
        QStringList lines;
        // Lines that do not start with "[" are skipped. For the others everything after the first
        // "] " is kept, even if the message holds another one.
        for (const QString& line : DiagLog::load().split('\n')) {
            if (line.startsWith('[')) lines << line.section("] ", 1);
        }
        // m_seenDiag counts the lines already handed out, so this relies on the log only growing
        // between calls. A table test must therefore call newDiag() once per case, or one case's
        // lines would show up in the next.
        QStringList fresh = lines.mid(m_seenDiag);
        m_seenDiag = lines.size();
        return fresh;
    }
    QStringList targets() const {
        QStringList list;
        for (const FixtureRequest& r : server.requests()) list << r.target;
        return list;
    }

    // Members are built in this order and destroyed in reverse, so the clock must stand before the
    // object that installs it.
    FakeClock clock{QDateTime(QDate(2025, 1, 9), QTime(12, 0), Qt::UTC)};
    ScopedFakeClock installed{clock};
    ScopedPrefs prefs;
    HttpFixture server;
    qsizetype m_seenDiag = 0;
};

TEST_F(FetchTest, SuccessSendsNoCacheHeadersAndLogsTheCount) {
    server.respond(reply(200, kTwoLinks));
    // The blanks and the line break around the address must be removed before the request is made.
    SubscriptionFetch result = awaitTask(Subscription::fetch("  " + address() + "\n"));
    ASSERT_TRUE(result.ok()) << result.failure->toStdString();
    EXPECT_THAT(result.nodes, ElementsAre(ProxyNode{"A", "trojan://pw@a.example.com:443#A"},
                                          ProxyNode{"B", "vless://u@b.example.com:1#B"}));
    // Stops the test here on failure, because first() on an empty list is not allowed.
    ASSERT_EQ(server.requests().size(), 1);
    const FixtureRequest& sent = server.requests().first();
    EXPECT_EQ(sent.target, "/api/v1/client/subscribe");
    EXPECT_EQ(sent.headers.value("accept"), "*/*");
    EXPECT_EQ(sent.headers.value("cache-control"), "no-cache");
    EXPECT_EQ(sent.headers.value("pragma"), "no-cache");
    // The log names only the host, not the port, the path or a token in the query.
    EXPECT_EQ(newDiag(), QStringList{"订阅: 拉到 2 个节点 ← 127.0.0.1(后台设的地址)"});
}

// Forty lines declared, twenty sent, then the connection closes: never a list of twenty.
FixtureResponse halfOfForty() {
    const QByteArray line = "trojan://pw@a.example.com:443#A\n";
    FixtureResponse cut = reply(200, line);
    // The line is 32 bytes, so 1280 are declared and 640 sent. The cut falls exactly between two
    // lines, so the text received looks complete and only the declared length shows that half is
    // missing.
    cut.headers = {{"Content-Length", QByteArray::number(40 * line.size())}};
    cut.streamBytes = 20 * line.size();
    return cut;
}

TEST_F(FetchTest, FailuresGiveTheFinalText) {
    struct Case {
        const char* what;
        FixtureResponse response;
        QString failure;
        QStringList diag;
    };
    // A dropped connection, a blank body and a cut one share one text and log nothing. Only the
    // HTML page leaves a diagnostic line.
    const std::vector<Case> cases = {
        {"status", reply(503, "busy"), "订阅拉取失败(状态 503) ← 127.0.0.1", {}},
        {"HTML page",
         reply(200, kHtml),
         "订阅拉取失败(返回的是网页不是订阅(可能被拦截)) ← 127.0.0.1",
         {"订阅: 127.0.0.1 回的是 HTML,换下一个地址"}},
        {"dropped",
         fault(FixtureResponse::Fault::drop),
         "订阅拉取失败(连不上或空响应) ← 127.0.0.1",
         {}},
        {"blank body", reply(200, " \n"), "订阅拉取失败(连不上或空响应) ← 127.0.0.1", {}},
        {"cut after half its lines", halfOfForty(), "订阅拉取失败(连不上或空响应) ← 127.0.0.1", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.respond(c.response);
        SubscriptionFetch result = awaitTask(Subscription::fetch(address(), true));
        EXPECT_FALSE(result.ok());
        // This flag is kept for an answer that arrived whole but held no usable node, so none of
        // these failures may set it.
        EXPECT_FALSE(result.emptySubscription);
        EXPECT_TRUE(result.nodes.isEmpty());
        EXPECT_EQ(result.failure, c.failure);
        EXPECT_EQ(newDiag(), c.diag);
    }
}

TEST_F(FetchTest, ABodyOverEightMiBIsCutOffAsItArrives) {
    // The repeated text consists of good links, so an empty node list can only come from giving up
    // on the size.
    FixtureResponse endless = reply(200, kTwoLinks.repeated(1024));
    endless.streamBytes = 4 * Subscription::kMaxBodyBytes;
    server.respond(endless);
    SubscriptionFetch result = awaitTask(Subscription::fetch(address(), true));
    EXPECT_EQ(result.failure, "订阅拉取失败(订阅太大,超过 8 MiB) ← 127.0.0.1");
    EXPECT_TRUE(result.nodes.isEmpty());
    EXPECT_EQ(newDiag(), QStringList{"订阅: 127.0.0.1 回的内容超过 8 MiB,不读"});
    EXPECT_EQ(server.requests().size(), 1) << "not asked again";
    // The server has four times the limit to send. Staying under half of that shows the client
    // stops reading on the way instead of loading everything and measuring afterwards; the margin
    // leaves room for data already in transit.
    EXPECT_LT(server.streamed(), endless.streamBytes / 2);
}

TEST_F(FetchTest, ABodyWithoutUsableLinesIsAnEmptySubscription) {
    server.respond(reply(200, "ssr://abc\nhysteria2://x@y:1\n"));
    SubscriptionFetch result = awaitTask(Subscription::fetch(address()));
    EXPECT_TRUE(result.emptySubscription);
    EXPECT_EQ(result.failure, "订阅里没有可用节点");
    EXPECT_EQ(result.failure, EmptySubscription::text());
    EXPECT_EQ(newDiag(), QStringList{"订阅: 127.0.0.1 回 200 但无节点(套餐到期/流量用尽?)"});
}

TEST_F(FetchTest, ABlankPanelAddressAsksNobody) {
    SubscriptionFetch result = awaitTask(Subscription::fetch(" \t", true, true));
    EXPECT_EQ(result.failure, "订阅地址为空");
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(FetchTest, BustedAddressFallsBackToThePlainOneOnlyWhenItAnswered) {
    // The address already has a query, so the time is added with "&". Its value is the fixture's
    // fixed clock in milliseconds.
    const QString busted = "/s?flag=1&_=1736424000000";
    const QString plain = "/s?flag=1";
    const QString retryLine = "订阅: 带破缓存参数没拿到,改用原地址再试一次";
    struct Case {
        const char* what;
        FixtureResponse bustedAnswer;
        QStringList targets;
        bool ok;
        bool retried;
    };
    const std::vector<Case> cases = {
        {"busted works", reply(200, kTwoLinks), {busted}, true, false},
        {"busted refused", reply(403, "forbidden"), {busted, plain}, true, true},
        {"busted answered HTML", reply(200, kHtml), {busted, plain}, true, true},
        // Every attempt of the request goes to the busted address; nothing more.
        {"busted unreachable", fault(FixtureResponse::Fault::drop), {busted}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The plain address always answers with good links, so the outcome depends only on the
        // answer to the busted one. An error status or a web page leads to the second address, a
        // dropped connection does not.
        server.setHandler([&](const FixtureRequest& request) {
            return request.target.contains("_=") ? c.bustedAnswer : reply(200, kTwoLinks);
        });
        // The server's list grows over all cases, so this marks where the present one begins.
        const int before = int(server.requests().size());
        SubscriptionFetch result =
            awaitTask(Subscription::fetch(address("/s?flag=1"), false, true));
        EXPECT_EQ(result.ok(), c.ok);
        // Qt itself may send a request again on a dropped connection: count addresses only.
        QStringList asked = targets().mid(before);
        asked.removeDuplicates();
        EXPECT_EQ(asked, c.targets);
        // Looks for this one line instead of comparing the whole list, because the cases also log
        // other lines, such as the node count.
        EXPECT_EQ(newDiag().contains(retryLine), c.retried);
    }
}

TEST_F(FetchTest, TheRetryAnswerReplacesTheFirst) {
    server.setHandler([](const FixtureRequest& request) {
        return request.target.contains("_=") ? reply(404, "gone") : reply(502, "bad gateway");
    });
    // Both addresses fail, with different statuses, so the text shows which answer is reported:
    // 502 from the plain address, not 404 from the busted one.
    SubscriptionFetch result = awaitTask(Subscription::fetch(address("/s"), false, true));
    EXPECT_EQ(result.failure, "订阅拉取失败(状态 502) ← 127.0.0.1");
}

TEST_F(FetchTest, TheDownloadIsCappedAtTwelveSeconds) {
    server.respond(fault(FixtureResponse::Fault::hang));
    std::optional<SubscriptionFetch> result;
    // Stores the result when it comes instead of waiting for it, so the test can move the clock
    // while the fetch is still pending.
    keep(Subscription::fetch(address()), &result);
    // The request must have reached the server before the clock moves, so that the time below
    // passes during the download.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 1; }, kEventWaitMs));
    clock.advance(11999);
    // A short real wait lets the event loop run; without it a fetch that ended too early would not
    // yet have delivered its result and the check would prove nothing.
    QTest::qWait(20);
    EXPECT_FALSE(result.has_value());
    clock.advance(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, kEventWaitMs));
    EXPECT_EQ(result->failure, "订阅拉取失败(连不上或空响应) ← 127.0.0.1");

    // Let the abandoned request run out so nothing of it outlives the test.
    clock.advance(3000);
    // The fake clock now stands 15000 ms after the start, and the abandoned request is sent a
    // second time. Another 15000 ms give that attempt the same span to end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 2; }, kEventWaitMs));
    clock.advance(15000);
    QTest::qWait(20);
}

TEST_F(FetchTest, AnEncryptedBodyIsDecryptedWithTheAddressToken) {
    const QString path = "/api/v1/client/subscribe?token=0123456789abcdefXYZW";
    server.respond(reply(200, encryptedBody(kTwoLinks, "01234567cdefXYZW").toLatin1()));
    SubscriptionFetch result = awaitTask(Subscription::fetch(address(path), true));
    EXPECT_EQ(result.nodes.size(), 2);
    // The decryption line comes before the node count. It is absent in the second half of the
    // test, where the token is the same but the body is plain, so a failed decryption counts
    // neither as an error nor as a reason to log.
    EXPECT_EQ(newDiag(),
              (QStringList{"订阅: 已解密", "订阅: 拉到 2 个节点 ← 127.0.0.1(后台设的地址)"}));

    // With the same token, a body that is not encrypted is read as it came.
    server.respond(reply(200, kTwoLinks));
    result = awaitTask(Subscription::fetch(address(path), true));
    EXPECT_EQ(result.nodes.size(), 2);
    EXPECT_EQ(newDiag(), QStringList{"订阅: 拉到 2 个节点 ← 127.0.0.1(后台设的地址)"});
}

}  // namespace
