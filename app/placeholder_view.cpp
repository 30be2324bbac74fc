/*
 * Shows the product name above a version label that reads "…" until showVersion() replaces it.
 */
#include "app/placeholder_view.h"

#include <QVBoxLayout>

PlaceholderView::PlaceholderView(QWidget* parent)
    : QWidget(parent), m_version(new QLabel(QStringLiteral("…"), this)) {
    auto* title = new QLabel(QStringLiteral("Halvenor"), this);
    QFont font = title->font();
    font.setPointSize(font.pointSize() * 2);
    title->setFont(font);
    m_version->setObjectName(QStringLiteral("appVersionLabel"));
    auto* layout = new QVBoxLayout(this);
    // The equal stretches above and below keep the two labels in the vertical middle at any window
    // height.
    layout->addStretch();
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addWidget(m_version, 0, Qt::AlignHCenter);
    layout->addStretch();
}

void PlaceholderView::showVersion(const QString& text) { m_version->setText(text); }
