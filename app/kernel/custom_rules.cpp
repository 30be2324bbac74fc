/*
 * Turns what a user types into routing rules, keeps them in the preferences and writes them out as
 * core rule lines and DNS entries. normalize picks one of three checks by kind and yields a
 * canonical value or an error; sanitize applies it to a whole list, and decode ends in sanitize,
 * so stored rules are checked again at each load. ruleLines and directDnsRules order the rules but
 * do not normalize them, so they need values that already went through normalize.
 */
#include "app/kernel/custom_rules.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>
#include <QStringView>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <limits>

#include "app/kernel/ip_literal.h"
#include "app/prefs/store.h"
#include "app/util/text_codec.h"

namespace {

constexpr qsizetype maxDomainLength = 253;
constexpr qsizetype maxLabelLength = 63;
constexpr qsizetype maxKeywordLength = 63;

// Destinations that a keyword rule must leave alone. Both families may be mixed, as cidrWord tells
// them apart by the colon.
constexpr std::array lanRanges = {
    u"10.0.0.0/8",     u"172.16.0.0/12", u"192.168.0.0/16", u"127.0.0.0/8",
    u"169.254.0.0/16", u"224.0.0.0/4",   u"0.0.0.0/32",     u"fc00::/7",
    u"::1/128",        u"fe80::/10",     u"ff00::/8",       u"::/128",
};

constexpr std::array localSuffixes = {u"lan",       u"local",    u"localdomain",
                                      u"localhost", u"internal", u"home.arpa"};

bool isLowerLetter(QChar c) {
    return c >= u'a' && c <= u'z';
}
bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// The limit of 126 leaves out DEL as well. Control characters pass here and fail the later
// character checks.
bool isAscii(QStringView text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 126; });
}

// ---- Literal addresses -------------------------------------------------------------------------

using Bytes = std::array<quint8, 16>;

// The other twelve bytes of an IPv4 address stay zero, which lets clearHostBits treat both
// families alike.
struct IpLiteral {
    Bytes bytes{};  // an IPv4 address uses the first four
    bool v6 = false;
};

// Qt's own parser is lenient ("1.2.3", "0x7f.0.0.1", surrounding spaces), so the literal forms
// are checked here.
std::optional<IpLiteral> parseIpLiteral(QStringView text) {
    IpLiteral ip;
    if (const auto quad = parseIpv4(text)) {
        std::copy(quad->begin(), quad->end(), ip.bytes.begin());
        return ip;
    }
    if (const auto bytes = parseIpv6(text)) {
        ip.bytes = *bytes;
        ip.v6 = true;
        return ip;
    }
    return std::nullopt;
}

// Ten zero bytes, then ff ff; the IPv4 address sits in the last four.
bool isV4Mapped(const Bytes& bytes) {
    return std::all_of(bytes.begin(), bytes.begin() + 10, [](quint8 b) { return b == 0; }) &&
           bytes[10] == 0xff && bytes[11] == 0xff;
}

// Compressed, lower-case: the longest run of two or more zero groups (the first on a tie)
// becomes "::".
QString formatIpv6(const Bytes& bytes) {
    std::array<quint16, 8> groups{};
    // The high byte comes first: 0x20 and 0x01 make 0x2001.
    for (int i = 0; i < 8; ++i) groups[i] = quint16(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    int bestStart = -1;
    // Starting at 1 means that only a run of two or more can win, and the strict comparison below
    // keeps the earlier of two equal runs.
    int bestLength = 1;
    for (int i = 0; i < 8;) {
        int end = i;
        while (end < 8 && groups[end] == 0) ++end;
        if (end - i > bestLength) {
            bestStart = i;
            bestLength = end - i;
        }
        // Without a run the scan moves on by one group; otherwise it jumps behind the run.
        i = end == i ? i + 1 : end;
    }
    QString out;
    for (int i = 0; i < 8;) {
        if (i == bestStart) {
            out += u"::";
            i += bestLength;
            continue;
        }
        // No colon is due at the start or right after "::". With fe80, six zero groups and 1, the
        // text grows as "fe80", "fe80::", "fe80::1".
        if (!out.isEmpty() && !out.endsWith(u':')) out += u':';
        out += QString::number(groups[i], 16);
        ++i;
    }
    return out;
}

QString formatIp(const IpLiteral& ip) {
    if (ip.v6) return formatIpv6(ip.bytes);
    return QStringLiteral("%1.%2.%3.%4")
        .arg(ip.bytes[0])
        .arg(ip.bytes[1])
        .arg(ip.bytes[2])
        .arg(ip.bytes[3]);
}

void clearHostBits(Bytes& bytes, qint64 prefix) {
    for (int i = 0; i < 16; ++i) {
        // How many leading bits of this byte the prefix covers. For a prefix of 20, bytes 0 and 1
        // keep 8, byte 2 keeps 4 and the rest keep none.
        const qint64 kept = std::clamp<qint64>(prefix - 8 * i, 0, 8);
        // The low byte of the shifted value is the mask: 4 kept bits give 0x0ff0, so 0xf0; 0 gives
        // 0x00 and 8 gives 0xff.
        bytes[i] &= quint8(0xff00 >> kept);
    }
}

QStringView withoutBrackets(QStringView text) {
    if (text.size() >= 2 && text.startsWith(u'[') && text.endsWith(u']')) {
        return text.sliced(1, text.size() - 2);
    }
    return text;
}

// ---- The three checks --------------------------------------------------------------------------

QStringView withoutScheme(QStringView text) {
    // Expects lower-cased text. Without "://" right after the scheme's characters the text comes
    // back whole, so "shop.test:443" keeps its port for withoutPort.
    if (text.isEmpty() || !isLowerLetter(text[0])) return text;
    qsizetype i = 1;
    while (i < text.size() && (isLowerLetter(text[i]) || isDigit(text[i]) || text[i] == u'+' ||
                               text[i] == u'.' || text[i] == u'-')) {
        ++i;
    }
    if (text.sliced(i).startsWith(u"://")) return text.sliced(i + 3);
    return text;
}

// "host:port", with a port of one to five digits and no other colon.
QStringView withoutPort(QStringView text) {
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0) return text;
    // Everything behind the first colon must be digits, so an IPv6 address such as "::1" fails the
    // test and comes back whole.
    const QStringView port = text.sliced(colon + 1);
    if (port.isEmpty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), isDigit)) {
        return text;
    }
    return text.first(colon);
}

// The prefixes go before the single dots, in one pass: "*.shop.test." becomes "shop.test", but
// ".*.shop.test" keeps its "*" and is refused later as a bad label.
QStringView withoutWildcardsAndDots(QStringView text) {
    while (text.startsWith(u"*.") || text.startsWith(u"+.")) text = text.sliced(2);
    while (text.startsWith(u'.')) text = text.sliced(1);
    while (text.endsWith(u'.')) text.chop(1);
    return text;
}

// An underscore may start or end a label, as in "_dmarc"; a hyphen may only stand inside one.
bool isLabelEdge(QChar c) {
    return isLowerLetter(c) || isDigit(c) || c == u'_';
}

bool isDomainLabel(QStringView label) {
    if (label.isEmpty() || label.size() > maxLabelLength) return false;
    if (!isLabelEdge(label.front()) || !isLabelEdge(label.back())) return false;
    return std::all_of(label.begin(), label.end(),
                       [](QChar c) { return isLabelEdge(c) || c == u'-'; });
}

// Peels a pasted address down to its host before judging it: "*.Shop.Test:8443/x" is lower-cased,
// cut at the slash, then loses its port and its wildcard, and "shop.test" remains.
NormalizeResult checkDomain(const QString& input) {
    const QString lowered = input.trimmed().toLower();
    if (lowered.isEmpty()) return RuleInputError::empty;
    // The views from here on point into `lowered`, which must stay alive and unchanged until the
    // result is copied out at the end.
    QStringView text = withoutScheme(lowered);
    const qsizetype cut =
        std::find_if(text.begin(), text.end(),
                     [](QChar c) { return c == u'/' || c == u'?' || c == u'#'; }) -
        text.begin();
    text = text.first(cut);
    // Done after the cut, because a path or query may hold an "@" of its own.
    if (const qsizetype at = text.lastIndexOf(u'@'); at >= 0) text = text.sliced(at + 1);
    // The port has to go first: in "shop.test.:80" the trailing dot is at the end only once the
    // port is gone.
    text = withoutWildcardsAndDots(withoutPort(text));

    // Input such as "*." is not empty at first but has nothing left after the peeling.
    if (text.isEmpty()) return RuleInputError::empty;
    if (text.size() > maxDomainLength) return RuleInputError::tooLong;
    if (!isAscii(text)) return RuleInputError::notAscii;
    if (parseIpLiteral(withoutBrackets(text))) return RuleInputError::looksLikeIp;
    const QList<QStringView> labels = text.split(u'.');
    // At least two labels are needed, so "localhost" is refused, and so is "a..b" for its empty
    // label.
    if (labels.size() < 2 || !std::all_of(labels.begin(), labels.end(), isDomainLabel)) {
        return RuleInputError::badDomain;
    }
    // A last label without any letter, as in "1.2.3", is reported as a mistaken address rather
    // than a bad name.
    if (!std::any_of(labels.back().begin(), labels.back().end(), isLowerLetter)) {
        return RuleInputError::looksLikeIp;
    }
    return text.toString();
}

// Unlike a domain, a keyword is not peeled: a scheme or a slash makes it fail.
NormalizeResult checkKeyword(const QString& input) {
    const QString text = input.trimmed().toLower();
    if (text.isEmpty()) return RuleInputError::empty;
    if (text.size() > maxKeywordLength) return RuleInputError::tooLong;
    if (!isAscii(text)) return RuleInputError::notAscii;
    const bool allowed = std::all_of(text.begin(), text.end(), [](QChar c) {
        return isLowerLetter(c) || isDigit(c) || c == u'.' || c == u'_' || c == u'-';
    });
    // A single character is refused even when it is an allowed one.
    if (text.size() < 2 || !allowed) return RuleInputError::badKeyword;
    return text;
}

NormalizeResult checkRange(const QString& input) {
    const QString text = input.trimmed();
    if (text.isEmpty()) return RuleInputError::empty;
    QStringView address = text;
    std::optional<qint64> prefix;
    if (const qsizetype slash = text.indexOf(u'/'); slash >= 0) {
        address = address.first(slash).trimmed();
        // A slash with an unreadable prefix is an error, while no slash at all leaves `prefix`
        // empty and means one single address.
        prefix = parseInteger(QStringView(text).sliced(slash + 1).trimmed());
        if (!prefix) return RuleInputError::badPrefix;
    }
    address = withoutBrackets(address);
    if (address.contains(u'%')) return RuleInputError::badIp;
    auto ip = parseIpLiteral(address);
    if (!ip) return RuleInputError::badIp;

    if (ip->v6 && isV4Mapped(ip->bytes)) {
        // A shorter prefix would reach beyond the mapped block and has no IPv4 counterpart.
        // Exactly 96 passes here, becomes 0 and fails the length check below.
        if (prefix && *prefix < 96) return RuleInputError::badPrefix;
        IpLiteral v4;
        std::copy(ip->bytes.begin() + 12, ip->bytes.end(), v4.bytes.begin());
        ip = v4;
        if (prefix) *prefix -= 96;
    }
    const qint64 bits = ip->v6 ? 128 : 32;
    const qint64 length = prefix.value_or(bits);
    // Length 0 would cover every address of the family and is refused.
    if (length < 1 || length > bits) return RuleInputError::badPrefix;
    clearHostBits(ip->bytes, length);
    return formatIp(*ip) + u'/' + QString::number(length);
}

// ---- Core rule lines ---------------------------------------------------------------------------

QString cidrWord(QStringView range) {
    return range.contains(u':') ? QStringLiteral("IP-CIDR6") : QStringLiteral("IP-CIDR");
}

QString typeWord(const CustomRule& rule) {
    switch (rule.kind) {
        case RuleKind::domain:
            return QStringLiteral("DOMAIN-SUFFIX");
        case RuleKind::keyword:
            return QStringLiteral("DOMAIN-KEYWORD");
        case RuleKind::ipCidr:
            return cidrWord(rule.value);
    }
    return {};
}

// The words of the rule lines, not the stored ones: direct is "DIRECT" here but "direct" in
// ruleActionName, so the two functions cannot stand in for each other.
QString actionWord(RuleAction action) {
    switch (action) {
        case RuleAction::proxy:
            return QStringLiteral("proxy");
        case RuleAction::direct:
            return QStringLiteral("DIRECT");
        case RuleAction::reject:
            return QStringLiteral("REJECT");
    }
    return {};
}

// A keyword must not catch bare addresses or LAN destinations: "10" would otherwise match every
// address of 10.0.0.0/8.
const QString& keywordGuard() {
    static const QString guard = [] {
        QStringList items;
        for (const char16_t* range : lanRanges) {
            // With no-resolve a range is tested only against an address that is already known; the
            // name is not looked up for it.
            items << u'(' + cidrWord(range) + u',' + QString::fromUtf16(range) +
                         QStringLiteral(",no-resolve)");
        }
        // Two negated conditions: the host is neither digits and dots only nor holds a colon, and
        // the destination lies in none of the LAN ranges. The text starts with a comma because
        // ruleLines puts it straight behind the keyword's own condition.
        return QStringLiteral(",(NOT,((OR,((DOMAIN-REGEX,^[0-9.]+$),(DOMAIN-REGEX,:))))),") +
               QStringLiteral("(NOT,((OR,(") + items.join(u',') + QStringLiteral("))))");
    }();
    return guard;
}

// Compares whole labels: "lan" and "nas.lan" match, while "milan" does not, as the character
// before the suffix is no dot.
bool isLocalName(const QString& value) {
    return std::any_of(localSuffixes.begin(), localSuffixes.end(), [&](const char16_t* suffix) {
        const QStringView name(suffix);
        return value == name || (value.endsWith(name) && value.size() > name.size() &&
                                 value[value.size() - name.size() - 1] == u'.');
    });
}

// A range without a readable prefix counts as 0, so ordered places it behind the narrower ones.
qint64 prefixOf(const QString& range) {
    const qsizetype slash = range.indexOf(u'/');
    if (slash < 0) return 0;
    return parseInteger(QStringView(range).sliced(slash + 1)).value_or(0);
}

// Qt writes an unpaired surrogate as "?", which a website value reads as the start of a query: a
// refused value would come back as a valid rule. U+FFFD keeps it refused.
std::string toUtf8Exact(const QString& text) {
    QString clean = text;
    for (qsizetype i = 0; i < clean.size(); ++i) {
        const QChar c = clean[i];
        // A proper pair is stepped over as one character; only a lone half is replaced.
        if (c.isHighSurrogate() && i + 1 < clean.size() && clean[i + 1].isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            clean[i] = QChar::ReplacementCharacter;
        }
    }
    return clean.toStdString();
}

// Finds the value by asking `nameOf` for each candidate's name, so reading and writing share one
// set of names. The match is exact, case included.
template <typename Enum, std::size_t N>
std::optional<Enum> enumNamed(const QJsonValue& name, const std::array<Enum, N>& all,
                              QString (*nameOf)(Enum)) {
    if (!name.isString()) return std::nullopt;
    const QString text = name.toString();
    for (Enum e : all) {
        if (nameOf(e) == text) return e;
    }
    return std::nullopt;
}

}  // namespace

// These names are part of the stored form: with one of them changed, fromJson would drop the rules
// saved under the old name. sanitize and fingerprint build their keys from them too.
QString ruleKindName(RuleKind kind) {
    switch (kind) {
        case RuleKind::domain:
            return QStringLiteral("domain");
        case RuleKind::keyword:
            return QStringLiteral("keyword");
        case RuleKind::ipCidr:
            return QStringLiteral("ipCidr");
    }
    return {};
}

QString ruleActionName(RuleAction action) {
    switch (action) {
        case RuleAction::proxy:
            return QStringLiteral("proxy");
        case RuleAction::direct:
            return QStringLiteral("direct");
        case RuleAction::reject:
            return QStringLiteral("reject");
    }
    return {};
}

QJsonObject CustomRule::toJson() const {
    return {{QStringLiteral("k"), ruleKindName(kind)},
            {QStringLiteral("v"), value},
            {QStringLiteral("a"), ruleActionName(action)}};
}

// All three fields must be present with known words; a missing key gives an undefined value, which
// is no string. The rule's value is taken as it stands, and decode normalizes it afterwards.
std::optional<CustomRule> CustomRule::fromJson(const QJsonValue& json) {
    if (!json.isObject()) return std::nullopt;
    const QJsonObject object = json.toObject();
    const auto kind =
        enumNamed(object.value(QStringLiteral("k")),
                  std::array{RuleKind::domain, RuleKind::keyword, RuleKind::ipCidr}, ruleKindName);
    const auto action = enumNamed(
        object.value(QStringLiteral("a")),
        std::array{RuleAction::proxy, RuleAction::direct, RuleAction::reject}, ruleActionName);
    const QJsonValue text = object.value(QStringLiteral("v"));
    if (!kind || !action || !text.isString()) return std::nullopt;
    return CustomRule{*kind, text.toString(), *action};
}

// The result holds one alternative at a time, so value and error never both return something.
std::optional<QString> NormalizeResult::value() const {
    if (const auto* found = std::get_if<QString>(&m_result)) return *found;
    return std::nullopt;
}

std::optional<RuleInputError> NormalizeResult::error() const {
    if (const auto* found = std::get_if<RuleInputError>(&m_result)) return *found;
    return std::nullopt;
}

NormalizeResult CustomRules::normalize(RuleKind kind, const QString& text) {
    switch (kind) {
        case RuleKind::domain:
            return checkDomain(text);
        case RuleKind::keyword:
            return checkKeyword(text);
        case RuleKind::ipCidr:
            return checkRange(text);
    }
    return RuleInputError::empty;
}

QList<CustomRule> CustomRules::sanitize(const QList<CustomRule>& rules) {
    QList<CustomRule> kept;
    QSet<QString> seen;
    for (const CustomRule& rule : rules) {
        // The limit counts kept rules, so refused and repeated ones use up no place.
        if (kept.size() >= maxRules) break;
        const std::optional<QString> value = normalize(rule.kind, rule.value).value();
        if (!value) continue;
        // The action is left out on purpose: of a keyword "shop" set to direct and a later "Shop"
        // set to reject, only the first stays.
        const QString identity = ruleKindName(rule.kind) + u'|' + *value;
        if (seen.contains(identity)) continue;
        seen.insert(identity);
        kept << CustomRule{rule.kind, *value, rule.action};
    }
    return kept;
}

QString CustomRules::fingerprint(const QList<CustomRule>& rules) {
    QStringList entries;
    for (const CustomRule& rule : sanitize(rules)) {
        entries << ruleKindName(rule.kind) + u'|' + rule.value + u'|' + ruleActionName(rule.action);
    }
    // Sorting takes the order of the kept rules out of the text, so moving a rule alone does not
    // count as a change; a different action does.
    std::sort(entries.begin(), entries.end());
    return entries.join(u'\n');
}

QList<CustomRule> CustomRules::ordered(const QList<CustomRule>& rules) {
    // A more specific rule must come first, or a wider one of the same kind would shadow it.
    const auto specificity = [](const CustomRule& rule) -> qint64 {
        // Prefix length for ranges, text length for the others: a /24 goes before a /8, and
        // "a.shop.test" (11) before "shop.test" (9). The two measures never meet, as kinds are
        // compared first.
        return rule.kind == RuleKind::ipCidr ? prefixOf(rule.value) : rule.value.size();
    };
    QList<CustomRule> sorted = rules;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const CustomRule& a, const CustomRule& b) {
        // Kinds follow the order in which RuleKind declares them, so reordering that enum would
        // reorder the core's lines.
        if (a.kind != b.kind) return a.kind < b.kind;
        const qint64 left = specificity(a);
        const qint64 right = specificity(b);
        if (left != right) return left > right;
        // The last tie-break makes the order of different values independent of the order they
        // were given in.
        return a.value < b.value;
    });
    return sorted;
}

// A rule gives one line, or two when it goes to the proxy. A proxied "shop.test" becomes
// "AND,((DOMAIN-SUFFIX,shop.test),(PROTOCOL,quic)),REJECT" and then
// "DOMAIN-SUFFIX,shop.test,proxy".
QStringList CustomRules::ruleLines(const QList<CustomRule>& rules) {
    QStringList lines;
    for (const CustomRule& rule : ordered(rules)) {
        const QString type = typeWord(rule);
        const QString suffix =
            rule.kind == RuleKind::ipCidr ? QStringLiteral(",no-resolve") : QString();
        const QString condition = u'(' + type + u',' + rule.value + suffix + u')';
        const bool guarded = rule.kind == RuleKind::keyword;
        const QString guard = guarded ? keywordGuard() : QString();
        const QString action = actionWord(rule.action);
        // Blocking QUIC makes browsers fall back to TCP for proxied sites.
        if (rule.action == RuleAction::proxy) {
            // Has to come before the rule's own line: the first match wins, and the wider line
            // would otherwise take the QUIC traffic too.
            lines << QStringLiteral("AND,(") + condition + guard +
                         QStringLiteral(",(PROTOCOL,quic)),REJECT");
        }
        if (guarded) {
            // The guard can only be attached inside an AND, so a keyword never appears as a plain
            // line.
            lines << QStringLiteral("AND,(") + condition + guard + QStringLiteral("),") + action;
        } else {
            lines << type + u',' + rule.value + u',' + action + suffix;
        }
    }
    return lines;
}

// Collects the names of direct rules into at most two entries, suffixes before keywords. Ranges
// add nothing, as they hold no name to resolve.
QJsonArray CustomRules::directDnsRules(const QList<CustomRule>& rules) {
    QJsonArray suffixes;
    QJsonArray keywords;
    for (const CustomRule& rule : ordered(rules)) {
        if (rule.action != RuleAction::direct) continue;
        // Local names are left to the LAN's own resolver.
        if (rule.kind == RuleKind::domain && !isLocalName(rule.value)) suffixes << rule.value;
        if (rule.kind == RuleKind::keyword) keywords << rule.value;
    }
    QJsonArray out;
    const QString server = QStringLiteral("cn");
    // An empty group is left out altogether, so a list without direct names gives an empty array.
    if (!suffixes.isEmpty()) {
        out << QJsonObject{{QStringLiteral("domain_suffix"), suffixes},
                           {QStringLiteral("server"), server}};
    }
    if (!keywords.isEmpty()) {
        out << QJsonObject{{QStringLiteral("domain_keyword"), keywords},
                           {QStringLiteral("server"), server}};
    }
    return out;
}

QString CustomRules::encode(const QList<CustomRule>& rules) {
    // QJsonObject would sort the keys; the stored form keeps "k", "v", "a".
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const CustomRule& rule : rules) {
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item["k"] = ruleKindName(rule.kind).toStdString();
        item["v"] = toUtf8Exact(rule.value);
        item["a"] = ruleActionName(rule.action).toStdString();
        list.push_back(std::move(item));
    }
    // Written compactly on one line. The replace handler puts U+FFFD in place of invalid UTF-8,
    // where the default one would throw.
    const std::string text =
        list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return QString::fromStdString(text);
}

// Text that is no JSON array gives an empty list, while a single unreadable entry is skipped and
// the others stay.
QList<CustomRule> CustomRules::decode(const QString& text) {
    if (text.isEmpty()) return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return {};
    QList<CustomRule> rules;
    for (const QJsonValue& item : document.array()) {
        if (auto rule = CustomRule::fromJson(item)) rules << std::move(*rule);
    }
    return sanitize(rules);
}

QList<CustomRule> CustomRules::getStored() {
    return decode(Store::getString(QStringLiteral("pref_custom_rules")));
}

// Stores the list as given, without checking or shortening it; getStored does that on the way back
// through decode.
void CustomRules::saveStored(const QList<CustomRule>& rules) {
    Store::setString(QStringLiteral("pref_custom_rules"), encode(rules));
}
