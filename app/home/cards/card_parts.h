#pragma once

#include <QColor>
#include <QWidget>

#include "app/l10n/loc_text.h"

class CardText;
class QHBoxLayout;
class QVBoxLayout;

// The home screen's cards take plain values and hold no state of their own; every card has a
// setter so the screen can change what it shows without building it again. What they share:
// their padding, their colours and the rows they are built of.
namespace card_parts {

constexpr int kCardPadding = 18;

QColor ink();
QColor muted();
QColor accent();

QHBoxLayout* row(int spacing = 8);
QWidget* divider();
// A card's muted title with a link at the end of its row.
QWidget* headerRow(const LocText& title, const LocText& link, CardText** titleOut);
QVBoxLayout* cardColumn(QWidget* box, int spacing);

}  // namespace card_parts
