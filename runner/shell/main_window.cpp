#include "runner/shell/main_window.h"

#include <QVBoxLayout>

MainWindow::MainWindow(QWidget* parent) : QWidget(parent), m_content(new QWidget(this)) {
    setWindowFlag(Qt::FramelessWindowHint);
    setWindowTitle(QString::fromUtf8(kTitle));
    resize(1120, 820);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_content);
    m_content->setObjectName(QStringLiteral("contentArea"));
}
