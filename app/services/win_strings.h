#pragma once

#include <QString>

// The user's text for a failure the runner reported as a code and a free detail.
class WinStrings {
  public:
    // In the language in force at the time of the call. Never fails.
    static QString failure(const QString& code, const QString& detail);
};
