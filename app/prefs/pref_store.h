#pragma once

#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

#include "app/async/clock.h"

// The per-user key-value store under the app's preferences: texts, integers and booleans under
// text keys. Values live in memory; the file is rewritten atomically (temporary file, flushed,
// moved over the old one) shortly after a change, a few seconds after a deferred text changed,
// and at once by flush() and on destruction. Timed on the app clock.
class PrefStore : public QObject {
    Q_OBJECT
  public:
    // How many damaged files are kept beside the store's file: the first, which held the user's
    // own settings (later ones were rebuilt from defaults), and the newest.
    static constexpr int kKeepSetAside = 5;
    // Changes within this window share one write of the file.
    static constexpr int64_t kSaveDelayMs = 200;
    // A deferred text (the diagnostic ring) changes with every log line and is megabytes long:
    // its changes share one write within this longer window.
    static constexpr int64_t kLaterSaveDelayMs = 5000;
    // After a failed write the store tries again this often, not only at the next change: the
    // room may come back while nothing changes.
    static constexpr int64_t kRetryDelayMs = 30000;

    // Loads the file when it exists. A damaged file is moved beside as "<file>.bad-<UTC time>" and
    // not read; a file that exists but cannot be read is left as it is and never written: the
    // store then lives in memory for the run. Temporary files of a write that was killed
    // ("<file>.tmp", and "<file>.XXXXXX" of older versions) are removed first.
    explicit PrefStore(QString filePath, QObject* parent = nullptr);
    ~PrefStore() override;

    // The store the app uses: "preferences.json" in the app's data folder.
    static PrefStore& instance();
    // Replaces the app's store (tests); null goes back to the default file.
    static void replaceInstance(std::unique_ptr<PrefStore> store);

    // Nothing when the key is absent or holds another type.
    std::optional<QString> getString(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    bool contains(const QString& key) const {
        return m_values.contains(key) || m_later.contains(key);
    }

    void setString(const QString& key, const QString& value);
    // A text made only when it is read or the file is written: for a key that changes far more
    // often than the file is written (the diagnostic ring). Its change alone writes the file only
    // after kLaterSaveDelayMs. `make` must stay callable for the store's whole life.
    void setStringLater(const QString& key, std::function<QString()> make);
    void setInt(const QString& key, qint64 value);
    void setBool(const QString& key, bool value);
    void remove(const QString& key);

    // A key and its new value; none removes the key.
    using Change = std::pair<QString, std::optional<QJsonValue>>;
    // Makes the changes and writes the file at once. When the file cannot be written every key
    // goes back to what it held and false is answered, so what a caller reports rests on the
    // disk. A store without a file takes them in memory.
    bool commit(const QList<Change>& changes);

    // Writes pending changes now; false when the file could not be written: they stay pending,
    // are tried again after kRetryDelayMs, and the first failure after a good write is reported
    // with its reason.
    bool flush();
    // The last write of the run: a failure is reported whatever was said before, since what is
    // still pending is lost.
    bool flushAtQuit();
    // Why the last write failed; empty after a good one.
    const QString& lastError() const { return m_lastError; }
    const QString& filePath() const { return m_path; }
    // How many times this store wrote its file.
    int writes() const { return m_writes; }

    // Lines for the diagnostic log, which lies above the store (and keeps its ring in it): they
    // wait until a log is set, then go to it in order. Null stops them going anywhere (tests).
    static void setProblemLog(std::function<void(const QString&)> log);
    static void reportProblem(const QString& line);
    // Told once per run of failed writes that settings cannot be saved now, with the reason; a
    // commit's failure is left to its caller, which tells the user itself. Null: nobody.
    static void setWriteFailureNotice(std::function<void(const QString& reason)> notice);

  private:
    bool write();
    void load();
    void setAside(const QString& reason);
    void changed(int64_t delayMs = kSaveDelayMs);
    void makeLater(const QString& key) const;

    QString m_path;
    // Not a QJsonObject: replacing a value in one keeps the old text's bytes, so a key written
    // often (the diagnostic ring) grew the store without end.
    mutable QHash<QString, QJsonValue> m_values;
    mutable QHash<QString, std::function<QString()>> m_later;
    OneShotTimer m_saveTimer;
    // When the running save timer fires, on the monotonic clock of m_saveClock.
    int64_t m_saveDue = 0;
    const Clock* m_saveClock = nullptr;
    bool m_dirty = false;
    int m_writes = 0;
    // A failed write was reported; reset by a good one.
    bool m_failing = false;
    // The user was told that settings cannot be saved; reset by a good write.
    bool m_noticeGiven = false;
    QString m_lastError;
    // The file is there but could not be read or set aside: writing would lose it.
    bool m_keepFile = false;
    QString m_keepReason;
};
