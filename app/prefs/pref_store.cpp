#include "app/prefs/pref_store.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <memory>

#include "app/prefs/app_paths.h"

namespace {

// Changes within this window share one write of the file.
constexpr int kSaveDelayMs = 200;

std::unique_ptr<PrefStore>& slot() {
    static std::unique_ptr<PrefStore> store;
    return store;
}

}  // namespace

PrefStore::PrefStore(QString filePath, QObject* parent)
    : QObject(parent), m_path(std::move(filePath)) {
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(kSaveDelayMs);
    connect(&m_saveTimer, &QTimer::timeout, this, [this] { flush(); });

    QFile file(m_path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) return;
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    file.close();
    if (error.error == QJsonParseError::NoError && doc.isObject()) {
        const QJsonObject values = doc.object();
        for (auto it = values.begin(); it != values.end(); ++it) m_values.insert(it.key(), *it);
    } else {
        // Keep what was there for whoever wants to look; it would be overwritten otherwise.
        QFile::remove(m_path + QStringLiteral(".bad"));
        QFile::rename(m_path, m_path + QStringLiteral(".bad"));
    }
}

PrefStore::~PrefStore() {
    flush();
}

PrefStore& PrefStore::instance() {
    auto& store = slot();
    if (!store) {
        store = std::make_unique<PrefStore>(app_paths::appDataDir() +
                                            QStringLiteral("/preferences.json"));
    }
    return *store;
}

void PrefStore::replaceInstance(std::unique_ptr<PrefStore> store) {
    slot() = std::move(store);
}

std::optional<QString> PrefStore::getString(const QString& key) const {
    makeLater(key);
    QJsonValue v = m_values.value(key);
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

std::optional<qint64> PrefStore::getInt(const QString& key) const {
    QJsonValue v = m_values.value(key);
    if (!v.isDouble()) return std::nullopt;
    return v.toInteger();
}

std::optional<bool> PrefStore::getBool(const QString& key) const {
    QJsonValue v = m_values.value(key);
    if (!v.isBool()) return std::nullopt;
    return v.toBool();
}

void PrefStore::setString(const QString& key, const QString& value) {
    m_later.remove(key);
    m_values.insert(key, value);
    changed();
}

void PrefStore::setInt(const QString& key, qint64 value) {
    m_later.remove(key);
    m_values.insert(key, value);
    changed();
}

void PrefStore::setBool(const QString& key, bool value) {
    m_later.remove(key);
    m_values.insert(key, value);
    changed();
}

void PrefStore::setStringLater(const QString& key, std::function<QString()> make) {
    m_values.remove(key);
    m_later.insert(key, std::move(make));
    changed();
}

void PrefStore::makeLater(const QString& key) const {
    auto it = m_later.find(key);
    if (it == m_later.end()) return;
    m_values.insert(key, it.value()());
    m_later.erase(it);
}

void PrefStore::remove(const QString& key) {
    if (!contains(key)) return;
    m_values.remove(key);
    m_later.remove(key);
    changed();
}

void PrefStore::changed() {
    m_dirty = true;
    if (!m_saveTimer.isActive()) m_saveTimer.start();
}

bool PrefStore::flush() {
    m_saveTimer.stop();
    if (!m_dirty || m_path.isEmpty()) return !m_dirty;
    app_paths::makePrivateFolder(QFileInfo(m_path).absolutePath());
    for (auto it = m_later.cbegin(); it != m_later.cend(); ++it)
        m_values.insert(it.key(), it.value()());
    m_later.clear();
    QJsonObject values;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) values.insert(it.key(), *it);
    QSaveFile file(m_path);
    // Set on the temporary file, so the file the move puts in place is private from its first
    // moment; an earlier version's open mode is not carried over.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(app_paths::kPrivateFile) ||
        file.write(QJsonDocument(values).toJson(QJsonDocument::Compact)) < 0 || !file.flush() ||
        !file.commit()) {
        return false;
    }
    m_dirty = false;
    return true;
}
