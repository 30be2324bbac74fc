/*
 * Centres an idle ZumoLogo above the screen's name in muted text, and keeps that name for callers
 * to read back.
 */
#include "app/pages/placeholder_view.h"

#include <QVBoxLayout>

#include "app/ui/tokens.h"
#include "app/ui/zumo.h"

PlaceholderView::PlaceholderView(const QString& screen, QWidget* parent)
    : QWidget(parent), m_screen(screen) {
    setObjectName(QStringLiteral("placeholder:") + screen);
    auto* name = new QLabel(screen, this);
    name->setFont(tokens::font(15, QFont::DemiBold));
    QPalette pal = name->palette();
    pal.setColor(QPalette::WindowText, tokens::color(tokens::kMuted));
    name->setPalette(pal);
    auto* layout = new QVBoxLayout(this);
    // Equal stretches here and at the end keep the logo and name in the middle at any height.
    layout->addStretch();
    layout->addWidget(new ZumoLogo(96, ZumoMood::idle, false, this), 0, Qt::AlignHCenter);
    layout->addSpacing(12);
    layout->addWidget(name, 0, Qt::AlignHCenter);
    layout->addStretch();
}
