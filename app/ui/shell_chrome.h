#pragma once

#include <QWidget>

// Wraps the part of the app that the shell's bottom navigation bar may cover, so that pages
// below it (the toast bar, mostly) keep clear of the bar.
class ShellChrome : public QWidget {
    Q_OBJECT
  public:
    explicit ShellChrome(QWidget* child = nullptr, bool hasBottomNav = false,
                         QWidget* parent = nullptr);

    bool hasBottomNav() const { return m_hasBottomNav; }
    void setHasBottomNav(bool hasBottomNav);
    QWidget* child() const { return m_child; }

    // The flag of the nearest ShellChrome at or above `context`. Pages without a shell (the
    // signed-out home screen) get true: they keep clear of where a bar would be.
    static bool hasBottomNavOf(const QWidget* context);
    // The nearest ShellChrome at or above `context`, to follow its changes; null when none.
    static ShellChrome* of(const QWidget* context);

  signals:
    void hasBottomNavChanged(bool hasBottomNav);

  private:
    QWidget* m_child;
    bool m_hasBottomNav;
};
