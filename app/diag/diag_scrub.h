#pragma once

#include <QString>

// Masking of diagnostic text before it is shown for copying or written to the log file:
// secret values, UUIDs, share links, public IPv4 addresses, IPv6-looking runs and
// domains outside a small public allow-list.
namespace diag_scrub {

// The longest line the mask leaves, in letters, digits and characters of other scripts; a longer
// line is cut, with a mark that says how much was cut, so that one line of outside text costs a
// bounded amount to mask and to read.
inline constexpr qsizetype kLineBound = 16384;

// The text with every identifying part masked, each line cut to kLineBound. Pure; applying it to
// its own output changes nothing. Safe to call from any thread.
QString scrubDiagnostics(const QString& text);

// The lines of `text` cut to kLineBound, each with its mark; a cut line is masked first, with the
// text after its cut in view, and cut where it splits no mask.
QString boundLines(const QString& text);

// The masking rules alone over lines of any length, for the benchmark and the fuzz target, which
// time the rules themselves.
QString scrubUnbounded(const QString& text);

// Compiles the rules on a worker thread, so that the first line masked on the UI thread does not
// pay for it; the first line masked waits for the worker to end, and never passes unmasked.
void prepareInBackground();

// "***" for a value of fewer than 5 characters, else its first two and last two characters
// around "***".
QString mask(const QString& value);

}  // namespace diag_scrub
