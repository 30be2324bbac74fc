#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// UTF-8 that refuses malformed sequences instead of replacing them (QString::fromUtf8 would
// quietly replace them).
std::optional<QString> strictUtf8(QByteArrayView bytes);

// The value of one hex digit (either case), or -1.
int hexDigitValue(QChar c);

// A whole-text integer: optional sign, decimal digits or "0x" and hex digits. Anything that does
// not fit 64 bits does not parse.
std::optional<qint64> parseInteger(QStringView text);
