#pragma once

#include <QString>

#include "app/l10n/loc_text.h"

// The user's text for a failure the runner reported as a code and a free detail.
class WinStrings {
  public:
    // In the language in force at the time of the call. Never fails.
    static LocText failure(const QString& code, const QString& detail);
    // The same for the home screen's status line, a text on its own under the connect button:
    // nothing there stands "above" to point at.
    static LocText failureLine(const QString& code, const QString& detail);
};
