/*
 * Holds one child edge to edge and carries a flag that widgets below find by walking up their
 * parents.
 */
#include "app/ui/shell_chrome.h"

#include <QVBoxLayout>

ShellChrome::ShellChrome(QWidget* child, bool hasBottomNav, QWidget* parent)
    : QWidget(parent), m_child(child), m_hasBottomNav(hasBottomNav) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child) layout->addWidget(child);
}

void ShellChrome::setHasBottomNav(bool hasBottomNav) {
    // Setting the same value emits nothing; otherwise the flag is stored first, so a slot that
    // reads it back gets the new value.
    if (hasBottomNav == m_hasBottomNav) return;
    m_hasBottomNav = hasBottomNav;
    emit hasBottomNavChanged(hasBottomNav);
}

ShellChrome* ShellChrome::of(const QWidget* context) {
    // Starts at the context itself, and a null context simply finds nothing.
    for (auto* w = context; w; w = w->parentWidget()) {
        if (auto* chrome = qobject_cast<ShellChrome*>(const_cast<QWidget*>(w))) return chrome;
    }
    return nullptr;
}

bool ShellChrome::hasBottomNavOf(const QWidget* context) {
    const ShellChrome* chrome = of(context);
    return chrome ? chrome->hasBottomNav() : true;
}
