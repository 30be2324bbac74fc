#pragma once

#include <QString>

// Seals the stored values that identify the account or its servers with the system's per-user
// data protection. A sealed value is "@SB1@" + Base64 of the protected UTF-8 bytes; no plain value
// of the sealed keys (tokens, e-mail addresses, addresses, JSON) can begin with "@".
class SecureBox {
  public:
    static constexpr const char* kMarker = "@SB1@";

    // Empty text stays empty (it reveals nothing). Nothing when sealing is impossible.
    static std::optional<QString> seal(const QString& plain);
    // Values without the marker are returned unchanged (stored in plain by an earlier version);
    // a sealed value that cannot be opened (another user's or machine's, damaged) gives "".
    static QString open(const QString& stored);
};
