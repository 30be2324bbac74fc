/*
 * Writes text to the clipboard and judges success by reading it back; tests can swap the write.
 */
#include "app/ui/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace clipboard {

namespace {

// An empty function here means the real clipboard is written.
std::function<void(const QString&)>& testWriter() {
    static std::function<void(const QString&)> writer;
    return writer;
}

// Line ends may come back in the platform's form.
QString sameLines(QString text) {
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

}  // namespace

bool copy(const QString& text) {
    QClipboard* board = QGuiApplication::clipboard();
    if (!board) return false;
    if (testWriter()) {
        testWriter()(text);
    } else {
        board->setText(text);
    }
    // Both sides are normalised, so "a\r\nb" read back still matches "a\nb".
    return sameLines(board->text()) == sameLines(text);
}

void setWriterForTest(std::function<void(const QString&)> writer) {
    testWriter() = std::move(writer);
}

}  // namespace clipboard
