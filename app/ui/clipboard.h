#pragma once

#include <QString>

#include <functional>

// The system clipboard, written and then read back: another program may hold the clipboard
// (an X11 selection owner that will not let go, a Windows process keeping it open), and the write
// then fails without a word.
namespace clipboard {

// True only when the clipboard holds `text` afterwards.
bool copy(const QString& text);

// Tests: replaces the write to the system clipboard until called again with nullptr.
void setWriterForTest(std::function<void(const QString&)> writer);

}  // namespace clipboard
