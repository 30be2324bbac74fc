/*
 * Turns a text into a marked, printable sealed value and back, leaving the encryption itself to
 * the platform's data protection. After each protect or unprotect call it asks whether a damaged
 * key was replaced and, if so, passes a line to the store's problem log. The marker alone decides
 * how a stored value is read.
 */
#include "app/prefs/secure_box.h"

#include <QByteArray>

#include "app/prefs/pref_store.h"
#include "platform/data_protection.h"

namespace {

std::span<const uint8_t> bytesOf(const QByteArray& data) {
    return {reinterpret_cast<const uint8_t*>(data.constData()), static_cast<size_t>(data.size())};
}

// A damaged key was replaced on the way: every value sealed before now reads "", which signs the
// user out without a word unless the log says why.
void reportReplacedKey() {
    if (auto copy = platform::data_protection::TakeReplacedKey()) {
        PrefStore::reportProblem(
            QStringLiteral("偏好设置: 加密密钥损坏,已另存为 %1 并换了新密钥;之前加密存下的值"
                           "(登录、订阅、线路)打不开了")
                .arg(QString::fromStdString(*copy)));
    }
}

}  // namespace

std::optional<QString> SecureBox::seal(const QString& plain) {
    if (plain.isEmpty()) return QString();
    auto sealed = platform::data_protection::Protect(bytesOf(plain.toUtf8()));
    // Asked before the result is checked, so a replaced key is logged even when sealing then
    // fails.
    reportReplacedKey();
    if (!sealed) return std::nullopt;
    QByteArray raw(reinterpret_cast<const char*>(sealed->data()),
                   static_cast<qsizetype>(sealed->size()));
    return QString::fromLatin1(kMarker) + QString::fromLatin1(raw.toBase64());
}

QString SecureBox::open(const QString& stored) {
    if (!stored.startsWith(QLatin1String(kMarker))) return stored;
    // By default Qt skips characters outside the Base64 alphabet; with this option one stray
    // character makes the decoding fail and the answer "".
    auto decoded = QByteArray::fromBase64Encoding(stored.mid(int(strlen(kMarker))).toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return {};
    auto plain = platform::data_protection::Unprotect(bytesOf(*decoded));
    reportReplacedKey();
    if (!plain) return {};
    return QString::fromUtf8(reinterpret_cast<const char*>(plain->data()),
                             static_cast<qsizetype>(plain->size()));
}
