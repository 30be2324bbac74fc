#pragma once

#include <QUrl>

// The app's one way to open an address outside itself: the default browser, or the program
// registered for the address's scheme.
namespace url_launcher {

// True when the platform took the address.
bool open(const QUrl& address);

}  // namespace url_launcher
