#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The app's one way to open an address outside itself: the default browser, or the program
// registered for the address's scheme.
namespace url_launcher {

// What became of an address handed out.
enum class Launch {
    refused,  // not an address this caller opens; the system was not asked
    failed,   // the system could start nothing for it
    asked,    // the system started a go-between (X11's xdg-open): whether anything showed it is
              // not known
    opened,   // the system started the program that shows it
};

// Opens web addresses ("http", "https" with a host) and those of the schemes in `appSchemes`
// (lower case) the caller expects, nothing else: the addresses come from outside, and the
// platform would hand a "file:" one to whatever opens files, a share on Windows included.
Launch launch(const QUrl& address, const QStringList& appSchemes = {});
// True when the system took the address (asked or opened).
bool open(const QUrl& address, const QStringList& appSchemes = {});

// Whether the platform's yes means that the program that shows an address was started: the
// shell's own start on Windows; elsewhere only a helper's start.
bool startConfirmsOpening(const QString& platformName);
// Tests: what the platform's yes means, in place of the platform's name; none to stop.
void setConfirmsForTest(std::optional<bool> confirms);

}  // namespace url_launcher
