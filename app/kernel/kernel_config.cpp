#include "app/kernel/kernel_config.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringDecoder>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/kernel/ip_literal.h"
#include "app/kernel/outbound_sink.h"
#include "app/kernel/tag_numbering.h"
#include "app/kernel/vmess_fields.h"
#include "app/util/text_codec.h"

// Every failure text is built from fixed words, the lower-cased scheme and (for an
// unknown vless packet encoding) that one parameter: never from the rest of the link, so no
// uuid, password or user information can reach the diagnostic log through it.

namespace {

using Json = KernelConfig::Json;

// The builder's fixed texts: public time servers and resolvers.
constexpr const char* kNtpServers =
    "ntp.aliyun.com,ntp.tencent.com,time.apple.com,time.windows.com";
constexpr const char* kDohUpstream = "https://1.1.1.1/dns-query";
constexpr const char* kDomesticResolver = "udp://223.5.5.5";
// A vmess document is a flat object; anything nested deeper than this is not one.
constexpr int kMaxVmessDepth = 64;

template <typename T>
KernelResult<T> failure(QString text) {
    KernelResult<T> result;
    result.error = std::move(text);
    return result;
}

template <typename T>
KernelResult<T> success(T value) {
    KernelResult<T> result;
    result.value = std::move(value);
    return result;
}

std::string utf8(QStringView text) {
    // Most texts of a link are ASCII: one allocation instead of two.
    const qsizetype size = text.size();
    const char16_t* data = reinterpret_cast<const char16_t*>(text.constData());
    if (std::all_of(data, data + size, [](char16_t c) { return c < 0x80; })) {
        std::string out(size_t(size), '\0');
        std::transform(data, data + size, out.begin(), [](char16_t c) { return char(c); });
        return out;
    }
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// ---------------------------------------------------------------------------------------------
// Numbers

// A port written as plain decimal digits; nothing when it is not one (or too large for an int).
std::optional<int> parsePortDigits(QStringView text) {
    if (text.isEmpty()) return std::nullopt;
    qint64 value = 0;
    for (QChar c : text) {
        if (!isAsciiDigit(c)) return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
        if (value > std::numeric_limits<int>::max()) return std::nullopt;
    }
    return int(value);
}

// ---------------------------------------------------------------------------------------------
// vmess fields (values of the parsed document)

// A field as text: a missing (or null) field is the empty text, numbers as written.
QString textOf(const nlohmann::json* value) {
    if (value == nullptr) return QString();
    if (value->is_string()) return fromUtf8(value->get_ref<const std::string&>());
    return fromUtf8(value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Integer conversion: missing 0; an integer stays; a real is truncated; anything else is read
// from its trimmed text, 0 when that fails.
qint64 integerOf(const nlohmann::json* value) {
    if (value == nullptr) return 0;
    if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<qint64>();
    if (value->is_number_unsigned()) {
        const auto u = value->get<quint64>();
        return u > quint64(std::numeric_limits<qint64>::max()) ? 0 : qint64(u);
    }
    if (value->is_number_float()) {
        const double d = std::trunc(value->get<double>());
        if (!std::isfinite(d)) return 0;
        if (d >= 9.2233720368547758e18) return std::numeric_limits<qint64>::max();
        if (d <= -9.2233720368547758e18) return std::numeric_limits<qint64>::min();
        return qint64(d);
    }
    return parseInteger(QStringView(textOf(value)).trimmed()).value_or(0);
}

// Comma list: split at ",", trim each piece, drop empty pieces.
std::vector<std::string> commaList(const QString& text) {
    std::vector<std::string> list;
    for (const QStringView piece : QStringView(text).split(u',')) {
        const QStringView trimmed = piece.trimmed();
        if (!trimmed.isEmpty()) list.push_back(utf8(trimmed));
    }
    return list;
}

// Transport table; "kcp" never reaches it (refused before).
QString transportOf(const QString& raw) {
    const QString net = raw.trimmed().toLower();
    if (net.isEmpty() || net == u"tcp" || net == u"raw" || net == u"none") return QString();
    if (net == u"ws" || net == u"websocket") return QStringLiteral("ws");
    return net;  // "grpc" and any other value, trimmed and lower-cased
}

// ---------------------------------------------------------------------------------------------
// Base64 as the vmess and ss readings use it: "-" -> "+", "_" -> "/", padded with "=", strict.

std::optional<QByteArray> strictBase64(QStringView text) {
    const qsizetype padded = (text.size() + 3) / 4 * 4;
    // Written through a pointer: an append per byte costs more than the decoding.
    QByteArray out(padded / 4 * 3, Qt::Uninitialized);
    char* next = out.data();
    quint32 accumulator = 0;
    int bits = 0;
    int padding = padded - text.size();
    // Padding already present in the text counts too; it may only stand at the end.
    qsizetype end = text.size();
    while (end > 0 && text[end - 1] == u'=') {
        --end;
        ++padding;
    }
    if (padding > 2) return std::nullopt;
    for (qsizetype i = 0; i < end; ++i) {
        const char16_t c = text[i].unicode();
        int value;
        if (c >= u'A' && c <= u'Z') {
            value = c - u'A';
        } else if (c >= u'a' && c <= u'z') {
            value = c - u'a' + 26;
        } else if (c >= u'0' && c <= u'9') {
            value = c - u'0' + 52;
        } else if (c == u'+' || c == u'-') {
            value = 62;
        } else if (c == u'/' || c == u'_') {
            value = 63;
        } else {
            return std::nullopt;
        }
        accumulator = (accumulator << 6) | quint32(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *next++ = char((accumulator >> bits) & 0xff);
        }
    }
    out.truncate(next - out.constData());
    return out;
}

// Base64 then strict UTF-8; nothing when either fails.
std::optional<QString> base64Text(QStringView text) {
    const std::optional<QByteArray> bytes = strictBase64(text);
    if (!bytes) return std::nullopt;
    return strictUtf8(*bytes);
}

// ---------------------------------------------------------------------------------------------
// URI reading (anytls, trojan, vless)

struct ParsedUri {
    QString userInfo;  // as written
    QString host;      // lower-cased, IPv6 without brackets
    int port = 0;      // 0 when the link has none
    // Decoded as form fields, in link order; the last repeat wins. A short list searched from
    // the back costs far less than hashing every key.
    std::vector<std::pair<QString, QString>> query;

    const QString* find(QStringView key) const {
        for (auto it = query.crbegin(); it != query.crend(); ++it) {
            if (it->first == key) return &it->second;
        }
        return nullptr;
    }
    bool has(QStringView key) const { return find(key) != nullptr; }
    QString param(QStringView key) const {
        const QString* value = find(key);
        return value != nullptr ? *value : QString();
    }
};

// Percent-decoding over UTF-8 bytes; a "%" not followed by two hex digits stays as it is, as
// lenient URI readers do. Nothing for malformed UTF-8.
std::optional<QString> percentDecode(QStringView text, bool plusIsBlank) {
    bool plain = true;
    for (QChar c : text) {
        if (c == u'%' || (plusIsBlank && c == u'+')) {
            plain = false;
            break;
        }
    }
    if (plain) return text.toString();
    const QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '+' && plusIsBlank) {
            out.append(' ');
        } else if (c == '%' && i + 2 < in.size() && hexDigitValue(QLatin1Char(in[i + 1])) >= 0 &&
                   hexDigitValue(QLatin1Char(in[i + 2])) >= 0) {
            out.append(char(hexDigitValue(QLatin1Char(in[i + 1])) * 16 +
                            hexDigitValue(QLatin1Char(in[i + 2]))));
            i += 2;
        } else {
            out.append(c);
        }
    }
    return strictUtf8(out);
}

bool isBadHostChar(QChar c) {
    const char16_t u = c.unicode();
    return u <= 0x20 || u == 0x7f ||
           std::u16string_view(u"\"<>\\^`{|}[]@").find(u) != std::u16string_view::npos;
}

// The failure text of a link that does not read as a URI: the scheme and the reason only.
QString badUri(const QString& scheme, const char* reason) {
    return scheme + QStringLiteral(": 链接不是有效的 URI(") + QString::fromUtf8(reason) +
           QStringLiteral(")");
}

KernelResult<ParsedUri> parseUri(const QString& link, qsizetype schemeEnd, const QString& scheme) {
    ParsedUri uri;
    const QStringView rest = QStringView(link).sliced(schemeEnd + 3);
    qsizetype authorityEnd = 0;
    while (authorityEnd < rest.size() && rest[authorityEnd] != u'/' && rest[authorityEnd] != u'?' &&
           rest[authorityEnd] != u'#') {
        ++authorityEnd;
    }
    const QStringView authority = rest.first(authorityEnd);
    const qsizetype at = authority.lastIndexOf(u'@');
    QStringView hostPort = authority;
    if (at >= 0) {
        uri.userInfo = authority.first(at).toString();
        hostPort = authority.sliced(at + 1);
    }

    QStringView portText;
    bool hasPort = false;
    if (hostPort.startsWith(u'[')) {
        const qsizetype close = hostPort.indexOf(u']');
        if (close < 0) return failure<ParsedUri>(badUri(scheme, "IPv6 地址缺少 \"]\""));
        const QStringView literal = hostPort.sliced(1, close - 1);
        if (!parseIpv6(literal)) return failure<ParsedUri>(badUri(scheme, "IPv6 地址无效"));
        uri.host = literal.toString().toLower();
        const QStringView after = hostPort.sliced(close + 1);
        if (!after.isEmpty()) {
            if (after[0] != u':') return failure<ParsedUri>(badUri(scheme, "主机名无效"));
            portText = after.sliced(1);
            hasPort = true;
        }
    } else {
        const qsizetype colon = hostPort.indexOf(u':');
        const QStringView host = colon < 0 ? hostPort : hostPort.first(colon);
        for (QChar c : host) {
            if (isBadHostChar(c)) return failure<ParsedUri>(badUri(scheme, "主机名含非法字符"));
        }
        uri.host = host.toString().toLower();
        if (colon >= 0) {
            portText = hostPort.sliced(colon + 1);
            hasPort = true;
        }
    }
    if (hasPort && !portText.isEmpty()) {
        const std::optional<int> port = parsePortDigits(portText);
        if (!port) return failure<ParsedUri>(badUri(scheme, "端口无效"));
        uri.port = *port;
    }

    // The query runs from the first "?" after the authority to the first "#".
    QStringView tail = rest.sliced(authorityEnd);
    const qsizetype hash = tail.indexOf(u'#');
    if (hash >= 0) tail = tail.first(hash);
    const qsizetype question = tail.indexOf(u'?');
    if (question >= 0) {
        for (const QStringView piece : tail.sliced(question + 1).split(u'&')) {
            if (piece.isEmpty()) continue;
            const qsizetype equals = piece.indexOf(u'=');
            if (equals == 0) continue;
            std::optional<QString> key =
                percentDecode(equals < 0 ? piece : piece.first(equals), true);
            std::optional<QString> value = equals < 0
                                               ? std::optional<QString>(QString())
                                               : percentDecode(piece.sliced(equals + 1), true);
            if (!key || !value) {
                return failure<ParsedUri>(badUri(scheme, "查询参数的百分号编码无效"));
            }
            uri.query.emplace_back(std::move(*key), std::move(*value));
        }
    }
    return success(std::move(uri));
}

void putIfSet(OutboundSink& out, const char* key, const QString& value) {
    if (!value.isEmpty()) out.text(key, utf8(value));
}

// Room for the document's text: about what a line's outbound and tag take, plus the rest.
constexpr std::size_t kTextPerLine = 448;
constexpr std::size_t kTextBesidesLines = 16384;
// The UTF-8 buffer the document is written through: well inside the cache.
constexpr std::size_t kTextChunk = 64 * 1024;

// A block this large is above glibc's largest mmap threshold (32 MB), so it is mapped afresh on
// every call and each of its 4 KB pages faults on first write; on a virtual machine a fault can
// cost 10 us, which at 100,000 lines (76 MB) was a third of the call. Large pages for the block's
// aligned middle make that a few dozen faults. Only a hint: without them nothing changes.
void preferLargePages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kLarge = std::uintptr_t(2) << 20;
    if (bytes < 16 * kLarge) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kLarge - 1) & ~(kLarge - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kLarge - 1);
    if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

Json reservedObject(std::size_t members) {
    Json object = Json::object();
    object.get_ref<Json::object_t&>().reserve(members);
    return object;
}

void head(OutboundSink& out, const char* type, const std::string& tag, const QString& server,
          qint64 port) {
    out.text("type", type);
    out.text("name", tag);
    out.text("server", utf8(server));
    out.integer("port", port);
    out.serverBlank = QStringView(server).trimmed().isEmpty();
}

// ---------------------------------------------------------------------------------------------
// The schemes

// A reader's result: nothing when the outbound went to the sink, else the failure text.
using Refusal = std::optional<QString>;

// A field as UTF-8 text, as textOf and utf8 together give it; a string field (the usual kind) is
// taken as it is, unless it starts with a byte order mark, which the trip through QString drops.
std::string utf8Of(const nlohmann::json* value) {
    if (value != nullptr && value->is_string()) {
        const std::string& text = value->get_ref<const std::string&>();
        if (!text.starts_with("\xEF\xBB\xBF")) return text;
    }
    return utf8(textOf(value));
}

void putIfSet(OutboundSink& out, const char* key, std::string value) {
    if (!value.empty()) out.text(key, std::move(value));
}

Refusal vmessOutbound(const QString& link, const std::string& tag, OutboundSink& out) {
    const std::optional<QByteArray> bytes = strictBase64(QStringView(link).sliced(8).trimmed());
    if (!bytes) return QStringLiteral("vmess: 链接内容不是有效的 Base64");
    if (!QByteArrayView(*bytes).isValidUtf8())
        return QStringLiteral("vmess: 链接内容不是有效的 UTF-8");
    // Parsing is iterative but writing a field back as text is not: a deeply nested field would
    // overflow the stack, so such a document is refused.
    VmessFields fields;
    switch (fields.read(bytes->constData(), bytes->constData() + bytes->size(), kMaxVmessDepth)) {
        case VmessFields::Read::kTooDeep:
            return QStringLiteral("vmess: 链接内容嵌套过深");
        case VmessFields::Read::kNotJson:
            return QStringLiteral("vmess: 链接内容不是有效的 JSON");
        case VmessFields::Read::kNotObject:
            return QStringLiteral("vmess: 链接内容不是 JSON 对象");
        case VmessFields::Read::kOk:
            break;
    }
    using F = VmessFields;

    const QString net = textOf(fields.get(F::kNet));
    if (net.trimmed().toLower() == u"kcp") {
        return QStringLiteral("vmess: 暂不支持 mKCP 传输(experimental)");
    }

    head(out, "vmess", tag, textOf(fields.get(F::kAdd)), integerOf(fields.get(F::kPort)));
    out.text("uuid", utf8Of(fields.get(F::kId)));
    const nlohmann::json* aid = fields.get(F::kAid);
    out.integer("alter_id", integerOf(aid != nullptr ? aid : fields.get(F::kAlterId)));
    out.flag("tls", utf8Of(fields.get(F::kTls)) == "tls");
    putIfSet(out, "security", utf8Of(fields.get(F::kScy)));
    putIfSet(out, "transport", transportOf(net));
    putIfSet(out, "servername", utf8Of(fields.get(F::kSni)));
    putIfSet(out, "ws_path", utf8Of(fields.get(F::kPath)));
    putIfSet(out, "ws_host", utf8Of(fields.get(F::kHost)));
    putIfSet(out, "fingerprint", utf8Of(fields.get(F::kFp)));
    putIfSet(out, "ech", textOf(fields.get(F::kEch)).trimmed());
    const QString alpn = textOf(fields.get(F::kAlpn));
    if (!alpn.isEmpty()) out.list("alpn", commaList(alpn));
    return std::nullopt;
}

Refusal vlessOutbound(const ParsedUri& uri, const std::string& tag, OutboundSink& out) {
    if (uri.param(QStringLiteral("type")).trimmed().toLower() == u"kcp") {
        return QStringLiteral("vless: 暂不支持 mKCP 传输(experimental)");
    }
    head(out, "vless", tag, uri.host, uri.port);
    out.text("uuid", utf8(uri.userInfo));

    const QString encodingRaw = uri.param(QStringLiteral("packetEncoding"));
    const QString encoding = encodingRaw.trimmed().toLower();
    QString packet;
    if (encoding.isEmpty() || encoding == u"xudp") {
        packet = QStringLiteral("xudp");
    } else if (encoding == u"none") {
        packet = QString();
    } else if (encoding == u"packet" || encoding == u"packetaddr") {
        packet = QStringLiteral("packetaddr");
    } else {
        // The parameter is echoed as written, unless it would carry the uuid along.
        QString shown = encodingRaw;
        const QString decoded = percentDecode(uri.userInfo, false).value_or(uri.userInfo);
        for (const QString& secret : {uri.userInfo, decoded}) {
            if (!secret.isEmpty() && shown.contains(secret, Qt::CaseInsensitive)) {
                shown = QStringLiteral("***");
            }
        }
        return QStringLiteral("vless: packetEncoding=") + shown + QStringLiteral(" 未知");
    }
    out.text("packet_encoding", utf8(packet));

    const QString security = uri.param(QStringLiteral("security")).toLower();
    const bool reality = security == u"reality";
    out.flag("tls", security == u"tls" || reality);
    putIfSet(out, "transport", transportOf(uri.param(QStringLiteral("type"))));
    putIfSet(out, "servername", uri.param(QStringLiteral("sni")));
    putIfSet(out, "ws_path", uri.param(QStringLiteral("path")));
    putIfSet(out, "ws_host", uri.param(QStringLiteral("host")));
    putIfSet(out, "grpc_service_name", uri.param(QStringLiteral("serviceName")));
    putIfSet(out, "flow", uri.param(QStringLiteral("flow")));
    putIfSet(out, "fingerprint", uri.param(QStringLiteral("fp")));
    putIfSet(out, "encryption", uri.param(QStringLiteral("encryption")));
    putIfSet(out, "ech", uri.param(QStringLiteral("ech")).trimmed());
    if (reality) {
        out.flag("reality", true);
        putIfSet(out, "public_key", uri.param(QStringLiteral("pbk")));
        putIfSet(out, "short_id", uri.param(QStringLiteral("sid")));
        putIfSet(out, "mldsa65_verify", uri.param(QStringLiteral("pqv")).trimmed());
    }
    if (uri.param(QStringLiteral("allowInsecure")) == u"1" ||
        uri.param(QStringLiteral("insecure")) == u"1") {
        out.flag("skip_verify", true);
    }
    const QString alpn = uri.param(QStringLiteral("alpn"));
    if (!alpn.isEmpty()) out.list("alpn", commaList(alpn));
    return std::nullopt;
}

Refusal trojanOutbound(const ParsedUri& uri, const std::string& tag, OutboundSink& out) {
    const std::optional<QString> password = percentDecode(uri.userInfo, false);
    if (!password) return badUri(QStringLiteral("trojan"), "密码的百分号编码无效");
    head(out, "trojan", tag, uri.host, uri.port);
    out.text("password", utf8(*password));
    out.flag("tls", true);
    out.text("servername",
             utf8(uri.has(QStringLiteral("sni")) ? uri.param(QStringLiteral("sni")) : uri.host));
    out.flag("skip_verify", uri.param(QStringLiteral("allowInsecure")) == u"1" ||
                                uri.param(QStringLiteral("insecure")) == u"1");
    return std::nullopt;
}

Refusal anytlsOutbound(const ParsedUri& uri, const std::string& tag, OutboundSink& out) {
    const std::optional<QString> password = percentDecode(uri.userInfo, false);
    if (!password) return badUri(QStringLiteral("anytls"), "密码的百分号编码无效");
    head(out, "anytls", tag, uri.host, uri.port);
    out.text("password", utf8(*password));
    QString servername = uri.host;
    if (uri.has(QStringLiteral("sni"))) {
        servername = uri.param(QStringLiteral("sni"));
    } else if (uri.has(QStringLiteral("peer"))) {
        servername = uri.param(QStringLiteral("peer"));
    }
    out.text("servername", utf8(servername));
    out.flag("skip_verify", uri.param(QStringLiteral("insecure")) == u"1" ||
                                uri.param(QStringLiteral("allowInsecure")) == u"1");
    const QString alpn = uri.param(QStringLiteral("alpn"));
    std::vector<std::string> list;
    if (alpn.isEmpty()) {
        list = {"h2", "http/1.1"};
    } else {
        for (const QStringView piece : QStringView(alpn).split(u',')) {
            list.push_back(utf8(piece));
        }
    }
    out.list("alpn", std::move(list));
    return std::nullopt;
}

Refusal shadowsocksOutbound(const QString& link, const std::string& tag, OutboundSink& out) {
    QStringView rest = QStringView(link).sliced(5);
    if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0) rest = rest.first(hash);
    if (const qsizetype question = rest.indexOf(u'?'); question >= 0) rest = rest.first(question);

    QString userInfo;
    QString hostPort;
    if (const qsizetype at = rest.lastIndexOf(u'@'); at >= 0) {
        const QStringView user = rest.first(at);
        userInfo = base64Text(user).value_or(user.toString());
        hostPort = rest.sliced(at + 1).toString();
    } else {
        const QString whole = base64Text(rest).value_or(rest.toString());
        const qsizetype innerAt = whole.lastIndexOf(u'@');
        if (innerAt < 0) return QStringLiteral("ss: 链接里没有 \"@\"");
        userInfo = whole.first(innerAt);
        hostPort = whole.sliced(innerAt + 1);
    }

    const qsizetype colon = userInfo.indexOf(u':');
    if (colon < 0) return QStringLiteral("ss: 用户信息里没有 \":\"");
    const qsizetype portColon = hostPort.lastIndexOf(u':');
    const std::optional<int> port =
        portColon < 0 ? std::nullopt : parsePortDigits(QStringView(hostPort).sliced(portColon + 1));
    if (!port) return QStringLiteral("ss: 端口不是十进制整数");
    QString host = hostPort.first(portColon);
    if (host.size() >= 2 && host.startsWith(u'[') && host.endsWith(u']')) {
        host = host.mid(1, host.size() - 2);
    }

    head(out, "shadowsocks", tag, host, *port);
    out.text("method", utf8(userInfo.first(colon)));
    out.text("password", utf8(userInfo.sliced(colon + 1)));
    return std::nullopt;
}

// The scheme as it may appear in a failure text: a real scheme name, never a piece of a link
// that merely happens to stand before "://".
QString schemeForText(const QString& scheme, bool hasSeparator) {
    if (!hasSeparator) return QStringLiteral("(无法识别)");
    if (scheme.isEmpty()) return scheme;
    bool valid = scheme.size() <= 20 && scheme[0] >= u'a' && scheme[0] <= u'z';
    for (QChar c : scheme) {
        const bool ok =
            (c >= u'a' && c <= u'z') || isAsciiDigit(c) || c == u'+' || c == u'-' || c == u'.';
        valid = valid && ok;
    }
    return valid ? scheme : QStringLiteral("(无法识别)");
}

// QJsonValue (the custom DNS rules) into the document's JSON; objects keep QJsonObject's order.
Json fromQJson(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::Bool:
            return value.toBool();
        case QJsonValue::Double: {
            const double d = value.toDouble();
            if (d == std::trunc(d) && std::abs(d) < 9.0e15) return qint64(d);
            return d;
        }
        case QJsonValue::String:
            return utf8(value.toString());
        case QJsonValue::Array: {
            Json list = Json::array();
            for (const QJsonValue& item : value.toArray()) list.push_back(fromQJson(item));
            return list;
        }
        case QJsonValue::Object: {
            Json object = Json::object();
            const QJsonObject source = value.toObject();
            for (auto it = source.begin(); it != source.end(); ++it) {
                object[utf8(it.key())] = fromQJson(it.value());
            }
            return object;
        }
        default:
            return nullptr;
    }
}

}  // namespace

namespace {

// One link's outbound into the sink; the failure text when it cannot be made.
Refusal readOutbound(const QString& link, const std::string& tag, OutboundSink& out) {
    const qsizetype separator = link.indexOf(QLatin1StringView("://"));
    // The readers below slice behind "scheme://", so a link without it never reaches them.
    if (separator < 0) return QStringLiteral("暂不支持的协议: ") + schemeForText(QString(), false);
    const QString scheme = link.first(separator).toLower();
    Refusal refusal;
    if (scheme == u"vmess") {
        refusal = vmessOutbound(link, tag, out);
    } else if (scheme == u"ss") {
        refusal = shadowsocksOutbound(link, tag, out);
    } else if (scheme == u"vless" || scheme == u"trojan" || scheme == u"anytls") {
        KernelResult<ParsedUri> uri = parseUri(link, separator, scheme);
        if (!uri.ok()) return uri.error;
        if (scheme == u"vless") {
            refusal = vlessOutbound(*uri.value, tag, out);
        } else if (scheme == u"trojan") {
            refusal = trojanOutbound(*uri.value, tag, out);
        } else {
            refusal = anytlsOutbound(*uri.value, tag, out);
        }
    } else {
        return QStringLiteral("暂不支持的协议: ") + schemeForText(scheme, true);
    }
    // A line without a server (an empty link body, a URI without a host) cannot work: the core
    // must never be started with it.
    if (!refusal && out.serverBlank) return scheme + QStringLiteral(": 链接里没有服务器地址");
    return refusal;
}

}  // namespace

KernelResult<KernelConfig::Json> KernelConfig::outboundFor(const QString& link,
                                                           const QString& tag) {
    JsonOutboundSink sink;
    if (Refusal refusal = readOutbound(link, utf8(tag), sink)) {
        return failure<Json>(std::move(*refusal));
    }
    return success(sink.take());
}

QStringList KernelConfig::tagsFor(const QList<ProxyNode>& nodes) {
    TagNumbering numbering(nodes);
    QStringList tags;
    tags.reserve(nodes.size());
    for (qsizetype i = 0; i < nodes.size(); ++i) tags.append(numbering.next());
    return tags;
}

KernelResult<QString> KernelConfig::buildMulti(const QList<ProxyNode>& nodes, int selectedIndex,
                                               qint64 clockOffsetMs, const QString& geoDir,
                                               const QString& mode,
                                               const KernelBuildOptions& options) {
    const bool global = mode.toLower() == u"global";
    const QList<CustomRule> rules =
        global ? QList<CustomRule>() : CustomRules::sanitize(options.customRules);
    const QStringList ruleLines = CustomRules::ruleLines(rules);
    const QJsonArray dnsRules = CustomRules::directDnsRules(rules);
    TagNumbering tags(nodes);

    // "outbounds" leads the document and is written as it is built, each outbound as soon as it
    // is made: thousands of them never sit in one tree that is copied, walked again and freed.
    // The text is what dump(2) gives for the whole document. It is written as UTF-8 into a small
    // buffer that is decoded into the result whenever it fills: a whole UTF-8 copy of a large
    // document would be a second block of fresh memory, and above glibc's largest mmap threshold
    // (32 MB, reached near 100,000 lines) every call pays the page faults of both blocks anew.
    std::string text;
    text.reserve(kTextChunk + kTextPerLine);
    // Not squeezed afterwards: a block of the same size each call is what glibc reuses (a freed
    // mapped block raises its mmap threshold to that size); a shrunk one would be mapped anew.
    QString result;
    result.reserve(qsizetype(size_t(nodes.size()) * kTextPerLine + kTextBesidesLines));
    preferLargePages(result.data(), size_t(result.capacity()) * sizeof(QChar));
    QStringDecoder decoder(QStringDecoder::Utf8);
    const auto flush = [&] {
        const qsizetype at = result.size();
        // UTF-8 never takes fewer bytes than UTF-16 takes code units.
        result.resize(at + qsizetype(text.size()));
        const QChar* end = decoder.appendToBuffer(
            result.data() + at, QByteArrayView(text.data(), qsizetype(text.size())));
        result.resize(end - result.constData());
        text.clear();
    };
    const qsizetype defaultIndex =
        selectedIndex >= 0 && selectedIndex < nodes.size() ? selectedIndex : 0;
    std::string defaultTag;
    DocumentWriter writer(text);
    text += "{\n  \"outbounds\": ";
    if (nodes.isEmpty()) {
        text += "[]";
    } else {
        text += "[\n";
        for (qsizetype i = 0; i < nodes.size(); ++i) {
            if (i > 0) text += ",\n";
            text += "    ";
            const std::string& tag = tags.nextUtf8();
            if (i == defaultIndex) defaultTag = tag;
            TextOutboundSink sink(writer, 4);
            if (Refusal refusal = readOutbound(nodes[i].link, tag, sink)) {
                return failure<QString>(std::move(*refusal));
            }
            sink.finish();
            if (text.size() >= kTextChunk) flush();
        }
        text += "\n  ]";
    }

    // The selector group, written here for its list of every tag (made again in line order).
    text +=
        ",\n  \"tun_mtu\": 1280,\n  \"groups\": [\n    {\n"
        "      \"type\": \"selector\",\n      \"name\": \"proxy\",\n      \"outbounds\": ";
    if (nodes.isEmpty()) {
        text += "[]";
    } else {
        text += "[\n";
        tags.restart();
        for (qsizetype i = 0; i < nodes.size(); ++i) {
            if (i > 0) text += ",\n";
            text += "        ";
            writer.writeText(tags.nextUtf8(), 6);
            if (text.size() >= kTextChunk) flush();
        }
        text += "\n      ]";
    }
    text += ",\n      \"default\": ";
    writer.writeText(defaultTag, 6);
    text += ",\n      \"interrupt_exist_connections\": true\n    }\n  ]";

    Json ruleList = Json::array();
    if (global) {
        for (const char* line : {"IP-IS-PRIVATE,DIRECT", "PROTOCOL,quic,REJECT", "MATCH,proxy"}) {
            ruleList.push_back(line);
        }
    } else {
        for (const QString& line : ruleLines) ruleList.push_back(utf8(line));
        if (!geoDir.isEmpty()) {
            for (const char* line : {"GEOSITE,cn,DIRECT", "IP-IS-PRIVATE,DIRECT", "GEOIP,cn,DIRECT",
                                     "PROTOCOL,quic,REJECT", "MATCH,proxy"}) {
                ruleList.push_back(line);
            }
        } else {
            for (const char* line : {"IP-IS-PRIVATE,DIRECT", "PROTOCOL,quic,REJECT"}) {
                ruleList.push_back(line);
            }
        }
    }

    Json dns = Json::object();
    dns["fake_ip"] = true;
    dns["upstream"] = kDohUpstream;
    dns["fallback"] = Json::array({kDomesticResolver});
    dns["proxy_server_nameserver"] = Json::array({kDomesticResolver});
    Json server = Json::object();
    server["tag"] = "cn";
    server["address"] = kDomesticResolver;
    dns["servers"] = Json::array({std::move(server)});
    Json dnsRuleList = Json::array();
    for (const QJsonValue& rule : dnsRules) dnsRuleList.push_back(fromQJson(rule));
    Json cnRule = Json::object();
    cnRule["domain_suffix"] = Json::array({"cn"});
    cnRule["server"] = "cn";
    dnsRuleList.push_back(std::move(cnRule));
    dns["rules"] = std::move(dnsRuleList);

    // The members after "groups" (keys that need no escaping).
    Json document = reservedObject(16);
    document["rules"] = std::move(ruleList);
    document["final"] = "proxy";
    document["proxy_group"] = "proxy";
    if (!geoDir.isEmpty()) document["geo_dir"] = utf8(geoDir);
    document["dns"] = std::move(dns);
    if (clockOffsetMs != 0) document["clock_offset_ms"] = clockOffsetMs;
    if (options.ctlPort > 0) {
        document["external_controller"] = "127.0.0.1:" + std::to_string(options.ctlPort);
        if (!options.ctlSecret.isEmpty()) document["secret"] = utf8(options.ctlSecret);
    }
    document["ntp"] = true;
    document["ntp_server"] = kNtpServers;
    if (options.winDnsGuard) {
        Json tun = Json::object();
        tun["dns_guard"] = *options.winDnsGuard;
        document["tun"] = std::move(tun);
    }
    for (const auto& [key, value] : document.get_ref<const Json::object_t&>()) {
        text += ",\n  \"";
        text += key;
        text += "\": ";
        writer.write(value, 2);
    }
    text += "\n}";
    flush();
    return success(std::move(result));
}
