// The rule sets that ship in assets/rulesets and go to the core's geo folder as they are: one
// CIDR range or one domain a line, nothing else. A line the core cannot read would drop the
// domestic direct rules, so every line is checked here.

#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <gmock/gmock.h>

#include <array>
#include <optional>
#include <ostream>

#ifndef HALVENOR_ASSETS_DIR
#error "HALVENOR_ASSETS_DIR must name the repository's assets folder"
#endif

void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

// IPv4 is kept in its mapped IPv6 form so both families order and compare as one list.
using Address = std::array<quint8, 16>;

struct Range {
    Address first;
    Address last;
};

// A range from one line, or nothing unless the line is a plain "address/length" with no host
// bits set: the form the generator writes and the core reads.
std::optional<Range> parseCidr(const QString& line) {
    const qsizetype slash = line.indexOf(u'/');
    if (slash < 0) return std::nullopt;
    const QString lengthText = line.mid(slash + 1);
    static const QRegularExpression digits(QStringLiteral("^(0|[1-9][0-9]{0,2})$"));
    if (!digits.match(lengthText).hasMatch()) return std::nullopt;

    const QHostAddress written(line.left(slash));
    const auto [network, length] = QHostAddress::parseSubnet(line);
    if (written.isNull() || network.isNull() || length != lengthText.toInt()) return std::nullopt;
    if (written != network) return std::nullopt;  // host bits that the parser masked off

    Address bytes{};
    int offset = 0;
    if (network.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v4 = network.toIPv4Address();
        bytes[10] = bytes[11] = 0xff;
        for (int i = 0; i < 4; ++i) bytes[12 + i] = quint8(v4 >> (24 - 8 * i));
        offset = 96;
    } else {
        const Q_IPV6ADDR v6 = network.toIPv6Address();
        for (int i = 0; i < 16; ++i) bytes[i] = v6[i];
    }
    Range range{bytes, bytes};
    for (int bit = offset + length; bit < 128; ++bit) {
        const quint8 mask = quint8(0x80 >> (bit % 8));
        if (range.first[bit / 8] & mask) return std::nullopt;
        range.last[bit / 8] |= mask;
    }
    return range;
}

bool isDomain(const QString& line) {
    static const QRegularExpression domain(
        QStringLiteral("^(?=.{1,253}$)([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\\.)+"
                       "[a-z]([a-z0-9-]{0,61}[a-z0-9])?$"));
    return domain.match(line).hasMatch();
}

// The lines of an asset; fails the test unless the file ends each line, including the last, with
// a bare "\n" (a "\r" or a missing newline would end up inside the core's last entry).
QStringList assetLines(const QString& name) {
    QFile file(QStringLiteral(HALVENOR_ASSETS_DIR "/rulesets/") + name);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << file.fileName().toStdString();
        return {};
    }
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.endsWith('\n')) << name.toStdString();
    EXPECT_FALSE(bytes.contains('\r')) << name.toStdString();
    QStringList lines = QString::fromUtf8(bytes).split(u'\n');
    lines.removeLast();
    return lines;
}

bool containsAddress(const QStringList& lines, const QString& address) {
    const QHostAddress host(address);
    for (const QString& line : lines) {
        if (host.isInSubnet(QHostAddress::parseSubnet(line))) return true;
    }
    return false;
}

// ---- the line checkers themselves --------------------------------------------------------------

TEST(RulesetLineChecks, AcceptOnlyPlainEntries) {
    const struct {
        const char* line;
        bool cidr;
        bool domain;
    } cases[] = {
        {"1.0.1.0/24", true, false},
        {"0.0.0.0/0", true, false},
        {"223.5.5.5/32", true, false},
        {"2001:250::/31", true, false},
        {"1.0.1.1/24", false, false},   // host bits set
        {"1.0.1.0/33", false, false},   // longer than the family
        {"1.0.1.0/024", false, false},  // not the generator's form
        {"1.0.1.0/255.255.255.0", false, false},
        {"1.0.1.0", false, false},
        {"1.0.1.0/24 ", false, false},
        {"2001:251::/31", false, false},
        {"qq.com", false, true},
        {"sina.com.cn", false, true},
        {"12306.cn", false, true},
        {"gov.cn", false, true},
        {"cn", false, false},  // a bare top-level domain would send a whole country direct
        {"QQ.com", false, false},
        {"qq..com", false, false},
        {"-qq.com", false, false},
        {"qq-.com", false, false},
        {".qq.com", false, false},
        {"qq.com.", false, false},
        {"qq.com ", false, false},
        {"# domestic", false, false},
        {"full:qq.com", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        const QString line = QString::fromLatin1(c.line);
        EXPECT_EQ(parseCidr(line).has_value(), c.cidr) << c.line;
        EXPECT_EQ(isDomain(line), c.domain) << c.line;
    }
}

// ---- geoip-cn.txt ------------------------------------------------------------------------------

TEST(RulesetAssets, GeoIpIsSortedNonOverlappingCidrs) {
    const QStringList lines = assetLines(QStringLiteral("geoip-cn.txt"));
    // Thousands of ranges, IPv4 then IPv6; a short file means a broken generator run.
    ASSERT_GT(lines.size(), 3000);

    std::optional<Range> previous;
    QString previousLine;
    int v6Lines = 0;
    double v4Addresses = 0;
    for (const QString& line : lines) {
        const std::optional<Range> range = parseCidr(line);
        ASSERT_TRUE(range) << "not a CIDR range: " << line.toStdString();
        // Strictly after the previous range's end: sorted and free of overlaps in one check.
        if (previous) {
            ASSERT_TRUE(previous->last < range->first)
                << previousLine.toStdString() << " then " << line.toStdString();
        }
        previous = range;
        previousLine = line;
        if (line.contains(u':')) {
            ++v6Lines;
        } else {
            v4Addresses += double(1ULL << (32 - line.section(u'/', 1).toInt()));
        }
    }
    EXPECT_GT(v6Lines, 0);
    // China holds roughly a third of a billion IPv4 addresses; far off means the wrong country.
    EXPECT_GT(v4Addresses, 2.5e8);
    EXPECT_LT(v4Addresses, 4.5e8);
}

TEST(RulesetAssets, GeoIpCoversDomesticAndLeavesOutForeignAddresses) {
    const QStringList lines = assetLines(QStringLiteral("geoip-cn.txt"));
    const struct {
        const char* address;
        bool domestic;
    } cases[] = {
        {"114.114.114.114", true},
        {"223.5.5.5", true},
        {"119.29.29.29", true},
        {"180.76.76.76", true},
        {"2400:3200::1", true},
        {"240c::6666", true},
        {"8.8.8.8", false},
        {"1.1.1.1", false},
        {"9.9.9.9", false},
        {"2001:4860:4860::8888", false},
        {"2606:4700:4700::1111", false},
        // Private and special space stays with the core's own private-address rule.
        {"127.0.0.1", false},
        {"10.1.2.3", false},
        {"192.168.1.1", false},
        {"::1", false},
        {"fe80::1", false},
        {"::ffff:114.114.114.114", false},
        {"::114.114.114.114", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(containsAddress(lines, QString::fromLatin1(c.address)), c.domestic) << c.address;
    }
}

// ---- geosite-cn.txt ----------------------------------------------------------------------------

TEST(RulesetAssets, GeoSiteIsSortedLowerCaseDomainsWithoutRedundantEntries) {
    const QStringList lines = assetLines(QStringLiteral("geosite-cn.txt"));
    ASSERT_GT(lines.size(), 50);

    for (const QString& line : lines) {
        EXPECT_TRUE(isDomain(line)) << "not a lower-case domain: " << line.toStdString();
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        EXPECT_LT(lines[i - 1], lines[i]) << "out of order or repeated: " << lines[i].toStdString();
    }
    // The core matches each entry as a suffix, so an entry under another listed one is dead weight
    // and usually a sign of a slip.
    const QSet<QString> listed(lines.cbegin(), lines.cend());
    for (const QString& line : lines) {
        for (qsizetype dot = line.indexOf(u'.'); dot >= 0; dot = line.indexOf(u'.', dot + 1)) {
            EXPECT_FALSE(listed.contains(line.mid(dot + 1)))
                << line.toStdString() << " is already covered by "
                << line.mid(dot + 1).toStdString();
        }
    }
}

}  // namespace
