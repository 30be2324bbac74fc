#include "app/nodes/region_table.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gmock/gmock.h>

#include <ostream>

// Readable failure output.
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

using namespace Qt::StringLiterals;
using testing::ElementsAre;

// The 55 codes of the region table, in table order.
const QStringList tableCodes = {
    u"CN"_s, u"HK"_s, u"MO"_s, u"TW"_s, u"JP"_s, u"KR"_s, u"SG"_s, u"MY"_s, u"TH"_s, u"VN"_s,
    u"PH"_s, u"ID"_s, u"IN"_s, u"PK"_s, u"AE"_s, u"SA"_s, u"IL"_s, u"TR"_s, u"KZ"_s, u"AU"_s,
    u"NZ"_s, u"US"_s, u"CA"_s, u"MX"_s, u"BR"_s, u"AR"_s, u"CL"_s, u"GB"_s, u"DE"_s, u"FR"_s,
    u"NL"_s, u"IT"_s, u"ES"_s, u"PT"_s, u"CH"_s, u"SE"_s, u"NO"_s, u"DK"_s, u"FI"_s, u"IE"_s,
    u"PL"_s, u"CZ"_s, u"AT"_s, u"BE"_s, u"RO"_s, u"GR"_s, u"UA"_s, u"RU"_s, u"BY"_s, u"HU"_s,
    u"LU"_s, u"IS"_s, u"ZA"_s, u"EG"_s, u"NG"_s,
};

// Flags and lone regional indicators, as UTF-16 text.
const QString flagJP = QStringLiteral("\U0001F1EF\U0001F1F5");
const QString flagSG = QStringLiteral("\U0001F1F8\U0001F1EC");
const QString flagUN = QStringLiteral("\U0001F1FA\U0001F1F3");
const QString flagGB = QStringLiteral("\U0001F1EC\U0001F1E7");
const QString indicatorJ = QStringLiteral("\U0001F1EF");

struct NameCase {
    QString name;
    QString flag;  // flagOf
    QString code;  // regionCodeOf
};

TEST(RegionTable, NamesGiveTheirRegionCodes) {
    const QList<NameCase> cases = {
        // A leading flag decides, whatever the rest says.
        {flagJP + u" Hong Kong 01"_s, flagJP, u"JP"_s},
        {flagJP + u"香港"_s, flagJP, u"JP"_s},
        {flagGB + u" London"_s, flagGB, u"GB"_s},
        // A flag outside the table still gives its two letters.
        {flagUN + u" Relay"_s, flagUN, u"UN"_s},
        // A single indicator, or a flag not at the very start, is no flag: the words decide.
        {indicatorJ + u" Tokyo"_s, u""_s, u"JP"_s},
        {indicatorJ + u"P"_s, u""_s, u""_s},
        {u"Tokyo "_s + flagSG, u""_s, u"JP"_s},
        {u" "_s + flagSG + u" Seoul"_s, u""_s, u"KR"_s},
        // Chinese names: the key that ends last wins; at an equal end the longer key.
        {u"香港-日本"_s, u""_s, u"JP"_s},
        {u"日本-香港"_s, u""_s, u"HK"_s},
        {u"白俄罗斯"_s, u""_s, u"BY"_s},
        {u"俄罗斯 01"_s, u""_s, u"RU"_s},
        {u"台北 01"_s, u""_s, u"TW"_s},
        {u"英国 伦敦"_s, u""_s, u"GB"_s},
        {u"印度尼西亚"_s, u""_s, u"ID"_s},
        {u"印度 孟买"_s, u""_s, u"IN"_s},
        {u"美國 洛杉磯"_s, u""_s, u"US"_s},
        // A key's last occurrence counts, and keys sharing their first character are told apart.
        {u"日本 香港 日本"_s, u""_s, u"JP"_s},
        {u"大马 大阪"_s, u""_s, u"JP"_s},
        {u"大阪 大马"_s, u""_s, u"MY"_s},
        {u"澳门-澳大利亚"_s, u""_s, u"AU"_s},
        // Latin names, any case; keys stand alone (no letter or digit before, no letter after).
        {u"Hong Kong 01"_s, u""_s, u"HK"_s},
        {u"SG01"_s, u""_s, u"SG"_s},
        {u"1SG"_s, u""_s, u""_s},
        {u"JPN"_s, u""_s, u""_s},
        {u"Tokyo"_s, u""_s, u"JP"_s},
        {u"tokyo-02"_s, u""_s, u"JP"_s},
        {u"USA"_s, u""_s, u"US"_s},
        {u"United Kingdom"_s, u""_s, u"GB"_s},
        {u"UK_03"_s, u""_s, u"GB"_s},
        {u"Indonesia"_s, u""_s, u"ID"_s},
        {u"HK|SG"_s, u""_s, u"SG"_s},
        {u"South Africa"_s, u""_s, u"ZA"_s},
        // Common words are no keys: "IN", "NO", "GB" and "IT" are not Latin keys.
        {u"Node IN"_s, u""_s, u""_s},
        {u"No. 3"_s, u""_s, u""_s},
        {u"GB 01"_s, u""_s, u""_s},
        {u"IT 01"_s, u""_s, u""_s},
        // Both tables together: the later end wins.
        {u"香港 Tokyo"_s, u""_s, u"JP"_s},
        {u"Tokyo 香港"_s, u""_s, u"HK"_s},
        // Domain names and addresses are blanked first.
        {u"jp.tokyo 01"_s, u""_s, u""_s},
        {u"香港 https://jp.example.com:8443/x"_s, u""_s, u"HK"_s},
        {u"SG sg1.example.com"_s, u""_s, u"SG"_s},
        // An address ends at any blank, wide and no-break ones too.
        {u"jp.tokyo/x\u3000香港"_s, u""_s, u"HK"_s},
        {u"a.example.com/x\u00a0HK"_s, u""_s, u"HK"_s},
        // A lone surrogate does not hide the rest of the name.
        {QString(QChar(0xD800)) + u" Tokyo"_s, u""_s, u"JP"_s},
        // Nothing at all.
        {u""_s, u""_s, u""_s},
        {u"Backup"_s, u""_s, u""_s},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(region_table::flagOf(c.name), c.flag);
        EXPECT_EQ(region_table::regionCodeOf(c.name), c.code);
        if (c.flag.isEmpty()) {
            EXPECT_EQ(region_table::matchRegionCode(c.name), c.code);
        }
    }
}

TEST(RegionTable, NameWithoutFlag) {
    EXPECT_EQ(region_table::nameWithoutFlag(flagJP + u"  Tokyo 01 "_s), u"Tokyo 01"_s);
    EXPECT_EQ(region_table::nameWithoutFlag(flagJP), u""_s);
    EXPECT_EQ(region_table::nameWithoutFlag(u" Tokyo "_s), u" Tokyo "_s);
    EXPECT_EQ(region_table::nameWithoutFlag(indicatorJ + u" x"_s), indicatorJ + u" x"_s);
}

TEST(RegionTable, MemoAnswersRepeatsAndIsEmptiedAboveItsLimit) {
    region_table::resetMemoForTest();
    EXPECT_EQ(region_table::memoSizeForTest(), 0);

    EXPECT_EQ(region_table::matchRegionCode(u"Tokyo"_s), u"JP"_s);
    EXPECT_EQ(region_table::memoSizeForTest(), 1);
    EXPECT_EQ(region_table::matchRegionCode(u"Tokyo"_s), u"JP"_s);
    EXPECT_EQ(region_table::memoSizeForTest(), 1);
    // Names are kept exactly as given; an empty result is remembered too.
    EXPECT_EQ(region_table::matchRegionCode(u"tokyo"_s), u"JP"_s);
    EXPECT_EQ(region_table::matchRegionCode(u"Backup"_s), u""_s);
    EXPECT_EQ(region_table::memoSizeForTest(), 3);

    // Up to 4000 entries a miss only adds.
    for (int i = region_table::memoSizeForTest(); i < 4000; ++i)
        region_table::matchRegionCode(u"line %1"_s.arg(i));
    EXPECT_EQ(region_table::memoSizeForTest(), 4000);
    EXPECT_EQ(region_table::matchRegionCode(u"新加坡 01"_s), u"SG"_s);
    EXPECT_EQ(region_table::memoSizeForTest(), 4001);

    // With 4001 entries a hit leaves the memo as it is: no matching, no emptying.
    EXPECT_EQ(region_table::matchRegionCode(u"Tokyo"_s), u"JP"_s);
    EXPECT_EQ(region_table::matchRegionCode(u"新加坡 01"_s), u"SG"_s);
    EXPECT_EQ(region_table::memoSizeForTest(), 4001);

    // A miss empties it first.
    EXPECT_EQ(region_table::matchRegionCode(u"Seoul"_s), u"KR"_s);
    EXPECT_EQ(region_table::memoSizeForTest(), 1);
    EXPECT_EQ(region_table::matchRegionCode(u"Tokyo"_s), u"JP"_s);
    EXPECT_EQ(region_table::memoSizeForTest(), 2);

    // regionCodeOf of a flagged name does not go through the memo.
    region_table::resetMemoForTest();
    EXPECT_EQ(region_table::regionCodeOf(flagSG + u" x"_s), u"SG"_s);
    EXPECT_EQ(region_table::memoSizeForTest(), 0);
}

TEST(RegionTable, EveryCodeOfTheTableHasItsFlagImage) {
    const QString assets = QStringLiteral(HALVENOR_ASSETS_DIR);
    ASSERT_EQ(tableCodes.size(), 55);
    for (const QString& code : tableCodes) {
        SCOPED_TRACE(code.toStdString());
        EXPECT_TRUE(region_table::hasFlag(code));
        EXPECT_TRUE(region_table::hasFlag(code.toLower()));
        const QString asset = region_table::flagAssetOf(code);
        EXPECT_EQ(asset, u"assets/flags/"_s + code.toLower() + u".png"_s);
        QFile file(QFileInfo(assets).dir().filePath(asset));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        const QByteArray bytes = file.readAll();
        EXPECT_GT(bytes.size(), 100);
        EXPECT_TRUE(bytes.startsWith("\x89PNG\r\n\x1a\n"));
    }
    // Exactly these images ship, and the licence of the set they come from.
    const QStringList images = QDir(assets + u"/flags"_s).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(images.size(), 55);
    for (const QString& image : images) {
        SCOPED_TRACE(image.toStdString());
        EXPECT_TRUE(image.endsWith(u".png"_s));
        EXPECT_TRUE(region_table::hasFlag(image.chopped(4)));
    }
    EXPECT_GT(QFileInfo(assets + u"/licenses/flag-icons-LICENSE.txt"_s).size(), 0);
}

TEST(RegionTable, HasFlagOnlyForTheTable) {
    EXPECT_EQ(region_table::flagAssetOf(u"GB"_s), u"assets/flags/gb.png"_s);
    EXPECT_EQ(region_table::flagAssetOf(u"jp"_s), u"assets/flags/jp.png"_s);
    EXPECT_TRUE(region_table::hasFlag(u"Gb"_s));
    EXPECT_FALSE(region_table::hasFlag(u"UK"_s));
    EXPECT_FALSE(region_table::hasFlag(u""_s));
    EXPECT_FALSE(region_table::hasFlag(u"JPN"_s));
    // A flag outside the table: its code, but no image.
    const QString code = region_table::regionCodeOf(flagUN + u" Relay"_s);
    EXPECT_EQ(code, u"UN"_s);
    EXPECT_FALSE(region_table::hasFlag(code));
}

// ---- node_regions -----------------------------------------------------------------------------

const QString sgLink = u"trojan://secret@sg1.example.net:443?sni=sg1.example.net#SG"_s;
const QString otherLink = u"trojan://secret@hk1.example.net:443?sni=hk1.example.net#HK"_s;

ProxyNode node(const QString& name, const QString& link) {
    return ProxyNode{name, link};
}

TEST(NodeRegions, LinesToTheSameServerShareTheirOneCode) {
    // The fragment of a link is the line's own business, not the server's.
    const QString sameServer = u"trojan://secret@sg1.example.net:443?sni=sg1.example.net#Other"_s;
    EXPECT_THAT(
        node_regions::nodeRegionCodes({node(flagSG + u" Singapore"_s, sgLink),
                                       node(u"Backup"_s, sgLink), node(u"Spare"_s, sameServer)}),
        ElementsAre(u"SG"_s, u"SG"_s, u"SG"_s));
    // The same code from several lines is still one code.
    EXPECT_THAT(
        node_regions::nodeRegionCodes({node(u"Singapore 01"_s, sgLink), node(u"Backup"_s, sgLink),
                                       node(flagSG + u" Relay"_s, sameServer)}),
        ElementsAre(u"SG"_s, u"SG"_s, u"SG"_s));
}

TEST(NodeRegions, TwoCodesForOneServerFillInNothing) {
    EXPECT_THAT(node_regions::nodeRegionCodes({node(flagSG + u" Singapore"_s, sgLink),
                                               node(u"东京"_s, sgLink), node(u"Spare"_s, sgLink)}),
                ElementsAre(u"SG"_s, u"JP"_s, u""_s));
}

TEST(NodeRegions, OtherServersAndSettingsDoNotCount) {
    EXPECT_THAT(node_regions::nodeRegionCodes({
                    node(flagSG + u" Singapore"_s, sgLink),
                    node(u"Backup"_s, otherLink),
                    // Same host, other port or other password: another connection.
                    node(u"Spare"_s, u"trojan://secret@sg1.example.net:8443?sni=sg1.example.net"_s),
                    node(u"Spare 2"_s, u"trojan://other@sg1.example.net:443?sni=sg1.example.net"_s),
                }),
                ElementsAre(u"SG"_s, u""_s, u""_s, u""_s));
}

TEST(NodeRegions, NoServerOrNoPortGivesNoKey) {
    const QString noPort = u"trojan://secret@sg1.example.net?sni=sg1.example.net"_s;
    EXPECT_THAT(node_regions::nodeRegionCodes(
                    {node(flagSG + u" Singapore"_s, noPort), node(u"Backup"_s, noPort)}),
                ElementsAre(u"SG"_s, u""_s));
    const QString noServer = u"trojan://secret@:443"_s;
    EXPECT_THAT(node_regions::nodeRegionCodes(
                    {node(flagSG + u" Singapore"_s, noServer), node(u"Backup"_s, noServer)}),
                ElementsAre(u"SG"_s, u""_s));
}

TEST(NodeRegions, UnreadableLinkKeepsOnlyItsOwnName) {
    const QString unreadable = u"not a share link"_s;
    EXPECT_THAT(node_regions::nodeRegionCodes(
                    {node(flagSG + u" Singapore"_s, sgLink), node(u"Backup"_s, unreadable),
                     node(u"东京"_s, unreadable), node(u"Spare"_s, unreadable)}),
                ElementsAre(u"SG"_s, u""_s, u"JP"_s, u""_s));
    EXPECT_THAT(node_regions::nodeRegionCodes(
                    {node(u"Tokyo"_s, u"vmess://%%%"_s), node(u"Backup"_s, u"vmess://%%%"_s)}),
                ElementsAre(u"JP"_s, u""_s));
    // Bare scheme names, as a damaged stored list may hold them.
    EXPECT_THAT(
        node_regions::nodeRegionCodes(
            {node(u"Tokyo"_s, u"ss"_s), node(u"Backup"_s, u"ss"_s), node(u"Spare"_s, u"vless"_s)}),
        ElementsAre(u"JP"_s, u""_s, u""_s));
}

TEST(NodeRegions, EmptyListAndOneCodePerLine) {
    EXPECT_TRUE(node_regions::nodeRegionCodes({}).isEmpty());
    EXPECT_THAT(node_regions::nodeRegionCodes({node(u"Backup"_s, sgLink)}), ElementsAre(u""_s));
}

}  // namespace
