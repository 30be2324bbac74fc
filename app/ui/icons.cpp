#include "app/ui/icons.h"

// Stub: replaced by the real drawing.
namespace icons {
QPixmap pixmap(Glyph, const QColor&, int size, qreal) {
    QPixmap p(size, size);
    p.fill(Qt::transparent);
    return p;
}
QIcon icon(Glyph glyph, const QColor& color, int size) { return QIcon(pixmap(glyph, color, size)); }
}  // namespace icons
