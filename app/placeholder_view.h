#pragma once

#include <QLabel>
#include <QWidget>

// The first screen while the real views are being built: the product name and the runner's
// version as it arrived over bridge/vpn.
class PlaceholderView : public QWidget {
    Q_OBJECT
public:
    explicit PlaceholderView(QWidget* parent = nullptr);
    void showVersion(const QString& text);

private:
    QLabel* m_version;
};
