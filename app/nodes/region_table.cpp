#include "app/nodes/region_table.h"

#include <QChar>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QStringView>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/kernel/kernel_config.h"

namespace {

// ---- The region table -----------------------------------------------------------------------

struct Region {
    QStringView code;
    std::vector<QStringView> chineseKeys;
    std::vector<QStringView> latinKeys;
};

// One row per code, keys in table order. The two-letter codes CN, ID, IN, IT, NO,
// AT, BE, IS and GB are deliberately not Latin keys; "UK" stands for GB.
const std::vector<Region>& regions() {
    static const std::vector<Region> table = {
        {u"CN",
         {u"中国", u"中國", u"大陆", u"大陸", u"内地", u"北京", u"上海", u"深圳", u"广州", u"廣州",
          u"杭州", u"成都", u"南京", u"青岛", u"青島"},
         {u"CHINA", u"SHANGHAI", u"BEIJING", u"SHENZHEN", u"GUANGZHOU", u"HANGZHOU"}},
        {u"HK", {u"香港", u"港岛", u"九龙", u"九龍"}, {u"HK", u"HONG KONG", u"HONGKONG"}},
        {u"MO", {u"澳门", u"澳門"}, {u"MO", u"MACAU", u"MACAO"}},
        {u"TW",
         {u"台湾", u"臺灣", u"台灣", u"台北", u"臺北", u"新北", u"台中", u"高雄"},
         {u"TW", u"TAIWAN", u"TAIPEI"}},
        {u"JP",
         {u"日本", u"东京", u"東京", u"大阪", u"京都", u"名古屋", u"埼玉", u"横滨", u"橫濱"},
         {u"JP", u"JAPAN", u"TOKYO", u"OSAKA"}},
        {u"KR",
         {u"韩国", u"韓國", u"南韩", u"南韓", u"首尔", u"首爾", u"釜山"},
         {u"KR", u"KOREA", u"SEOUL"}},
        {u"SG", {u"新加坡", u"狮城", u"獅城"}, {u"SG", u"SINGAPORE"}},
        {u"MY",
         {u"马来西亚", u"馬來西亞", u"大马", u"吉隆坡"},
         {u"MY", u"MALAYSIA", u"KUALA LUMPUR"}},
        {u"TH", {u"泰国", u"泰國", u"曼谷"}, {u"TH", u"THAILAND", u"BANGKOK"}},
        {u"VN", {u"越南", u"胡志明", u"河内", u"河內"}, {u"VN", u"VIETNAM"}},
        {u"PH", {u"菲律宾", u"菲律賓", u"马尼拉", u"馬尼拉"}, {u"PH", u"PHILIPPINES", u"MANILA"}},
        {u"ID",
         {u"印度尼西亚", u"印度尼西亞", u"印尼", u"雅加达", u"雅加達"},
         {u"INDONESIA", u"JAKARTA"}},
        {u"IN", {u"印度", u"孟买", u"孟買", u"新德里", u"班加罗尔"}, {u"INDIA", u"MUMBAI"}},
        {u"PK", {u"巴基斯坦"}, {u"PK", u"PAKISTAN"}},
        {u"AE", {u"阿联酋", u"阿聯酋", u"迪拜", u"杜拜"}, {u"AE", u"DUBAI", u"EMIRATES"}},
        {u"SA", {u"沙特", u"沙烏地", u"沙特阿拉伯"}, {u"SA", u"SAUDI"}},
        {u"IL", {u"以色列"}, {u"IL", u"ISRAEL"}},
        {u"TR",
         {u"土耳其", u"伊斯坦布尔", u"伊斯坦堡"},
         {u"TR", u"TURKEY", u"TURKIYE", u"ISTANBUL"}},
        {u"KZ", {u"哈萨克斯坦", u"哈薩克"}, {u"KZ", u"KAZAKHSTAN"}},
        {u"AU",
         {u"澳大利亚", u"澳大利亞", u"澳洲", u"悉尼", u"雪梨", u"墨尔本", u"墨爾本"},
         {u"AU", u"AUSTRALIA", u"SYDNEY", u"MELBOURNE"}},
        {u"NZ", {u"新西兰", u"紐西蘭", u"新西蘭"}, {u"NZ", u"NEW ZEALAND"}},
        {u"US",
         {u"美国",   u"美國",   u"洛杉矶", u"洛杉磯", u"圣何塞", u"聖何塞", u"硅谷",
          u"矽谷",   u"西雅图", u"西雅圖", u"纽约",   u"紐約",   u"芝加哥", u"达拉斯",
          u"達拉斯", u"迈阿密", u"邁阿密", u"凤凰城", u"鳳凰城", u"加州"},
         {u"US", u"AMERICA", u"USA", u"UNITED STATES", u"LOS ANGELES", u"SAN JOSE", u"SEATTLE",
          u"NEW YORK", u"CHICAGO", u"DALLAS", u"MIAMI", u"SILICON VALLEY"}},
        {u"CA",
         {u"加拿大", u"多伦多", u"多倫多", u"温哥华", u"溫哥華"},
         {u"CA", u"CANADA", u"TORONTO", u"VANCOUVER"}},
        {u"MX", {u"墨西哥"}, {u"MX", u"MEXICO"}},
        {u"BR", {u"巴西", u"圣保罗", u"聖保羅"}, {u"BR", u"BRAZIL", u"BRASIL", u"SAO PAULO"}},
        {u"AR", {u"阿根廷"}, {u"AR", u"ARGENTINA"}},
        {u"CL", {u"智利"}, {u"CL", u"CHILE"}},
        {u"GB",
         {u"英国", u"英國", u"伦敦", u"倫敦", u"不列颠"},
         {u"UK", u"UNITED KINGDOM", u"BRITAIN", u"ENGLAND", u"LONDON"}},
        {u"DE",
         {u"德国", u"德國", u"法兰克福", u"法蘭克福", u"柏林", u"慕尼黑"},
         {u"DE", u"GERMANY", u"FRANKFURT", u"BERLIN", u"MUNICH"}},
        {u"FR", {u"法国", u"法國", u"巴黎", u"马赛"}, {u"FR", u"FRANCE", u"PARIS"}},
        {u"NL",
         {u"荷兰", u"荷蘭", u"阿姆斯特丹"},
         {u"NL", u"NETHERLANDS", u"HOLLAND", u"AMSTERDAM"}},
        {u"IT", {u"意大利", u"義大利", u"米兰", u"米蘭", u"罗马", u"羅馬"}, {u"ITALY", u"MILAN"}},
        {u"ES", {u"西班牙", u"马德里", u"馬德里", u"巴塞罗那"}, {u"ES", u"SPAIN", u"MADRID"}},
        {u"PT", {u"葡萄牙", u"里斯本"}, {u"PT", u"PORTUGAL", u"LISBON"}},
        {u"CH", {u"瑞士", u"苏黎世", u"蘇黎世"}, {u"CH", u"SWITZERLAND", u"ZURICH"}},
        {u"SE", {u"瑞典", u"斯德哥尔摩"}, {u"SE", u"SWEDEN", u"STOCKHOLM"}},
        {u"NO", {u"挪威"}, {u"NORWAY"}},
        {u"DK", {u"丹麦", u"丹麥"}, {u"DK", u"DENMARK"}},
        {u"FI", {u"芬兰", u"芬蘭"}, {u"FI", u"FINLAND"}},
        {u"IE", {u"爱尔兰", u"愛爾蘭", u"都柏林"}, {u"IE", u"IRELAND", u"DUBLIN"}},
        {u"PL", {u"波兰", u"波蘭", u"华沙", u"華沙"}, {u"PL", u"POLAND", u"WARSAW"}},
        {u"CZ", {u"捷克", u"布拉格"}, {u"CZ", u"CZECH", u"PRAGUE"}},
        {u"AT", {u"奥地利", u"奧地利", u"维也纳", u"維也納"}, {u"AUSTRIA", u"VIENNA"}},
        {u"BE", {u"比利时", u"比利時"}, {u"BELGIUM"}},
        {u"RO", {u"罗马尼亚", u"羅馬尼亞"}, {u"RO", u"ROMANIA"}},
        {u"GR", {u"希腊", u"希臘", u"雅典"}, {u"GR", u"GREECE", u"ATHENS"}},
        {u"UA", {u"乌克兰", u"烏克蘭", u"基辅", u"基輔"}, {u"UA", u"UKRAINE"}},
        {u"RU",
         {u"俄罗斯", u"俄羅斯", u"俄国", u"俄國", u"莫斯科", u"圣彼得堡", u"聖彼得堡"},
         {u"RU", u"RUSSIA", u"MOSCOW"}},
        {u"BY", {u"白俄罗斯", u"白俄羅斯", u"白俄"}, {u"BY", u"BELARUS"}},
        {u"HU", {u"匈牙利"}, {u"HU", u"HUNGARY"}},
        {u"LU", {u"卢森堡", u"盧森堡"}, {u"LU", u"LUXEMBOURG"}},
        {u"IS", {u"冰岛", u"冰島"}, {u"ICELAND"}},
        {u"ZA", {u"南非", u"约翰内斯堡", u"約翰內斯堡"}, {u"ZA", u"SOUTH AFRICA"}},
        {u"EG", {u"埃及"}, {u"EG", u"EGYPT"}},
        {u"NG", {u"尼日利亚", u"奈及利亞"}, {u"NG", u"NIGERIA"}},
    };
    return table;
}

constexpr qsizetype memoLimit = 4000;

constexpr char32_t firstIndicator = 0x1F1E6;     // REGIONAL INDICATOR SYMBOL LETTER A
constexpr char32_t lastIndicator = 0x1F1FF;      // ... LETTER Z
constexpr char32_t indicatorToLetter = 0x1F1A5;  // indicator minus this = 'A'..'Z'

bool isSeparator(QChar c) {
    switch (c.unicode()) {
        case u'-':
        case u'_':
        case u'/':
        case u'\\':
        case u'|':
        case u'\u00B7':
        case u'\u2022':
        case u'.':
        case u',':
        case u':':
        case u';':
        case u'!':
        case u'?':
        case u'(':
        case u')':
        case u'[':
        case u']':
        case u'{':
        case u'}':
        case u'<':
        case u'>':
        case u'+':
        case u'*':
        case u'~':
        case u'@':
        case u'#':
        case u'"':
        case u'\'':
            return true;
        default:
            return false;
    }
}

struct ChineseKey {
    QString key;
    QString code;
};

// Everything derived from the table, built once at first use.
struct Matcher {
    std::vector<ChineseKey> chineseKeys;  // table order
    // Indexes into chineseKeys by the key's first code unit, in table order.
    std::unordered_map<char16_t, std::vector<std::size_t>> chineseByFirst;
    QHash<QString, QString> latinCodes;  // Latin key -> code
    QSet<QString> flagCodes;
    QRegularExpression urlPattern;
    QRegularExpression latinPattern;

    Matcher() {
        QStringList latinKeys;
        for (const Region& region : regions()) {
            const QString code = region.code.toString();
            flagCodes.insert(code);
            for (QStringView key : region.chineseKeys) {
                chineseByFirst[key.front().unicode()].push_back(chineseKeys.size());
                chineseKeys.push_back({key.toString(), code});
            }
            for (QStringView key : region.latinKeys) {
                latinKeys.append(key.toString());
                latinCodes.insert(key.toString(), code);
            }
        }
        // Longest first, so that "HONG KONG" is tried before "HK" would be; equal lengths keep
        // table order.
        std::stable_sort(latinKeys.begin(), latinKeys.end(),
                         [](const QString& a, const QString& b) { return a.size() > b.size(); });
        QStringList escaped;
        escaped.reserve(latinKeys.size());
        for (const QString& key : latinKeys) escaped.append(QRegularExpression::escape(key));
        latinPattern.setPattern(QStringLiteral("(?<![A-Za-z0-9])(") + escaped.join(u'|') +
                                QStringLiteral(")(?![A-Za-z])"));
        latinPattern.optimize();
        urlPattern.setPattern(
            QStringLiteral(R"((?:https?://)?(?:[a-z0-9-]+\.)+[a-z]{2,}(?::[0-9]+)?(?:[/?#]\S*)?)"));
        // Unicode properties: an address ends at any blank, U+3000 and U+00A0 included.
        urlPattern.setPatternOptions(QRegularExpression::CaseInsensitiveOption |
                                     QRegularExpression::UseUnicodePropertiesOption);
        urlPattern.optimize();
    }
};

const Matcher& matcher() {
    static const Matcher instance;
    return instance;
}

struct Memo {
    QMutex mutex;
    QHash<QString, QString> entries;
};

Memo& memo() {
    static Memo instance;
    return instance;
}

// The code of the key that ends last in `name`; at an equal end the longer key.
QString computeRegionCode(const QString& name) {
    const Matcher& m = matcher();
    // Names come from the subscription and have no length limit, while the address pattern
    // backtracks in quadratic time on long runs of labels; a display name is short.
    constexpr qsizetype kMatchedLength = 1024;
    QString text = name.left(kMatchedLength);
    // The pattern engine matches nothing in text with a lone surrogate.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
        } else if (text[i].isSurrogate()) {
            text[i] = QChar::ReplacementCharacter;
        }
    }
    text.replace(m.urlPattern, QStringLiteral(" "));
    text = text.toUpper();
    for (QChar& c : text) {
        if (isSeparator(c)) c = u' ';
    }

    QString best;
    qsizetype bestEnd = -1;
    qsizetype bestLength = 0;
    const auto consider = [&](const QString& code, qsizetype end, qsizetype length) {
        if (end > bestEnd || (end == bestEnd && length > bestLength)) {
            best = code;
            bestEnd = end;
            bestLength = length;
        }
    };

    // The Chinese key whose last occurrence ends last (the longer one at an equal end, the first
    // in table order after that). One pass over the text with the keys that start with each
    // character, not a search per key: an earlier occurrence of a key never ends later than
    // its last one, so looking at all of them picks the same key.
    const ChineseKey* chinese = nullptr;
    qsizetype chineseEnd = -1;
    std::size_t chineseIndex = 0;
    const QStringView view(text);
    for (qsizetype at = 0; at < view.size(); ++at) {
        const auto candidates = m.chineseByFirst.find(view[at].unicode());
        if (candidates == m.chineseByFirst.end()) continue;
        for (const std::size_t index : candidates->second) {
            const ChineseKey& entry = m.chineseKeys[index];
            if (!view.sliced(at).startsWith(entry.key)) continue;
            const qsizetype end = at + entry.key.size();
            const bool better =
                chinese == nullptr || end > chineseEnd ||
                (end == chineseEnd &&
                 (entry.key.size() > chinese->key.size() ||
                  (entry.key.size() == chinese->key.size() && index < chineseIndex)));
            if (better) {
                chinese = &entry;
                chineseEnd = end;
                chineseIndex = index;
            }
        }
    }
    if (chinese != nullptr) consider(chinese->code, chineseEnd, chinese->key.size());
    QRegularExpressionMatchIterator it = m.latinPattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString key = match.captured(1);
        consider(m.latinCodes.value(key), match.capturedEnd(0), key.size());
    }
    return best;
}

// The code point of the regional indicator at `at` (a surrogate pair), if there is one.
std::optional<char32_t> indicatorAt(const QString& text, qsizetype at) {
    if (at + 1 >= text.size()) return std::nullopt;
    const QChar high = text.at(at);
    const QChar low = text.at(at + 1);
    if (!high.isHighSurrogate() || !low.isLowSurrogate()) return std::nullopt;
    const char32_t point = QChar::surrogateToUcs4(high, low);
    if (point < firstIndicator || point > lastIndicator) return std::nullopt;
    return point;
}

}  // namespace

namespace region_table {

QString flagOf(const QString& name) {
    if (!indicatorAt(name, 0) || !indicatorAt(name, 2)) return {};
    return name.left(4);
}

QString regionCodeOf(const QString& name) {
    const auto first = indicatorAt(name, 0);
    const auto second = first ? indicatorAt(name, 2) : std::nullopt;
    if (first && second) {
        QString code;
        code.append(QChar(static_cast<char16_t>(*first - indicatorToLetter)));
        code.append(QChar(static_cast<char16_t>(*second - indicatorToLetter)));
        return code;
    }
    return matchRegionCode(name);
}

QString matchRegionCode(const QString& name) {
    Memo& m = memo();
    QMutexLocker lock(&m.mutex);
    if (const auto hit = m.entries.constFind(name); hit != m.entries.cend()) return *hit;
    if (m.entries.size() > memoLimit) m.entries.clear();
    QString code = computeRegionCode(name);
    m.entries.insert(name, code);
    return code;
}

QString nameWithoutFlag(const QString& name) {
    if (flagOf(name).isEmpty()) return name;
    return name.mid(4).trimmed();
}

QString flagAssetOf(const QString& code) {
    return QStringLiteral("assets/flags/") + code.toLower() + QStringLiteral(".png");
}

bool hasFlag(const QString& code) {
    return matcher().flagCodes.contains(code.toUpper());
}

qsizetype memoSizeForTest() {
    Memo& m = memo();
    QMutexLocker lock(&m.mutex);
    return m.entries.size();
}

void resetMemoForTest() {
    Memo& m = memo();
    QMutexLocker lock(&m.mutex);
    m.entries.clear();
}

}  // namespace region_table

// ---- Node regions -----------------------------------------------------------------------------

namespace {

using OrderedJson = nlohmann::ordered_json;
using Writer = nlohmann::detail::serializer<OrderedJson>;
using Member = OrderedJson::object_t::value_type;

bool isAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

// Order by UTF-16 code units. For ASCII (all the outbound's keys) that is the byte order.
bool keyBefore(const std::string& a, const std::string& b) {
    if (isAscii(a) && isAscii(b)) return a < b;
    return QString::fromStdString(a) < QString::fromStdString(b);
}

// A key as a JSON string: quoted as it stands when nothing in it needs escaping.
void appendKey(const std::string& key, std::string& out) {
    const bool plain = std::all_of(key.begin(), key.end(), [](char c) {
        return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
    });
    if (plain) {
        out += '"';
        out += key;
        out += '"';
        return;
    }
    out += OrderedJson(QString::fromStdString(key).toStdString())
               .dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// Compact JSON with object keys sorted by UTF-16 code units at every depth; lists keep their
// order. `writer` writes scalars to the end of `out`.
void appendCanonical(const OrderedJson& value, std::string& out, Writer& writer) {
    if (value.is_object()) {
        const OrderedJson::object_t& object = value.get_ref<const OrderedJson::object_t&>();
        std::vector<const Member*> members;
        members.reserve(object.size());
        for (const Member& member : object) members.push_back(&member);
        std::sort(members.begin(), members.end(),
                  [](const Member* a, const Member* b) { return keyBefore(a->first, b->first); });
        out += '{';
        bool first = true;
        for (const Member* member : members) {
            if (!first) out += ',';
            first = false;
            appendKey(member->first, out);
            out += ':';
            appendCanonical(member->second, out, writer);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const OrderedJson& element : value) {
            if (!first) out += ',';
            first = false;
            appendCanonical(element, out, writer);
        }
        out += ']';
    } else {
        writer.dump(value, /*pretty_print=*/false, /*ensure_ascii=*/false, /*indent_step=*/0);
    }
}

// A link's outbound when it names a usable server: a server and a port above zero.
std::optional<OrderedJson> usableOutbound(const QString& link) {
    try {
        KernelResult<OrderedJson> outbound = KernelConfig::outboundFor(link, QString());
        if (!outbound.value || !outbound.value->is_object()) return std::nullopt;
        const OrderedJson& object = *outbound.value;

        const auto server = object.find("server");
        if (server == object.end() || server->is_null()) return std::nullopt;
        if (server->is_string() && server->get_ref<const std::string&>().empty())
            return std::nullopt;

        const auto port = object.find("port");
        if (port == object.end() || !port->is_number()) return std::nullopt;
        const bool portAboveZero = port->is_number_float()      ? port->get<double>() > 0
                                   : port->is_number_unsigned() ? port->get<quint64>() > 0
                                                                : port->get<qint64>() > 0;
        if (!portAboveZero) return std::nullopt;
        return std::move(*outbound.value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The outbound's server and port, canonically encoded: lines with one connection key have one
// address, so a line whose address no keyed line has needs no key of its own.
std::optional<std::string> addressOf(const OrderedJson& outbound) {
    try {
        std::string address;
        Writer writer(nlohmann::detail::output_adapter<char, std::string>(address), ' ',
                      OrderedJson::error_handler_t::replace);
        appendCanonical(outbound.at("server"), address, writer);
        address += '\n';
        appendCanonical(outbound.at("port"), address, writer);
        return address;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// What identifies the server a link leads to: its outbound without the name, canonically
// encoded; nothing when it cannot be written.
std::optional<std::string> connectionKey(OrderedJson& outbound) {
    try {
        outbound.erase("name");
        std::string key;
        key.reserve(256);
        Writer writer(nlohmann::detail::output_adapter<char, std::string>(key), ' ',
                      OrderedJson::error_handler_t::replace);
        appendCanonical(outbound, key, writer);
        return key;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The codes of the lines that share one connection key: the one code, or more than one.
struct KeyCodes {
    QString code;
    bool several = false;

    void add(const QString& other) {
        if (code.isEmpty())
            code = other;
        else if (other != code)
            several = true;
    }
};

}  // namespace

namespace node_regions {

QStringList nodeRegionCodes(const QList<ProxyNode>& nodes) {
    QStringList codes;
    codes.reserve(nodes.size());
    bool anyEmpty = false;
    for (const ProxyNode& node : nodes) {
        codes.append(region_table::regionCodeOf(node.name));
        anyEmpty = anyEmpty || codes.constLast().isEmpty();
    }
    // Connection keys only fill empty codes; reading every link is most of the cost.
    if (!anyEmpty) return codes;

    // Only the keys of lines without a code are kept: the others only add their code to such a
    // key. A long list whose names mostly carry a code then holds a few keys, not one for every
    // line; a key per line (about 300 bytes each) was most of the memory, and past 10,000 lines
    // that memory is fresh pages and cache misses. Each link is still read once. Map nodes stay
    // where they are, so each line keeps a pointer to its key's entry.
    std::unordered_map<std::string, KeyCodes> codesByKey;
    std::unordered_set<std::string> addresses;
    std::vector<KeyCodes*> entries(static_cast<std::size_t>(nodes.size()), nullptr);
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        if (!codes[i].isEmpty()) continue;
        std::optional<OrderedJson> outbound = usableOutbound(nodes[i].link);
        if (!outbound) continue;
        std::optional<std::string> address = addressOf(*outbound);
        std::optional<std::string> key = connectionKey(*outbound);
        if (!key || !address) continue;
        addresses.insert(std::move(*address));
        entries[static_cast<std::size_t>(i)] = &codesByKey[std::move(*key)];
    }
    if (codesByKey.empty()) return codes;
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        if (codes[i].isEmpty()) continue;
        std::optional<OrderedJson> outbound = usableOutbound(nodes[i].link);
        if (!outbound) continue;
        const std::optional<std::string> address = addressOf(*outbound);
        if (!address || !addresses.contains(*address)) continue;
        const std::optional<std::string> key = connectionKey(*outbound);
        if (!key) continue;
        const auto entry = codesByKey.find(*key);
        if (entry != codesByKey.end()) entry->second.add(codes[i]);
    }

    for (qsizetype i = 0; i < codes.size(); ++i) {
        const KeyCodes* entry = entries[static_cast<std::size_t>(i)];
        if (codes[i].isEmpty() && entry != nullptr && !entry->several) codes[i] = entry->code;
    }
    return codes;
}

}  // namespace node_regions
