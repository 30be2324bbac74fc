#pragma once

#include <QFile>

#include "app/prefs/pref_store.h"
#include "support/temp_dir.h"

// Gives the app a fresh preference file of its own for one test.
class ScopedPrefs {
  public:
    ScopedPrefs() { reopen(); }
    ~ScopedPrefs() { PrefStore::replaceInstance(nullptr); }

    // Writes what is pending and reads the file again, as the next run would.
    void reopen() {
        PrefStore::replaceInstance(nullptr);
        PrefStore::replaceInstance(std::make_unique<PrefStore>(file()));
    }
    QString folder() const { return QString::fromStdU16String(m_dir.u16()); }
    QString file() const {
        return QString::fromStdU16String((m_dir.path() / "preferences.json").u16string());
    }
    QByteArray fileBytes() const {
        PrefStore::instance().flush();
        QFile f(file());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

  private:
    TempDir m_dir;
};

// Gives the app a store in a file the test chose (on a full disk, say) for the test's length.
// Declared after what holds the file, so the store goes first.
class PrefsAt {
  public:
    explicit PrefsAt(QString file) : m_file(std::move(file)) { reopen(); }
    ~PrefsAt() { PrefStore::replaceInstance(nullptr); }
    PrefsAt(const PrefsAt&) = delete;
    PrefsAt& operator=(const PrefsAt&) = delete;

    // Reads the file again, as the next run would.
    void reopen() {
        PrefStore::replaceInstance(nullptr);
        PrefStore::replaceInstance(std::make_unique<PrefStore>(m_file));
    }

  private:
    QString m_file;
};
