// Masking of diagnostic lines: a second pass changes nothing; a secret written the way the mask
// promises to catch ("key=value" with the key word alone or ending the key's name, keys glued to
// the value before them and chained, a UUID, a share link) does not survive, whatever text
// surrounds it; and the time spent stays linear in the text, also on long runs built by
// repeating a piece of the input.

#include <QString>
#include <QStringList>

#include "app/diag/diag_scrub.h"
#include "fuzz_support.h"

namespace {

// Key words that also end a longer name ("apitoken") and so may be glued to a value before them.
const QStringList kGluedKeys = {"token",         "auth_data",
                                "authorization", "password",
                                "passwd",        "pwd",
                                "secret",        "passphrase",
                                "api_key",       "private_key",
                                "PHPSESSID",     "trade_no",
                                "cookie",        QString::fromUtf8("密码")};
// Key words that must stand as a name's last word of their own.
const QStringList kWordKeys = {"uuid", "id", "sign", "signature", "session"};

// A value of the class the mask catches, at least 8 characters, starting with a letter or digit
// (a value after "pwd" that starts with "/" is a folder).
QString secretFrom(std::string_view bytes) {
    static const char kClass[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_./+";
    QString out;
    for (char c : bytes.substr(0, 40)) out += QChar(kClass[uint8_t(c) % (sizeof(kClass) - 1)]);
    while (out.size() < 8) out += u'x';
    if (!out.at(0).isLetterOrNumber()) out[0] = u'k';
    return out;
}

// The same ending in a letter or digit, so that a key written right after it is glued to it.
QString gluedSecretFrom(std::string_view bytes) {
    QString out = secretFrom(bytes);
    if (!out.back().isLetterOrNumber()) out.back() = u'z';
    return out;
}

QString keyFrom(uint8_t pick) {
    const qsizetype all = kGluedKeys.size() + kWordKeys.size();
    const qsizetype at = pick % all;
    return at < kGluedKeys.size() ? kGluedKeys.at(at) : kWordKeys.at(at - kGluedKeys.size());
}

// A prefix glued to the key ("api" + "token"), from the secret's bytes past its first 40: a key
// word that ends a key's name is a key. Not for the words that must stand alone.
QString gluedKey(const QString& key, std::string_view bytes) {
    static const char kAlnum[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    if (bytes.size() <= 40 || kWordKeys.contains(key)) return key;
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

QString separatorFrom(uint8_t bits) {
    return bits & 1 ? QStringLiteral(": ") : QStringLiteral("=");
}

// "key=value" pairs where each further key is glued to the value before it
// ("pwd=abcdefgh9token=abcdefgh"): every value is a secret of its own.
QString chainFrom(uint8_t choice, fuzz::Input& input, QStringList& secrets) {
    const int links = 2 + (choice >> 7);
    QString line = keyFrom(input.byte()) + separatorFrom(choice >> 2);
    for (int k = 0; k < links; ++k) {
        const bool last = k + 1 == links;
        const std::string_view bytes = input.take(12);
        const QString secret = last ? secretFrom(bytes) : gluedSecretFrom(bytes);
        secrets << secret;
        line += secret;
        if (last) break;
        // Only a glued word can follow the value directly ("id" and "uuid" too: the value's
        // masked tail ends in them).
        const uint8_t pick = input.byte();
        const QString next = pick & 1 ? kGluedKeys.at((pick >> 1) % kGluedKeys.size())
                                      : (pick & 2 ? QStringLiteral("uuid") : QStringLiteral("id"));
        line += next + separatorFrom(pick >> 3);
    }
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const uint8_t choice = input.byte();
    const uint8_t repeat = input.byte();
    const std::string_view secretBytes = input.part();
    QString before = QString::fromUtf8(input.part());
    const QString after = QString::fromUtf8(input.rest().data(), qsizetype(input.rest().size()));

    // A long run of one piece (dashes, digits, "=", "@", key words): the shapes that made a
    // backtracking pattern take seconds per line.
    if (repeat >= 0xc0 && !before.isEmpty()) {
        before = before.repeated((256 * 1024 + before.size() - 1) / before.size());
    }

    QString once;
    const QString text = before + after;
    // Generous for a sanitized build on a busy machine: linear work stays far below it at every
    // size, and work that grows with the square of the length crosses it by far.
    const int64_t limitMs = 1000 + 24 * int64_t(text.size() / 1024);
    fuzz::requireWithin(
        limitMs, [&] { once = diag_scrub::scrubDiagnostics(text); },
        "masking time grows linearly with the text");
    fuzz::require(diag_scrub::scrubDiagnostics(once) == once, "masking is idempotent");
    if (repeat >= 0xc0) return 0;

    // The secrets stand on their own: blanks around them, so no neighbouring text changes their
    // form.
    QStringList secrets;
    QString line;
    switch (choice % 4) {
        case 0:
            secrets << secretFrom(secretBytes);
            line = gluedKey(keyFrom(choice >> 2), secretBytes) + separatorFrom(choice >> 7) +
                   secrets.back();
            break;
        case 1:
            secrets << uuidFrom(secretBytes);
            line = secrets.back();
            break;
        case 2:
            secrets << secretFrom(secretBytes);
            line =
                QStringLiteral("vless://") + secrets.back() + QStringLiteral("@node.example:443");
            break;
        default: {
            fuzz::Input chain(reinterpret_cast<const uint8_t*>(secretBytes.data()),
                              secretBytes.size());
            line = chainFrom(choice, chain, secrets);
            break;
        }
    }
    const QString whole = before + u' ' + line + u' ' + after;
    const QString masked = diag_scrub::scrubDiagnostics(whole);
    for (const QString& secret : secrets) {
        if (!(before + after).contains(secret)) {
            fuzz::require(!masked.contains(secret), "no masked value survives");
        }
    }
    fuzz::require(diag_scrub::scrubDiagnostics(masked) == masked, "masking is idempotent");
    return 0;
}
