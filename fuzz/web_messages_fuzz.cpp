// Messages from web pages: the gateway's fallback page answering a request, the support chat's
// console lines, and what the chat page is handed. A message the page writes as it should reads
// back to what was written (the status held within its bounds); a console line is heard only with
// this page's token; panel texts put into the chat page's script cannot close its tag.

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <cmath>

#include "app/net/airport_gateway.h"
#include "app/pages/support_page.h"
#include "fuzz_support.h"

namespace {

QString text(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

void gatewayMessage(const QString& raw, const QString& id, double status, const QString& body) {
    if (auto any = AirportGateway::parseWebMessage(raw)) {
        fuzz::require(any->status >= -1000000000 && any->status <= 1000000000,
                      "a status stays within its bounds");
    }
    const QJsonObject written{{"id", id}, {"status", status}, {"body", body}};
    const auto read =
        AirportGateway::parseWebMessage(QString::fromUtf8(QJsonDocument(written).toJson()));
    fuzz::require(read.has_value(), "a written message reads");
    fuzz::require(read->id == id && read->body == body, "id and body read back as written");
    // JSON has no infinity: the page writes null for it, which is no status.
    const int expected = std::isfinite(status) ? int(std::clamp(status, -1.0e9, 1.0e9)) : 0;
    fuzz::require(read->status == expected, "the status reads back, held within its bounds");
}

void consoleLine(const QString& raw, const QString& token, const QString& name,
                 const QString& argument) {
    const QString head =
        QString::fromLatin1(support_window_windows::kConsolePrefix) + token + QStringLiteral(":");
    if (auto heard = support_window_windows::parseConsoleMessage(raw, token)) {
        fuzz::require(raw.startsWith(head), "only a line with this page's token is heard");
        const bool argued = raw.size() > head.size() + heard->name.size();
        fuzz::require(
            !heard->name.contains(u':') &&
                head + heard->name + (argued ? QStringLiteral(":") + heard->argument : QString()) ==
                    raw,
            "name and argument are the whole line");
    }
    if (name.contains(u':')) return;
    const auto read = support_window_windows::parseConsoleMessage(
        head + name + QStringLiteral(":") + argument, token);
    fuzz::require(read && read->name == name && read->argument == argument,
                  "a line the handler writes reads back");
    const QString other = token + QStringLiteral("x");
    fuzz::require(!support_window_windows::parseConsoleMessage(
                      head + name + QStringLiteral(":") + argument, other),
                  "another page's token is not heard");
}

void chatScript(const QString& a, const QString& b) {
    static const qsizetype closing =
        support_window_windows::buildCrispInjectJs({}, {}, {}, {}, false, {})
            .count(QStringLiteral("</"));
    const SupportMeta meta{{a, b}, {b, a}};
    const QString script = support_window_windows::buildCrispInjectJs(a, b, meta, a, true, b);
    fuzz::require(script.count(QStringLiteral("</")) == closing,
                  "no panel text closes the script's tag");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const auto status = input.value<double>();
    const QString first = text(input.part());
    const QString second = text(input.part());
    const QString rest = text(input.rest());

    gatewayMessage(rest, first, status, second);
    consoleLine(rest, first, second, rest);
    chatScript(first, second);
    return 0;
}
