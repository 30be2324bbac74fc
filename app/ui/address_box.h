#pragma once

#include <QString>
#include <QWidget>

class QAbstractButton;
class QLabel;
class QTextEdit;

namespace glass {

// An address the user may have to take to a browser by hand: shown whole and selectable, with a
// Copy button, and under it what the copy did (copied, or the address left selected for Ctrl+C).
class AddressBox : public QWidget {
    Q_OBJECT
  public:
    explicit AddressBox(const QString& address, QWidget* parent = nullptr);

    QString address() const { return m_address; }
    QTextEdit* field() const { return m_field; }
    QAbstractButton* copyButton() const { return m_copy; }
    // The copy's outcome; hidden before the first copy.
    QLabel* status() const { return m_status; }

  private:
    void copy();

    QString m_address;
    QTextEdit* m_field;
    QAbstractButton* m_copy;
    QLabel* m_status;
};

}  // namespace glass
