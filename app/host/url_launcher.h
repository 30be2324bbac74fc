#pragma once

#include <QStringList>
#include <QUrl>

// The app's one way to open an address outside itself: the default browser, or the program
// registered for the address's scheme.
namespace url_launcher {

// Opens web addresses ("http", "https" with a host) and those of the schemes in `appSchemes`
// (lower case) the caller expects, nothing else: the addresses come from outside, and the
// platform would hand a "file:" one to whatever opens files, a share on Windows included. True
// when the platform took the address.
bool open(const QUrl& address, const QStringList& appSchemes = {});

}  // namespace url_launcher
