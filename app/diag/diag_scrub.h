#pragma once

#include <QString>

// Masking of diagnostic text before it is shown for copying or written to the log file:
// secret values, UUIDs, share links, public IPv4 addresses, IPv6-looking runs and
// domains outside a small public allow-list.
namespace diag_scrub {

// The text with every identifying part masked. Pure; applying it to its own output changes
// nothing.
QString scrubDiagnostics(const QString& text);

// "***" for a value of fewer than 5 characters, else its first two and last two characters
// around "***".
QString mask(const QString& value);

}  // namespace diag_scrub
