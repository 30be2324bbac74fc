#pragma once

#include <QColor>

#include "app/l10n/loc_text.h"

class QLabel;

// What the rules sheet and the rule dialog share.
namespace rule_parts {

inline constexpr QRgb kDanger = 0xFFAE473C;

// Outside-safe wrapped text that follows the language.
QLabel* text(const LocText& words, qreal px, int weight, QRgb colour);

}  // namespace rule_parts
