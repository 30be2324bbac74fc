#include "app/diag/diag_scrub_rules.h"

#include <QString>

#include <re2/re2.h>

#include <algorithm>
#include <vector>

#include "app/diag/diag_scrub_engine.h"

namespace diag_scrub {

std::span<const KeyWord> keyWords() {
    constexpr Glue any = Glue::any;
    constexpr Glue alone = Glue::alone;
    constexpr bool P = true;  // password
    constexpr bool H = true;  // header
    constexpr bool C = true;  // code
    // clang-format off
    static constexpr KeyWord kKeyWords[] = {
    // word                    glue   password header code
    {u"token",                 any,   0, 0, 0}, {u"secret",              any,   0, 0, 0},
    {u"auth_data",             any,   0, 0, 0}, {u"auth-data",           any,   0, 0, 0},
    {u"authdata",              any,   0, 0, 0}, {u"authorization",       any,   0, H, 0},
    {u"password",              any,   P, 0, 0}, {u"passwd",              any,   P, 0, 0},
    {u"pwd",                   any,   P, 0, 0}, {u"passphrase",          any,   P, 0, 0},
    {u"cookie",                any,   0, H, 0}, {u"sessid",              any,   0, 0, 0},
    {u"session_id",            any,   0, 0, 0}, {u"sessionid",           any,   0, 0, 0},
    {u"session-id",            any,   0, 0, 0}, {u"accesskey",           any,   0, 0, 0},
    {u"access_key",            any,   0, 0, 0}, {u"access-key",          any,   0, 0, 0},
    {u"secretkey",             any,   0, 0, 0}, {u"secret_key",          any,   0, 0, 0},
    {u"secret-key",            any,   0, 0, 0}, {u"privatekey",          any,   0, 0, 0},
    {u"private_key",           any,   0, 0, 0}, {u"private-key",         any,   0, 0, 0},
    {u"apikey",                any,   0, H, 0}, {u"api_key",             any,   0, H, 0},
    {u"api-key",               any,   0, H, 0}, {u"pre_shared_key",      any,   P, 0, 0},
    {u"preshared_key",         any,   P, 0, 0}, {u"presharedkey",        any,   P, 0, 0},
    {u"pre-shared-key",        any,   P, 0, 0}, {u"password_confirmation", any, P, 0, 0},
    {u"passwordconfirmation",  any,   P, 0, 0}, {u"password_hash",       any,   P, 0, 0},
    {u"passwordhash",          any,   P, 0, 0}, {u"pass_word",           any,   P, 0, 0},
    {u"credential",            any,   0, 0, 0}, {u"credentials",         any,   0, 0, 0},
    {u"privkey",               any,   0, 0, 0},
    // One-time codes.
    {u"email_code",            any,   0, 0, C}, {u"emailcode",           any,   0, 0, C},
    {u"email-code",            any,   0, 0, C}, {u"verify_code",         any,   0, 0, C},
    {u"verifycode",            any,   0, 0, C}, {u"verification_code",   any,   0, 0, C},
    {u"passcode",              any,   P, 0, C}, {u"captcha",             any,   0, 0, C},
    {u"pincode",               any,   P, 0, C}, {u"验证码",              any,   0, 0, C},
    {u"驗證碼",                any,   0, 0, C},
    // The password in the program's languages.
    {u"密码",                  any,   P, 0, 0}, {u"密碼",                any,   P, 0, 0},
    {u"пароль",                any,   P, 0, 0}, {u"パスワード",          any,   P, 0, 0},
    {u"passwort",              any,   P, 0, 0}, {u"contraseña",          any,   P, 0, 0},
    // Words that are also parts of many ordinary words.
    {u"key",                   alone, 0, 0, 0}, {u"pass",                alone, P, 0, 0},
    {u"pw",                    alone, P, 0, 0}, {u"psk",                 alone, P, 0, 0},
    {u"auth",                  alone, 0, 0, 0}, {u"id",                  alone, 0, 0, 0},
    {u"uuid",                  alone, 0, 0, 0}, {u"sign",                alone, 0, 0, 0},
    {u"signature",             alone, 0, 0, 0}, {u"session",             alone, 0, 0, 0},
    {u"jwt",                   alone, 0, 0, 0}, {u"otp",                 alone, P, 0, C},
    {u"pin",                   alone, P, 0, C},
    };
    // clang-format on
    return kKeyWords;
}

namespace {

// White space as the rules see it, for a character class: ASCII, no-break and wide spaces.
#define HV_SPACE                                                                            \
    R"(\t\n\x0B\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F})" \
    R"(\x{3000})"
// Proxy share links and payment-app addresses. A scheme glued to the text before it still starts
// a link: "io***ss://…" is a link after a masked word, and reading it so keeps it hidden.
#define HV_LINK_SCHEME \
    R"((?i)(?:ss|ssr|vmess|vless|trojan|anytls|hysteria2?|tuic|alipays?|weixin)://)"
#define HV_PATH_STOP R"([^/?#,"'`<>\\%)" HV_SPACE

std::vector<Rule> makeRules() {
    using namespace detail;
    // clang-format off
    return {
        {"earlier masks", R"(<节点链接已隐去>|<支付链接已隐去>|<IPv6已隐去>|\*{8}-\*{4}-\*{4}-\*{4}-\*{12})",
         keepEarlierMasks, "all of it", "<IPv6已隐去> up", "<IPv6已隐去> up"},
        {"share and payment links", HV_LINK_SCHEME R"([^)" HV_SPACE R"(]+)",
         hideLinks, "a placeholder for the whole link", "ss://YWVzOnB3@1.2.3.4:8388#x ok", "<节点链接已隐去> ok"},
        {"private key blocks", R"(-----BEGIN [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----)",
         maskPrivateKeys, "the begin and end lines; the body two and two", "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADAN\n-----END PRIVATE KEY-----", "-----BEGIN PRIVATE KEY-----\nMI***AN\n-----END PRIVATE KEY-----"},
        {"a key's markup", R"(<([A-Za-z_][A-Za-z0-9_.\-]*)(?:[ \t][^<>]*)?>([^<>]*)</([A-Za-z_][A-Za-z0-9_.\-]*)>)",
         maskMarkup, "the tags; the value as the key rule does", "<password>hunter2secret</password>", "<password>hu***et</password>"},
        {"key and value", "(?i)(?:" + keyWordAlternation() + ")",
         maskSecrets, "the name and separator; the value two and two, or whole", "userPassword_new: hunter2secret pin_code=123456", "userPassword_new: hu***et pin_code=***"},
        {"bearer tokens", R"((?i)\bbearer[ \t]+[A-Za-z0-9\-._~+/*]+=*)",
         maskBearerTokens, "\"Bearer\" and a name; a token two and two", "with Bearer eyJhbGciOi.J9x, Bearer expires_in=60", "with Bearer ey***9x, Bearer expires_in=60"},
        {"tokens that name their kind", R"(\beyJ[A-Za-z0-9_\-]{8,}\.eyJ[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]*|\b(?:gh[pousr]_[A-Za-z0-9]{20,}|github_pat_[A-Za-z0-9_]{20,}|sk-[A-Za-z0-9_\-]{32,}|AKIA[0-9A-Z]{16})\b)",
         maskNamedTokens, "two and two", "ghp_abcdefghijklmnopqrstuvwxyz0123456789", "gh***89"},
        {"tokens after a path's key segment", R"((?i)(?:/|%2F)(?:link|s|sub|subscribe|token|pay)(?:(?:/|%2F))" HV_PATH_STOP R"(*]{1,5}){0,2}(?:/|%2F)()" HV_PATH_STOP R"(]+))",
         maskPathTokens, "the segments; the token two and two", "GET /sub/clash/abcdef0123456789 200", "GET /sub/clash/ab***89 200"},
        {"long hexadecimal path segments", R"((?i)(?:/|%2F)[0-9a-f]{16,}\b)",
         maskHexSegments, "the separator; the segment two and two", "https://cdn.example.net/0123456789abcdef0123456789abcdef", "https://***.net/01***ef"},
        {"an address's user part", R"([A-Za-z][A-Za-z0-9+.\-]*://[^/?#@<>\\"')" HV_SPACE R"(]+@)",
         maskUserInfo, "the user; the password two and two", "https://user:hunter22@localhost:8080/", "https://user:hu***22@localhost:8080/"},
        {"UUIDs", R"([0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12})",
         maskUuids, "nothing: stars in its shape", "user_550e8400-e29b-41d4-a716-446655440000", "user_********-****-****-****-************"},
        {"e-mail addresses", R"([A-Za-z0-9._%+*\-]+@(?:\*\*\*\.|(?:[A-Za-z0-9](?:[A-Za-z0-9\-]*[A-Za-z0-9])?\.)+)[A-Za-z]{2,24}\b)",
         maskMailboxes, "the box two and two; the domain as below", "mail john.smith@example.com", "mail jo***th@***.com"},
        {"IPv4 addresses", R"(\b\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}\b)",
         maskIpv4, "private ones; a public one's first two numbers", "dial 203.0.113.7:443 via 192.168.1.1", "dial 203.0.*.*:443 via 192.168.1.1"},
        {"IPv6 and hardware addresses", R"([0-9A-Fa-f]*:[0-9A-Fa-f]*:[0-9A-Fa-f:]*)",
         maskIpv6, "loopback, link-local and private ones", "2408:8207:2426:1f50::1 fe80::1 ::1", "<IPv6已隐去> fe80::1 ::1"},
        {"domain names", R"(\b(?:[A-Za-z0-9](?:[A-Za-z0-9\-]*[A-Za-z0-9])?\.)+[A-Za-z]{2,24}\b)",
         maskDomains, "allowed domains and file names; else the top-level label", "https://panel.example.com/x.json www.github.com", "https://***.com/x.json www.github.com"},
    };
    // clang-format on
}

#undef HV_SPACE
#undef HV_LINK_SCHEME
#undef HV_PATH_STOP

}  // namespace

std::string keyWordAlternation(bool gluedOnly) {
    std::vector<std::string> words;
    for (const KeyWord& w : keyWords()) {
        if (gluedOnly && w.glue != Glue::any) continue;
        const QByteArray utf8 =
            QString::fromUtf16(w.word.data(), qsizetype(w.word.size())).toUtf8();
        words.push_back(RE2::QuoteMeta(std::string_view(utf8.data(), size_t(utf8.size()))));
    }
    std::stable_sort(words.begin(), words.end(), [](const std::string& a, const std::string& b) {
        return a.size() > b.size();
    });
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : "|") + w;
    return out;
}

// Never freed: the worker that compiles the rules may still read them while the process ends.
std::span<const Rule> rules() {
    static const std::vector<Rule>& table = *new std::vector<Rule>(makeRules());
    return table;
}

}  // namespace diag_scrub
