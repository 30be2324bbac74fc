#pragma once

#include <QWidget>

// The frameless main window. The app draws its own title bar into the content area.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "Pimo加速";

    explicit MainWindow(QWidget* parent = nullptr);
    QWidget* contentArea() const { return m_content; }

private:
    QWidget* m_content;
};
