#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// The app's diagnostic log. Every line is masked once (diag_scrub) and then goes to the debug
// output, to the ring of the last 300 lines (kept in the preferences too) and to the log file.
class DiagLog {
  public:
    static constexpr int kRingSize = 300;
    // What one line may carry (UTF-16 units), past which its masked text is cut with a mark: a
    // line naming a long outside text would otherwise fill the file and the ring.
    static constexpr qsizetype kMaxLineChars = 4000;

    // Masked and logged at once, or, while the mask's rules still compile on their worker, held
    // with its time and logged in order once they are ready (or at drain()).
    static void add(const QString& text);
    // Logs the lines still held, waiting for the mask's rules if need be.
    static void drain();
    // The ring for the diagnostics report, merged once per run with the ring saved by the last
    // run while nothing has been logged yet; "(暂无)" when empty.
    static QString load();
    // "MM-DD HH:MM:SS" of the local time now.
    static QString ts();

    static void resetForTest();
};

// "app.log" under the per-user data folder, with one older generation ("app.log.1"), rotated
// above 1 MiB. Lines are batched: written 800 ms after the first pending one, or at once when 60
// are pending.
class DiagLogFile {
  public:
    static constexpr qint64 kRotateBytes = 1024 * 1024;
    static constexpr int kFlushDelayMs = 800;
    static constexpr int kFlushLines = 60;
    static constexpr int kKeepOnFailure = 200;
    // Present in the environment of test runs: no log file then.
    static constexpr const char* kTestRunMarker = "HALVENOR_TEST";

    static bool enabled();
    static void write(const QString& text);
    static void write(const QString& text, const QDateTime& at);
    // Writes every pending line, those still held by DiagLog first.
    static void flush();
    // Writes the pending lines already masked.
    static void writePending();
    static void header(const QString& version);
    // Nothing when no file could be opened.
    static std::optional<QString> path();

    static void resetForTest();
};
