#pragma once

#include <QString>

#include <functional>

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

// Compiles the rules on a worker thread at a lower priority, so that the first screen does not
// wait for them; a line masked before the worker ends waits for it, and never passes unmasked.
void prepareInBackground();
// True when a line masked now would not wait for the worker.
bool ready();
// While the worker runs: `call` is called on the worker's thread as it ends (replacing any call
// given before), and true. False when nothing is left to wait for; `call` is not called then.
bool whenReady(std::function<void()> call);

// "***" for a value of fewer than 5 characters, else its first two and last two characters
// around "***".
QString mask(const QString& value);

}  // namespace diag_scrub
