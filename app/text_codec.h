#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// UTF-8 that refuses malformed sequences instead of replacing them.
std::optional<QString> strictUtf8(const QByteArray& bytes);
