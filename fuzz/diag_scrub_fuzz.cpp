// Masking of diagnostic lines: a second pass changes nothing, and a secret written the way the
// mask promises to catch ("key=value" with the key word alone or ending the key's name, a UUID, a
// share link) does not survive, whatever text surrounds it.

#include <QString>
#include <QStringList>

#include "app/diag/diag_scrub.h"
#include "fuzz_support.h"

namespace {

const QStringList kKeys = {"token", "auth_data", "authorization", "password", "passwd",
                           "pwd",   "secret",    "uuid",          "id"};

// A value of the class the mask catches, at least 8 characters, built from the input.
QString secretFrom(std::string_view bytes) {
    static const char kClass[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_./+";
    QString out;
    for (char c : bytes.substr(0, 40)) out += QChar(kClass[uint8_t(c) % (sizeof(kClass) - 1)]);
    while (out.size() < 8) out += u'x';
    return out;
}

// A prefix glued to the key ("api" + "token"), from the secret's bytes past its first 40: a key
// word that ends a key's name is a key. Not for "id" and "uuid", which must stand alone.
QString gluedKey(const QString& key, std::string_view bytes) {
    static const char kAlnum[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    if (bytes.size() <= 40 || key == QLatin1String("id") || key == QLatin1String("uuid"))
        return key;
    QString prefix;
    for (char c : bytes.substr(40, 12)) prefix += QChar(kAlnum[uint8_t(c) % (sizeof(kAlnum) - 1)]);
    return prefix + key;
}

QString uuidFrom(std::string_view bytes) {
    static const char kHex[] = "0123456789abcdef";
    QString out;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) out += u'-';
        const uint8_t b = size_t(i) < bytes.size() ? uint8_t(bytes[size_t(i)]) : uint8_t(i);
        out += QChar(kHex[b % 16]);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const uint8_t choice = input.byte();
    const std::string_view secretBytes = input.part();
    const QString before = QString::fromUtf8(input.part());
    const QString after = QString::fromUtf8(input.rest().data(), qsizetype(input.rest().size()));

    const QString once = diag_scrub::scrubDiagnostics(before + after);
    fuzz::require(diag_scrub::scrubDiagnostics(once) == once, "masking is idempotent");

    // The secret stands on its own: blanks around it, so no neighbouring text changes its form.
    QString secret;
    QString line;
    switch (choice % 3) {
        case 0:
            secret = secretFrom(secretBytes);
            line = gluedKey(kKeys[(choice >> 2) % kKeys.size()], secretBytes) +
                   (choice & 0x80 ? ": " : "=") + secret;
            break;
        case 1:
            secret = uuidFrom(secretBytes);
            line = secret;
            break;
        default:
            secret = secretFrom(secretBytes);
            line = QStringLiteral("vless://") + secret + QStringLiteral("@node.example:443");
            break;
    }
    const QString whole = before + u' ' + line + u' ' + after;
    const QString masked = diag_scrub::scrubDiagnostics(whole);
    if (!(before + after).contains(secret)) {
        fuzz::require(!masked.contains(secret), "no masked value survives");
    }
    fuzz::require(diag_scrub::scrubDiagnostics(masked) == masked, "masking is idempotent");
    return 0;
}
