#include "app/prefs/secure_box.h"

#include <QByteArray>

#include "platform/data_protection.h"

namespace {

std::span<const uint8_t> bytesOf(const QByteArray& data) {
    return {reinterpret_cast<const uint8_t*>(data.constData()), static_cast<size_t>(data.size())};
}

}  // namespace

std::optional<QString> SecureBox::seal(const QString& plain) {
    if (plain.isEmpty()) return QString();
    auto sealed = platform::data_protection::Protect(bytesOf(plain.toUtf8()));
    if (!sealed) return std::nullopt;
    QByteArray raw(reinterpret_cast<const char*>(sealed->data()),
                   static_cast<qsizetype>(sealed->size()));
    return QString::fromLatin1(kMarker) + QString::fromLatin1(raw.toBase64());
}

QString SecureBox::open(const QString& stored) {
    if (!stored.startsWith(QLatin1String(kMarker))) return stored;
    auto decoded = QByteArray::fromBase64Encoding(stored.mid(int(strlen(kMarker))).toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return {};
    auto plain = platform::data_protection::Unprotect(bytesOf(*decoded));
    if (!plain) return {};
    return QString::fromUtf8(reinterpret_cast<const char*>(plain->data()),
                             static_cast<qsizetype>(plain->size()));
}
