/*
 * Downloads a subscription body over HTTP, unwraps it and turns it into a list of named proxy
 * share links. fetch walks the candidate addresses in order; a 200 body is first offered to
 * SubCrypto with the token of that address, then to parse, which undoes an optional Base64 layer
 * and keeps the lines that start with a known scheme. The link helpers work on the link text alone
 * and share vmessMap and legacySsHost for the two forms that hide the server in Base64. Decoders
 * answer nullopt for input of another kind, so their callers can go on with the text as it was.
 */
#include "app/nodes/subscription.h"

#include "app/util/text_codec.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <memory>

#include "app/async/async.h"
#include "app/async/clock.h"
#include "app/diag/diag_log.h"
#include "app/net/airport_gateway.h"
#include "app/net/net_client.h"
#include "platform/crypto_library.h"

namespace {

// Entries must be lower case, since startsWithNoCase lowers the link's letters but not these.
constexpr std::array<QLatin1StringView, 5> kSchemes{
    QLatin1StringView("anytls"), QLatin1StringView("ss"), QLatin1StringView("trojan"),
    QLatin1StringView("vless"), QLatin1StringView("vmess")};

// ASCII-only on purpose: "ſ" must not pass for "s" as Unicode case folding would have it.
bool startsWithNoCase(QStringView text, QLatin1StringView prefix) {
    // The loop indexes `text` up to the length of `prefix`, so a shorter text has to leave here.
    if (text.size() < prefix.size()) return false;
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        const char16_t c = text[i].unicode();
        const char16_t lower = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
        if (lower != char16_t(prefix[i].unicode())) return false;
    }
    return true;
}

bool isShareLink(QStringView line) {
    for (QLatin1StringView scheme : kSchemes) {
        if (startsWithNoCase(line, scheme) && line.mid(scheme.size()).startsWith(u"://")) {
            return true;
        }
    }
    return false;
}

// Covers the standard alphabet without "=", "-" and "_": looseBase64 handles those three itself,
// while tryDecrypt counts "=" and refuses the other two.
bool isBase64Char(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
           c == u'+' || c == u'/';
}

// Base64 in either alphabet, white space anywhere, padding optional. Stops at the first
// character that cannot belong, so a large plain body is rejected cheaply.
std::optional<QByteArray> looseBase64(QStringView text) {
    // Written through a pointer into a buffer sized for the worst case: an append per character
    // cost more than the decoding.
    QByteArray base64(text.size() + 3, Qt::Uninitialized);
    char* const begin = base64.data();
    char* next = begin;
    qsizetype padding = 0;
    for (QChar ch : text) {
        char16_t c = ch.unicode();
        if (isBase64Char(c)) {
            // Data after a "=" cannot be one Base64 run; white space there is still let through.
            if (padding > 0) return std::nullopt;
        } else if (c == u'-' || c == u'_') {
            if (padding > 0) return std::nullopt;
            c = c == u'-' ? u'+' : u'/';
        } else if (c == u'=') {
            ++padding;
        } else if (ch.isSpace()) {
            continue;
        } else {
            // A plain list of links ends here at the ":" of its first scheme.
            return std::nullopt;
        }
        *next++ = char(c);
    }
    // Adds at most three "=", the room reserved by the +3 above. "QUJDRA" has 6 characters, gets
    // two and decodes to "ABCD".
    while ((next - begin) % 4 != 0) {
        *next++ = '=';
        ++padding;
    }
    // Five characters such as "QUJDR" would need three "=": the last one carries only 6 bits, less
    // than a byte. Empty input passes and gives an empty array, not nullopt.
    if (padding > 2) return std::nullopt;
    base64.truncate(next - begin);
    return QByteArray::fromBase64(base64);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Every "%XX" must be a whole escape and the bytes must be UTF-8; nothing otherwise.
std::optional<QString> percentDecode(const QString& text) {
    // Works on UTF-8 bytes rather than characters, so that the escapes of one multi-byte character
    // and any unescaped text join into a single run before it is checked.
    const QByteArray raw = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            bytes.append(raw[i]);
            continue;
        }
        // Both digits must exist: "%4" has size 2, and 0 + 2 >= 2 rejects it, while "%41" passes
        // and gives 4 * 16 + 1 = 65, "A".
        if (i + 2 >= raw.size()) return std::nullopt;
        const int high = hexValue(raw[i + 1]);
        const int low = hexValue(raw[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.append(char(high * 16 + low));
        // Skips the two digits; the loop's own increment then moves past the second one.
        i += 2;
    }
    return strictUtf8(bytes);
}

QString numberText(const QJsonValue& value) {
    const QVariant variant = value.toVariant();
    // An integer held as qint64 is printed directly, because a detour through double would round
    // values beyond 2^53.
    if (variant.typeId() == QMetaType::LongLong) return QString::number(variant.toLongLong());
    const double d = value.toDouble();
    // Below 2^53 a whole double is exact and fits qint64, so 443.0 prints as "443", the same as
    // the integer. Fractions and larger values take the shortest form that reads back to the same
    // double.
    if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) < 9007199254740992.0) {
        return QString::number(static_cast<qint64>(d));
    }
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

void writeJsonString(QString& out, const QString& text) {
    out += u'"';
    for (QChar ch : text) {
        const char16_t c = ch.unicode();
        switch (c) {
            case u'"':
                out += QLatin1StringView("\\\"");
                break;
            case u'\\':
                out += QLatin1StringView("\\\\");
                break;
            case u'\b':
                out += QLatin1StringView("\\b");
                break;
            case u'\f':
                out += QLatin1StringView("\\f");
                break;
            case u'\n':
                out += QLatin1StringView("\\n");
                break;
            case u'\r':
                out += QLatin1StringView("\\r");
                break;
            case u'\t':
                out += QLatin1StringView("\\t");
                break;
            default:
                if (c < 0x20) {
                    out += QStringLiteral("\\u%1").arg(int(c), 4, 16, QLatin1Char('0'));
                } else {
                    // Text outside ASCII is copied unit by unit, so surrogate pairs stay together.
                    out += ch;
                }
        }
    }
    out += u'"';
}

// Appends compact JSON to `out`, recursing into nested values. Objects are written in key order,
// so {"b":1,"a":[2]} and {"a":[2],"b":1} give the same text; connKeyOf compares links by it.
void writeSorted(QString& out, const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::Object: {
            const QJsonObject object = value.toObject();
            QStringList keys = object.keys();
            std::sort(keys.begin(), keys.end());  // QString orders by UTF-16 code unit
            out += u'{';
            for (qsizetype i = 0; i < keys.size(); ++i) {
                if (i > 0) out += u',';
                writeJsonString(out, keys[i]);
                out += u':';
                writeSorted(out, object.value(keys[i]));
            }
            out += u'}';
            return;
        }
        case QJsonValue::Array: {
            const QJsonArray array = value.toArray();
            out += u'[';
            // Elements keep their order, which is part of an array's meaning, unlike that of
            // object keys.
            for (qsizetype i = 0; i < array.size(); ++i) {
                if (i > 0) out += u',';
                writeSorted(out, array.at(i));
            }
            out += u']';
            return;
        }
        case QJsonValue::String:
            writeJsonString(out, value.toString());
            return;
        case QJsonValue::Double:
            out += numberText(value);
            return;
        case QJsonValue::Bool:
            out += value.toBool() ? QLatin1StringView("true") : QLatin1StringView("false");
            return;
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            out += QLatin1StringView("null");
            return;
    }
}

// A JSON member as text: numbers as written, nested values as compact JSON; null is nothing.
std::optional<QString> textForm(const QJsonValue& value) {
    switch (value.type()) {
        // Returned without the quotes sortDeep would add, so a member written as "443" and one
        // written as 443 both read as 443.
        case QJsonValue::String:
            return value.toString();
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            return std::nullopt;
        default:
            return Subscription::sortDeep(value);
    }
}

// The host inside the old ss form, where everything before "#" is Base64 of
// "method:password@host:port".
std::optional<QString> legacySsHost(const QString& link) {
    if (!startsWithNoCase(link, QLatin1StringView("ss://"))) return std::nullopt;
    const qsizetype hash = link.indexOf(u'#');
    const QString encoded = link.mid(5, hash < 0 ? -1 : hash - 5);
    // A readable "@" marks the newer form, whose host QUrl can find by itself.
    if (encoded.contains(u'@')) return std::nullopt;
    const std::optional<QString> decoded = Subscription::tryBase64Raw(encoded);
    if (!decoded) return std::nullopt;
    // The last "@" splits off the host because the password may contain one: "m:p@q@host:8388"
    // gives "host:8388", and cutting at the last colon leaves "host".
    const qsizetype at = decoded->lastIndexOf(u'@');
    if (at < 0) return std::nullopt;
    QString host = decoded->mid(at + 1);
    const qsizetype colon = host.lastIndexOf(u':');
    if (colon > 0) host.truncate(colon);
    // A URI's host carries no brackets around an IPv6 address; the two forms must agree.
    if (host.size() >= 2 && host.startsWith(u'[') && host.endsWith(u']')) {
        host = host.mid(1, host.size() - 2);
    }
    return host;
}

QString vmessHost(const QJsonObject& vmess) {
    // A missing or null "add" gives an empty string, not the "?" used for unreadable URLs.
    return textForm(vmess.value(QLatin1StringView("add"))).value_or(QString());
}

// The host for log lines and failure texts.
QString hostForLog(const QString& address) {
    // Reduces the address to its host, which keeps the query, where tokenOf looks for the token,
    // out of the log.
    const QUrl url(address);
    if (!url.isValid() || url.host().isEmpty()) return QStringLiteral("?");
    return url.host();
}

// A challenge or block page in place of the subscription.
bool looksLikeHtml(const QString& body) {
    for (QChar ch : body) {
        // The first character that is not white space decides. A blank body is not HTML, so fetch
        // reports it as an empty subscription.
        if (!ch.isSpace()) return ch == u'<';
    }
    return false;
}

// Over the bound in UTF-8 (a malformed sequence counts as its replacement). A UTF-16 unit takes
// one to three bytes, so most bodies need no count.
bool tooLarge(const QString& body) {
    constexpr qsizetype kMax = Subscription::kMaxBodyBytes;
    // With a bound of 9, for example, 10 units are over at once, 3 cannot be (3 * 3 = 9), and 4 to
    // 9 units have to be encoded and counted.
    if (body.size() > kMax) return true;
    if (body.size() * 3 <= kMax) return false;
    return body.toUtf8().size() > kMax;
}

SubscriptionFetch failedWith(const QString& text) {
    // Leaves the node list empty; fetch sets emptySubscription on top of this in the one case that
    // needs it.
    SubscriptionFetch result;
    result.failure = text;
    return result;
}

// The answer, or nothing; a body over the bound is cut off as it arrives.
QCoro::Task<net_client::Outcome> askOnce(QString url) {
    // `url` is a by-value parameter, so its copy lives in the coroutine frame and outlasts the
    // caller's string across the suspension below.
    const net_client::Headers headers{{QStringLiteral("Accept"), QStringLiteral("*/*")},
                                      {QStringLiteral("Cache-Control"), QStringLiteral("no-cache")},
                                      {QStringLiteral("Pragma"), QStringLiteral("no-cache")}};
    net_client::RequestOptions options;
    options.maxBodyBytes = Subscription::kMaxBodyBytes;
    std::optional<net_client::Outcome> capped = co_await withTimeout(
        net_client::robustSend(url, headers, options), Subscription::kFetchCapMs);
    // Running into the time cap becomes an Outcome without an answer, which fetch handles like a
    // host it could not reach.
    if (!capped) co_return net_client::Outcome();
    co_return *capped;
}

std::optional<QByteArray> aes128EcbDecrypt(const QByteArray& data, const QByteArray& key) {
    // EVP lengths are int; the margin of 32 also leaves room for the 16 extra output bytes.
    if (data.size() > INT_MAX - 32) return std::nullopt;
    const auto* c = platform::crypto_library::Get();
    if (!c) return std::nullopt;
    // The library's own free function is the deleter, so the context is released on every return
    // below.
    std::unique_ptr<evp_cipher_ctx_st, void (*)(evp_cipher_ctx_st*)> context(
        c->EVP_CIPHER_CTX_new(), c->EVP_CIPHER_CTX_free);
    if (!context) return std::nullopt;
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.constData());
    // ECB takes no IV, hence the last nullptr. The key length is not checked here: AES-128 reads
    // exactly 16 bytes, which keyOf provides.
    if (c->EVP_DecryptInit_ex(context.get(), c->EVP_aes_128_ecb(), nullptr, keyBytes, nullptr) !=
        1) {
        return std::nullopt;
    }
    // The padding is checked by the caller: a bad one means "not an encrypted body".
    c->EVP_CIPHER_CTX_set_padding(context.get(), 0);
    // An update may write up to one block more than its input, so the buffer has 16 spare bytes;
    // the resize at the end cuts it to what was written.
    QByteArray plain(data.size() + 16, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    int written = 0;
    int tail = 0;
    // The final call writes behind the bytes of the update. With padding off it fails on an
    // incomplete block, so `data` must be a multiple of 16 bytes long.
    if (c->EVP_DecryptUpdate(context.get(), out, &written,
                             reinterpret_cast<const unsigned char*>(data.constData()),
                             static_cast<int>(data.size())) != 1 ||
        c->EVP_DecryptFinal_ex(context.get(), out + written, &tail) != 1) {
        return std::nullopt;
    }
    plain.resize(written + tail);
    return plain;
}

}  // namespace

// Candidates are tried one by one. Nodes, or a 200 reply that is neither HTML nor a node list, end
// the search; an oversized body, no answer, another status or a web page moves on to the next, and
// the latest reason goes into the final failure text.
QCoro::Task<SubscriptionFetch> Subscription::fetch(QString address, bool airport, bool bustCache) {
    const QStringList candidates =
        airport ? AirportGateway::subscribeCandidates(address) : QStringList{address.trimmed()};
    if (candidates.isEmpty()) co_return failedWith(QStringLiteral("订阅地址为空"));

    QString lastFailure = QStringLiteral("连不上");
    for (const QString& candidate : candidates) {
        // Kept out of the co_await: GCC 12 mishandles temporaries of a conditional there.
        const QString first = bustCache ? bustedUrl(candidate) : candidate;
        // Only a host that answered is asked a second time; after silence the plain address is not
        // tried. The retry replaces `outcome`, so all checks below judge the second reply.
        net_client::Outcome outcome = co_await askOnce(first);
        // Some CDNs refuse unknown query parameters; the plain address may still work.
        if (bustCache && outcome.answer &&
            (outcome.answer->status != 200 || looksLikeHtml(outcome.answer->body))) {
            DiagLog::add(QStringLiteral("订阅: 带破缓存参数没拿到,改用原地址再试一次"));
            outcome = co_await askOnce(candidate);
        }
        const std::optional<net_client::Answer>& answer = outcome.answer;
        const QString host = hostForLog(candidate);
        // Comes before the check for a missing answer, so that a body cut off by the request's own
        // limit gets its own failure text even if no answer is left. The second half measures
        // bodies that arrived whole.
        if (outcome.tooLarge || (answer && answer->status == 200 && tooLarge(answer->body))) {
            DiagLog::add(QStringLiteral("订阅: ") + host +
                         QStringLiteral(" 回的内容超过 8 MiB,不读"));
            lastFailure = QStringLiteral("订阅太大,超过 8 MiB");
            continue;
        }
        if (!answer) {
            lastFailure = QStringLiteral("连不上或空响应");
            continue;
        }
        if (answer->status != 200) {
            lastFailure = QStringLiteral("状态 ") + QString::number(answer->status);
            continue;
        }

        QString body = answer->body;
        const QString token = SubCrypto::tokenOf(candidate);
        if (!token.isEmpty()) {
            // tryDecrypt gives nothing for a body that is not encrypted with this token, and
            // `body` then stays as received for parse.
            if (std::optional<QString> plain = SubCrypto::tryDecrypt(body, token)) {
                body = *plain;
                DiagLog::add(QStringLiteral("订阅: 已解密"));
            }
        }

        QList<ProxyNode> nodes = parse(body);
        if (!nodes.isEmpty()) {
            DiagLog::add(QStringLiteral("订阅: 拉到 ") + QString::number(nodes.size()) +
                         QStringLiteral(" 个节点 ← ") + host + QStringLiteral("(后台设的地址)"));
            SubscriptionFetch result;
            result.nodes = std::move(nodes);
            co_return result;
        }
        // Tests the body as received, not the decrypted text. A server that answered 200 with
        // something other than a page is taken at its word, so further candidates are not asked.
        if (!looksLikeHtml(answer->body)) {
            DiagLog::add(QStringLiteral("订阅: ") + host +
                         QStringLiteral(" 回 200 但无节点(套餐到期/流量用尽?)"));
            SubscriptionFetch result = failedWith(EmptySubscription::text());
            result.emptySubscription = true;
            co_return result;
        }
        DiagLog::add(QStringLiteral("订阅: ") + host + QStringLiteral(" 回的是 HTML,换下一个地址"));
        lastFailure = QStringLiteral("返回的是网页不是订阅(可能被拦截)");
    }
    co_return failedWith(QStringLiteral("订阅拉取失败(") + lastFailure + QStringLiteral(") ← ") +
                         hostForLog(candidates.first()));
}

QList<ProxyNode> Subscription::parse(const QString& body) {
    const QString trimmed = body.trimmed();
    // The Base64 layer covers the whole body or is absent; a list of plain links fails the
    // decoding and is read as it is.
    const QString text = tryBase64(trimmed).value_or(trimmed);
    QList<ProxyNode> nodes;
    const QStringView view(text);
    // CR and LF each end a line, so CRLF yields an empty piece between them, which isShareLink
    // drops. In "a\r\nb" the pieces start at 0, 2 and 3.
    qsizetype start = 0;
    while (start < view.size()) {
        qsizetype end = start;
        while (end < view.size() && view[end] != u'\r' && view[end] != u'\n') ++end;
        const QStringView line = view.mid(start, end - start).trimmed();
        if (isShareLink(line)) {
            // `line` is only a view into `text`, so the node gets its own copy of the link.
            const QString link = line.toString();
            nodes.append(ProxyNode{nameOf(link), link});
        }
        start = end + 1;
    }
    return nodes;
}

QString Subscription::nameOf(const QString& link) {
    const qsizetype hash = link.indexOf(u'#');
    // A "#" as the last character counts as no name, and the name is then taken from the link
    // itself.
    if (hash >= 0 && hash < link.size() - 1) {
        const QString fragment = link.mid(hash + 1);
        QString spaced = fragment;
        // "+" stands for a space here, and is replaced before decoding so that an escaped plus
        // survives: "A+1%2B" becomes "A 1+". If an escape is broken, the fragment is used as
        // written, with its "+" intact.
        spaced.replace(u'+', QLatin1StringView("%20"));
        return percentDecode(spaced).value_or(fragment);
    }
    // The URI host of a vmess or old-form ss link would be a piece of its Base64: these name
    // the server host they carry inside instead.
    if (const std::optional<QJsonObject> vmess = vmessMap(link)) {
        const std::optional<QString> ps = textForm(vmess->value(QLatin1StringView("ps")));
        // A missing, null or empty "ps" falls back to the server host.
        return ps && !ps->isEmpty() ? *ps : vmessHost(*vmess);
    }
    if (std::optional<QString> host = legacySsHost(link)) return *host;
    const QUrl url(link);
    if (!url.isValid()) return QStringLiteral("节点");
    return url.host();
}

QString Subscription::hostOf(const QString& link) {
    // The encoded forms go first, as in nameOf, but the "#" name is ignored. A vmess object
    // without "add" yields an empty string rather than "?".
    if (const std::optional<QJsonObject> vmess = vmessMap(link)) return vmessHost(*vmess);
    if (std::optional<QString> host = legacySsHost(link)) return *host;
    const QUrl url(link);
    if (!url.isValid() || url.host().isEmpty()) return QStringLiteral("?");
    return url.host();
}

QString Subscription::connKeyOf(const QString& link) {
    if (std::optional<QJsonObject> vmess = vmessMap(link)) {
        // "ps" is only the display name; with it removed, links that differ in name alone share a
        // key. Strings stay quoted in the sorted text, so "443" and 443 still give different keys.
        vmess->remove(QLatin1StringView("ps"));
        return QStringLiteral("vmess:") + sortDeep(*vmess);
    }
    // The name after "#" is dropped and the parameters are sorted, so "?b=2&a=1#x" and
    // "?a=1&b=2#y" both end in "?a=1&b=2". A vmess link that does not decode to an object is also
    // compared this way.
    const qsizetype hash = link.indexOf(u'#');
    const QString base = hash < 0 ? link : link.left(hash);
    const qsizetype question = base.indexOf(u'?');
    if (question < 0) return base;
    // Pieces compare as written: a parameter encoded two ways counts as two servers.
    QStringList pieces = base.mid(question + 1).split(u'&');
    std::sort(pieces.begin(), pieces.end());
    return base.left(question + 1) + pieces.join(u'&');
}

QString Subscription::bustedUrl(const QString& address) {
    // The parameter has to go before the "#", as a fragment is not sent to the server: "?a=1#f"
    // becomes "?a=1&_=<milliseconds>#f".
    const qsizetype hash = address.indexOf(u'#');
    const QString before = hash < 0 ? address : address.left(hash);
    const QString fragment = hash < 0 ? QString() : address.mid(hash);
    return before + (before.contains(u'?') ? u'&' : u'?') + QStringLiteral("_=") +
           QString::number(appClock().now().toMSecsSinceEpoch()) + fragment;
}

std::optional<QString> Subscription::tryBase64(const QString& body) {
    std::optional<QString> text = tryBase64Raw(body);
    // Ordinary text made of letters and digits can pass as Base64 by chance; requiring "://" in
    // the result keeps such a body from being replaced by its decoding.
    if (!text || !text->contains(QLatin1StringView("://"))) return std::nullopt;
    return text;
}

std::optional<QString> Subscription::tryBase64Raw(const QString& body) {
    // Leaves out the "://" test because legacySsHost decodes "method:password@host:port", which
    // has none.
    const std::optional<QByteArray> bytes = looseBase64(body);
    if (!bytes) return std::nullopt;
    return strictUtf8(*bytes);
}

std::optional<QJsonObject> Subscription::vmessMap(const QString& link) {
    if (!startsWithNoCase(link, QLatin1StringView("vmess://"))) return std::nullopt;
    QStringView rest = QStringView(link).mid(8).trimmed();
    const qsizetype hash = rest.indexOf(u'#');
    if (hash >= 0) rest = rest.left(hash);
    const std::optional<QByteArray> bytes = looseBase64(rest);
    // A vmess link in plain URI form stops here at its first character outside Base64, such as
    // "@", and the callers go on with QUrl. The UTF-8 check only validates; the parser reads the
    // bytes.
    if (!bytes || !strictUtf8(*bytes)) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

std::optional<QString> Subscription::vmessPs(const QString& link) {
    const std::optional<QJsonObject> vmess = vmessMap(link);
    if (!vmess) return std::nullopt;
    // nullopt covers both an undecodable link and a missing or null "ps"; an empty "ps" comes back
    // as an empty string.
    return textForm(vmess->value(QLatin1StringView("ps")));
}

QString Subscription::sortDeep(const QJsonValue& value) {
    QString out;
    writeSorted(out, value);
    return out;
}

QString SubCrypto::tokenOf(const QString& address) {
    const QUrl url(address);
    if (!url.isValid()) return QString();
    const QUrlQuery query(url);
    // An absent token and a blank one both end as an empty string, for which fetch skips
    // decryption. Escapes are decoded because keyOf cuts the key from the token's own characters.
    if (!query.hasQueryItem(QStringLiteral("token"))) return QString();
    return query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).trimmed();
}

std::optional<QByteArray> SubCrypto::keyOf(const QString& token) {
    const QString trimmed = token.trimmed();
    if (trimmed.size() < 16) return std::nullopt;
    // Takes the first and last eight characters: of 20, positions 0 to 7 and 12 to 19, leaving the
    // middle four without effect. The minimum of 16 keeps the halves from overlapping.
    const QString chosen = trimmed.left(8) + trimmed.right(8);
    // Anything outside ASCII takes more than one byte, and the key must be exactly 16.
    for (QChar ch : chosen) {
        if (ch.unicode() > 0x7F) return std::nullopt;
    }
    return chosen.toLatin1();
}

std::optional<QString> SubCrypto::tryDecrypt(const QString& body, const QString& token) {
    const std::optional<QByteArray> key = keyOf(token);
    if (!key) return std::nullopt;

    QByteArray base64;
    base64.reserve(body.size());
    qsizetype padding = 0;
    // Stricter than looseBase64: only the standard alphabet is accepted, and missing padding is
    // not added. Anything else means a body that is not encrypted.
    for (QChar ch : body) {
        if (ch.isSpace()) continue;
        const char16_t c = ch.unicode();
        if (c == u'=') {
            ++padding;
        } else if (padding > 0 || !isBase64Char(c)) {
            return std::nullopt;
        }
        base64.append(char(c));
    }
    // The middle test catches an empty body (0 == 0) as well as one of nothing but "=".
    if (padding > 2 || base64.size() == padding || base64.size() % 4 != 0) return std::nullopt;

    const QByteArray cipher = QByteArray::fromBase64(base64);
    // AES works in 16-byte blocks: 24 characters ending in "==" give 18 - 2 = 16 bytes, one block.
    // Refusing an empty result also guarantees that back() below has a byte to read.
    if (cipher.isEmpty() || cipher.size() % 16 != 0) return std::nullopt;
    std::optional<QByteArray> plain = aes128EcbDecrypt(cipher, *key);
    if (!plain || plain->size() != cipher.size()) return std::nullopt;

    // PKCS#7 padding: the last byte tells how many were added, each with that same value. Eleven
    // bytes of text in a block end in five bytes of 5, so positions 11 to 15 are checked and
    // chopped. The unsigned cast keeps bytes from 0x80 up from turning negative.
    const int pad = static_cast<unsigned char>(plain->back());
    if (pad < 1 || pad > 16) return std::nullopt;
    for (qsizetype i = plain->size() - pad; i < plain->size(); ++i) {
        if (static_cast<unsigned char>(plain->at(i)) != pad) return std::nullopt;
    }
    plain->chop(pad);
    // A wrong key that happens to leave valid padding can still be caught here, when the bytes are
    // not UTF-8.
    return strictUtf8(*plain);
}
