#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "app/kernel/kernel_config.h"

#if defined(__unix__)
#include <sys/resource.h>
#endif

// The large subscription the configuration benchmarks share: 10,000 lines in a realistic mix of
// schemes, with repeated names (so tags get numbered).
namespace kernel_mix {

inline constexpr int kLines = 10000;

// Minor page faults of the process so far (0 where they are not counted). Large lists are bound
// by the first touch of fresh memory, so the benchmarks give the faults per call beside the time.
inline double minorFaults() {
#if defined(__unix__)
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_minflt);
#else
    return 0;
#endif
}

inline QString base64(const QByteArray& bytes, bool urlSafe = false) {
    return QString::fromLatin1(
        urlSafe ? bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                : bytes.toBase64());
}

// One share link of the mix; i picks the scheme and varies host, port and credentials.
inline QString linkFor(int i) {
    const QString n = QString::number(i);
    const QString host = QStringLiteral("node") + n + QStringLiteral(".example.com");
    const QString port = QString::number(10000 + i % 50000);
    const QString uuid = QStringLiteral("0b6f1a52-4b5e-4c6d-9a37-%1").arg(i, 12, 10, QChar(u'0'));
    switch (i % 10) {
        case 0:
        case 1:  // vless reality, the most common kind today
            return QStringLiteral("vless://") + uuid + u'@' + host + u':' + port +
                   QStringLiteral(
                       "?encryption=none&flow=xtls-rprx-vision&security=reality"
                       "&sni=www.microsoft.com&fp=chrome&pbk=Z84J2IelR9ch3k8VtlVhhs5yc"
                       "jXSxhWv4GPrR5Ln&sid=6ba85179e30d4fc2&type=tcp#%E9%A6%99%E6%B8%AF");
        case 2:  // vless ws tls
            return QStringLiteral("vless://") + uuid + u'@' + host + u':' + port +
                   QStringLiteral(
                       "?security=tls&type=ws&path=%2Fws%3Fed%3D2048&host=cdn.example"
                       ".com&sni=cdn.example.com&alpn=h2,http/1.1&fp=chrome#WS");
        case 3:
        case 4:  // trojan
            return QStringLiteral("trojan://pass-") + n + u'@' + host + u':' + port +
                   QStringLiteral("?sni=") + host + QStringLiteral("&allowInsecure=0#Trojan");
        case 5:  // ss, SIP002
            return QStringLiteral("ss://") +
                   base64(QByteArrayLiteral("aes-256-gcm:ss-pass-") + n.toLatin1(), true) + u'@' +
                   host + u':' + port + QStringLiteral("#SS");
        case 6:  // ss, legacy
            return QStringLiteral("ss://") +
                   base64(QByteArrayLiteral("chacha20-ietf-poly1305:ss-pass-") + n.toLatin1() +
                          '@' + host.toLatin1() + ':' + port.toLatin1()) +
                   QStringLiteral("#SS-legacy");
        case 7:
        case 8: {  // vmess ws tls
            const QByteArray json =
                QStringLiteral(R"({"v":"2","ps":"美国 %1","add":"%2","port":"%3","id":"%4",)"
                               R"("aid":"0","scy":"auto","net":"ws","type":"none",)"
                               R"("host":"cdn.example.com","path":"/ray","tls":"tls",)"
                               R"("sni":"cdn.example.com","alpn":"h2,http/1.1","fp":"chrome"})")
                    .arg(n, host, port, uuid)
                    .toUtf8();
            return QStringLiteral("vmess://") + base64(json);
        }
        default:  // anytls
            return QStringLiteral("anytls://any-pass-") + n + u'@' + host + u':' + port +
                   QStringLiteral("?sni=") + host + QStringLiteral("&alpn=h2,http/1.1#AnyTLS");
    }
}

inline QList<ProxyNode> makeNodes(int count) {
    static const QStringList regions = {
        QStringLiteral("香港"), QStringLiteral("日本"), QStringLiteral("新加坡"),
        QStringLiteral("美国"), QStringLiteral("台湾"), QStringLiteral("韩国"),
    };
    QList<ProxyNode> nodes;
    nodes.reserve(count);
    for (int i = 0; i < count; ++i) {
        // About 200 distinct names, so most tags are numbered repeats.
        const QString name = regions[i % regions.size()] + QStringLiteral(" ") +
                             QString::number((i / regions.size()) % 34 + 1).rightJustified(2, u'0');
        nodes.append({name, linkFor(i)});
    }
    return nodes;
}

inline KernelBuildOptions tunOptions() {
    KernelBuildOptions options;
    options.winDnsGuard = false;
    options.customRules = {
        {RuleKind::domain, QStringLiteral("example.org"), RuleAction::direct},
        {RuleKind::keyword, QStringLiteral("bank"), RuleAction::direct},
        {RuleKind::domain, QStringLiteral("ads.example.net"), RuleAction::reject},
        {RuleKind::ipCidr, QStringLiteral("203.0.113.0/24"), RuleAction::proxy},
    };
    return options;
}

}  // namespace kernel_mix
