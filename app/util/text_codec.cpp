/*
 * Strict parsing that reports bad input as an empty optional or -1; parseInteger takes its digits
 * from hexDigitValue in both bases.
 */
#include "app/util/text_codec.h"

#include <QStringDecoder>

#include <limits>

std::optional<QString> strictUtf8(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding runs on the conversion to QString, so hasError() is meaningful only after it.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

int hexDigitValue(QChar c) {
    if (c >= u'0' && c <= u'9') return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f') return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c.unicode() - u'A' + 10;
    return -1;
}

std::optional<qint64> parseInteger(QStringView text) {
    bool negative = false;
    if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
        negative = text[0] == u'-';
        text = text.sliced(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        base = 16;
        text = text.sliced(2);
    }
    if (text.isEmpty()) return std::nullopt;
    // The negative range reaches one further, to 2^63.
    const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
    quint64 magnitude = 0;
    for (QChar c : text) {
        const int digit = hexDigitValue(c);
        if (digit < 0 || digit >= base) return std::nullopt;
        // Tested before multiplying so that magnitude cannot wrap: with limit 2^63-1,
        // 922337203685477580 may take a 7 but not an 8.
        if (magnitude > (limit - quint64(digit)) / quint64(base)) return std::nullopt;
        magnitude = magnitude * quint64(base) + quint64(digit);
    }
    if (!negative) return qint64(magnitude);
    // Only a negative 2^63 equals limit here; it has no positive qint64 to negate.
    return magnitude == limit ? std::numeric_limits<qint64>::min() : -qint64(magnitude);
}
