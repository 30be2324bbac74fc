// Masking of diagnostic lines: a second pass changes nothing; a secret written the way the mask
// promises to catch ("key=value" with a key word of any of the program's languages, alone, ending
// the key's name or among its words, keys glued to the value before them and chained, a UUID, a
// share link)
// does not survive, whatever text surrounds it; and the processor time stays linear in the text,
// also on long runs built by repeating a piece of the input, for the rules on their own too.
//
// Input: a choice byte, a repeat byte, the secret's bytes, then bytes that each pick a piece of
// the dictionary below for the text before the secret, then raw text for after it.

#include <algorithm>
#include <cstdio>

#include <QString>
#include <QStringList>

#include "app/diag/diag_scrub.h"
#include "fuzz_support.h"

namespace {

// Key words that also end a longer name ("apitoken") and so may be glued to a value before them.
const QStringList kGluedKeys = {"token",
                                "auth_data",
                                "authorization",
                                "password",
                                "passwd",
                                "pwd",
                                "secret",
                                "passphrase",
                                "api_key",
                                "private_key",
                                "PHPSESSID",
                                "cookie",
                                "email_code",
                                "pre_shared_key",
                                "Passwort",
                                QString::fromUtf8("密码"),
                                QString::fromUtf8("密碼"),
                                QString::fromUtf8("пароль"),
                                QString::fromUtf8("Пароль"),
                                QString::fromUtf8("パスワード"),
                                QString::fromUtf8("contraseña")};
// Key words that must stand as a name's last word of their own.
const QStringList kWordKeys = {"uuid", "id",   "sign", "signature", "session",
                               "key",  "pass", "pw",   "psk",       "auth"};
const QStringList kSeparators = {"=",   ": ",      "=>", ":=", QString::fromUtf8("："),
                                 "%3D", ":\u00a0", " = "};

// Pieces the text around the secret is made of: key words, separators, name characters of other
// scripts (which once made every key-word match walk back over the whole run), the mask's own
// stars and placeholders, and the shapes of addresses, links and blocks the other rules take.
const QStringList kDictionary = {"token",
                                 "password",
                                 "pwd",
                                 "secret",
                                 "auth_data",
                                 "cookie",
                                 "uuid",
                                 "id",
                                 "key",
                                 "pass",
                                 "Passwort",
                                 "contraseña",
                                 "пароль",
                                 "パスワード",
                                 "密码",
                                 "密碼",
                                 "Bearer ",
                                 "Basic ",
                                 "=",
                                 ":",
                                 "=>",
                                 ":=",
                                 "：",
                                 "＝",
                                 "%3D",
                                 "%3A",
                                 "%22",
                                 "%26",
                                 "\u00a0",
                                 " ",
                                 "\t",
                                 "\n",
                                 "&",
                                 ";",
                                 "?",
                                 "\"",
                                 "'",
                                 "\\\"",
                                 "`",
                                 "/",
                                 "\\",
                                 ",",
                                 "|",
                                 "(",
                                 ")",
                                 "密",
                                 "码",
                                 "ſ",
                                 "K",
                                 "é",
                                 "я",
                                 "失败",
                                 "中",
                                 "<节点链接已隐去>",
                                 "<支付链接已隐去>",
                                 "<IPv6已隐去>",
                                 "***",
                                 "**",
                                 "*",
                                 "********-****-****-****-************",
                                 "ab***yz",
                                 "***.com",
                                 "8.8.*.*",
                                 "ss://",
                                 "vless://",
                                 "https://",
                                 "alipays://",
                                 "x://",
                                 "1",
                                 "255",
                                 "8",
                                 "10.",
                                 "203.0.113.",
                                 "::",
                                 "fe80",
                                 "ab:",
                                 "2408:8207",
                                 "example",
                                 ".com",
                                 ".io",
                                 ".exe",
                                 "github.com",
                                 "localhost",
                                 "@",
                                 "mail@",
                                 "-----BEGIN PRIVATE KEY-----",
                                 "-----END PRIVATE KEY-----",
                                 "/s/",
                                 "/link/",
                                 "/pay/",
                                 "abcdef",
                                 "Xy9",
                                 "X-",
                                 "_",
                                 "-",
                                 ".",
                                 "550e8400-e29b-41d4-a716-446655440000",
                                 "a-"};

// A value the mask must hide, at least 8 characters: letters, digits and punctuation that does
// not end a value (",", "|", "(", "*" among them), starting with a letter or digit.
QString secretFrom(std::string_view bytes) {
    static const char kClass[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_./+,|()*!@#$^~";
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
// word that ends a key's name is a key. Not for the words that must stand alone. Past 52 bytes,
// words after the key word too ("password" + "_new"): a key word anywhere in a name's words is a
// key.
QString gluedKey(const QString& key, std::string_view bytes) {
    static const char kAlnum[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static const char kLower[] = "abcdefghijklmnopqrstuvwxyz";
    QString name = key;
    if (bytes.size() > 40 && !kWordKeys.contains(key)) {
        QString prefix;
        for (char c : bytes.substr(40, 12))
            prefix += QChar(kAlnum[uint8_t(c) % (sizeof(kAlnum) - 1)]);
        name = prefix + key;
    }
    if (bytes.size() > 52) {
        name += u'_';
        for (char c : bytes.substr(52, 6)) name += QChar(kLower[uint8_t(c) % (sizeof(kLower) - 1)]);
    }
    return name;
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

QString separatorFrom(uint8_t pick) {
    return kSeparators.at(pick % kSeparators.size());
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
        // Only a word that may end a longer name chains after a value.
        const uint8_t pick = input.byte();
        line += kGluedKeys.at(pick % kGluedKeys.size()) + QStringLiteral("=");
    }
    return line;
}

QString fromDictionary(std::string_view picks) {
    QString out;
    for (char c : picks) out += kDictionary.at(uint8_t(c) % kDictionary.size());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const uint8_t choice = input.byte();
    const uint8_t repeat = input.byte();
    const std::string_view secretBytes = input.part();
    QString before = fromDictionary(input.part());
    const QString after = QString::fromUtf8(input.rest().data(), qsizetype(input.rest().size()));

    // A long run of one piece (dashes, digits, "=", "@", "key=", key words glued to name
    // characters of other scripts): the shapes that made a backtracking pattern or a scan walking
    // back over the run take seconds per line. The rules alone, without the line bound, mask a
    // run and one four times as long: linear work takes about four times as long on the longer
    // one (3.8 under the sanitizers), the quadratic header scan the mask once had 8.5 (392 ms,
    // then 3,323 ms, on the "key=" run of 256 Ki units). The run grows from 16 Ki units until it
    // takes a tenth of a second or reaches 256 Ki, so that a shape whose every unit is a key
    // stays within the fuzzer's time-out. Half a second is left for a fuzzing run's busy machine
    // and full automaton caches.
    if (repeat >= 0xc0 && !before.isEmpty()) {
        QString sink;
        const auto cpuMs = [&](const QString& run) {
            const int64_t start = fuzz::threadCpuMs();
            sink = diag_scrub::scrubUnbounded(run);
            return fuzz::threadCpuMs() - start;
        };
        const QString piece = before;
        const auto runOf = [&](qsizetype units) {
            return piece.repeated((units + piece.size() - 1) / piece.size()).left(units);
        };
        qsizetype units = 16 * 1024;
        before = runOf(units);
        cpuMs(before);  // the patterns build their automata on first use
        int64_t shortMs = cpuMs(before);
        while (shortMs < 100 && units < 256 * 1024) {
            units *= 2;
            before = runOf(units);
            shortMs = cpuMs(before);
        }
        shortMs = std::min(shortMs, cpuMs(before));
        const int64_t longMs = cpuMs(before.repeated(4));
        if (longMs > 6 * shortMs + 500) {
            std::fprintf(stderr, "%lld ms for %lld units, %lld ms for four times as many\n",
                         static_cast<long long>(shortMs), static_cast<long long>(before.size()),
                         static_cast<long long>(longMs));
        }
        fuzz::require(longMs <= 6 * shortMs + 500, "masking time grows linearly with the text");
    }

    QString once;
    const QString text = before + after;
    // Processor time per KiB: a sanitized build masks about 1 MiB a second; the bound leaves
    // room for a busy machine. Lines are cut to a bound first, so this holds whatever a rule
    // does within one line.
    fuzz::requireLinear(
        size_t(text.size()) * 2, 8, [&] { once = diag_scrub::scrubDiagnostics(text); },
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
            line = gluedKey(keyFrom(choice >> 2), secretBytes) + separatorFrom(choice >> 5) +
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
        if (!(before + after).contains(secret) && masked.contains(secret)) {
            std::fprintf(stderr, "line:   %s\nmasked: %s\nsecret: %s\n", qPrintable(whole),
                         qPrintable(masked), qPrintable(secret));
            fuzz::require(false, "no masked value survives");
        }
    }
    fuzz::require(diag_scrub::scrubDiagnostics(masked) == masked, "masking is idempotent");
    return 0;
}
