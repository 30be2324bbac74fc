// The proxy core's configuration from subscription lines ("name<TAB>link" per line): a failure
// names no credential of the line, a success is valid JSON, and every line gets its own tag.
// The whole build takes time linear in the lines' text.

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "app/kernel/kernel_config.h"
#include "app/nodes/subscription.h"
#include "fuzz_support.h"

namespace {

// The secret parts of a link: its user information (as written and decoded, and the password
// after a "method:" or "user:") and, for vmess, the document's id.
QStringList credentialsOf(const QString& link) {
    static const QRegularExpression kPathStart(QStringLiteral("[/?#]"));
    QStringList out;
    const qsizetype scheme = link.indexOf(QLatin1String("://"));
    if (scheme < 0) return out;
    const QString rest = link.mid(scheme + 3);
    const qsizetype at = rest.lastIndexOf(u'@', rest.indexOf(kPathStart));
    if (at > 0) {
        const QString user = rest.left(at);
        out << user << QUrl::fromPercentEncoding(user.toUtf8());
        const QByteArray decoded = QByteArray::fromBase64(user.toLatin1());
        out << QString::fromUtf8(decoded);
        for (const QString& whole : QStringList(out)) {
            if (whole.contains(u':')) out << whole.section(u':', 1);
        }
    }
    if (auto vmess = Subscription::vmessMap(link)) {
        out << vmess->value(QLatin1String("id")).toString();
    }
    return out;
}

// A credential short enough to be a word of the fixed texts, or one that the link also holds
// outside its secret part (a parameter the error may name), proves nothing.
bool leaks(const QString& error, const QString& link, const QString& secret) {
    if (secret.size() < 8 || !error.contains(secret)) return false;
    // Take out the secret part's own copy only (the first after the scheme): removing every copy
    // would also remove the one a scheme name or parameter holds, which the error may show.
    QString rest = link;
    const qsizetype own = link.indexOf(secret, link.indexOf(QLatin1String("://")) + 3);
    if (own >= 0) rest.remove(own, secret.size());
    return !rest.contains(secret);
}

void readOne(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const uint8_t flags = input.byte();
    const QString text = QString::fromUtf8(input.rest().data(), qsizetype(input.rest().size()));
    QList<ProxyNode> nodes;
    for (const QString& line : text.split(u'\n')) {
        const qsizetype tab = line.indexOf(u'\t');
        nodes.append({tab < 0 ? QString() : line.left(tab), line.mid(tab + 1)});
    }

    const QStringList tags = KernelConfig::tagsFor(nodes);
    fuzz::require(tags.size() == nodes.size(), "one tag per line");
    fuzz::require(QSet<QString>(tags.begin(), tags.end()).size() == tags.size(),
                  "tags are distinct");

    for (const ProxyNode& node : nodes) {
        const KernelResult<KernelConfig::Json> one = KernelConfig::outboundFor(node.link, "t");
        if (one.ok()) continue;
        for (const QString& secret : credentialsOf(node.link)) {
            fuzz::require(!leaks(one.error, node.link, secret), "no credential in an error");
        }
    }

    KernelBuildOptions options;
    options.ctlPort = (flags & 1) ? 9090 : 0;
    options.ctlSecret = QStringLiteral("secret");
    const QString mode = (flags & 2) ? QStringLiteral("global") : QStringLiteral("rule");
    const KernelResult<QString> built =
        KernelConfig::buildMulti(nodes, flags >> 4, 0, (flags & 4) ? "/geo" : "", mode, options);
    if (!built.ok()) {
        fuzz::require(!built.error.isEmpty(), "a failure says why");
        return;
    }
    const auto json = nlohmann::json::parse(built.value->toStdString(), nullptr, false);
    fuzz::require(!json.is_discarded() && json.is_object(), "the document is valid JSON");
    QSet<QString> names;
    int proxies = 0;
    for (const auto& outbound : json.value("outbounds", nlohmann::json::array())) {
        if (!outbound.is_object() || !outbound.contains("name")) continue;
        ++proxies;
        names.insert(QString::fromStdString(outbound["name"].get<std::string>()));
    }
    fuzz::require(proxies == nodes.size(), "one outbound per line");
    fuzz::require(names.size() == proxies, "outbound names are distinct");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // About 6 ms per KiB at worst: lines of a few bytes, each refused with its own error.
    fuzz::requireLinear(
        size, 15, [&] { readOne(data, size); }, "the time stays linear in the input");
    return 0;
}
