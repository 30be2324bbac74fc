#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

// UTF-8 that refuses malformed sequences instead of replacing them (QString::fromUtf8 would
// quietly replace them).
std::optional<QString> strictUtf8(QByteArrayView bytes);
