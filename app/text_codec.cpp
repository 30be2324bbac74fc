/*
 * Decodes once, then lets the decoder's error flag decide.
 */
#include "app/text_codec.h"

#include <QStringDecoder>

std::optional<QString> strictUtf8(QByteArrayView bytes) {
    // Stateless makes a sequence cut short at the end an error.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}
