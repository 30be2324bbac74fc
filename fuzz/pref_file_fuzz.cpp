// The preferences file and what Store reads from it: the stored lines, the session and the
// running snapshot, sealed or as an earlier version left them. A damaged file is set aside and
// reads as nothing stored; a sound one reads as written, whatever its keys hold. Each reading gives
// "nothing" or what is sound, what it gives is saved and read back unchanged, and the next save
// keeps every other key as it was. The
// whole reading and saving takes time linear in the file.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>

#include <memory>

#include "app/kernel/custom_rules.h"
#include "app/prefs/pref_store.h"
#include "app/prefs/store.h"
#include "fuzz_support.h"

namespace {

// The file lies in a folder of the run's own, and sealing uses a key made there.
const QString& prefsPath() {
    static int argc = 1;
    static char name[] = "fuzz_pref_file";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static QTemporaryDir folder;
    static const QString path = [] {
        qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toUtf8());
        return folder.filePath(QStringLiteral("preferences.json"));
    }();
    return path;
}

std::optional<QJsonObject> objectIn(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The damaged files set aside beside the store's, as paths.
QStringList setAside(const QString& path) {
    const QFileInfo info(path);
    QStringList paths;
    for (const QString& name : info.absoluteDir().entryList(
             {info.fileName() + QStringLiteral(".bad-*")}, QDir::Files | QDir::Hidden))
        paths << info.absoluteDir().filePath(name);
    return paths;
}

// A store of nowhere, so the one before is saved and dropped and nothing else is written.
void park() {
    PrefStore::replaceInstance(std::make_unique<PrefStore>(QString()));
}

void loadAsWritten(const QString& path, const QByteArray& bytes,
                   const std::optional<QJsonObject>& written) {
    PrefStore store(path);
    if (!written) {
        const QStringList kept = setAside(path);
        fuzz::require(!QFile::exists(path) && kept.size() == 1 && fileBytes(kept[0]) == bytes,
                      "a damaged file is set aside as it was");
        return;
    }
    for (auto it = written->begin(); it != written->end(); ++it) {
        const QString key = it.key();
        if (it->isString()) fuzz::require(store.getString(key) == it->toString(), "texts read");
        if (it->isBool()) fuzz::require(store.getBool(key) == it->toBool(), "switches read");
        if (!it->isString()) fuzz::require(!store.getString(key), "no text of another type");
    }
}

// What Store reads from the file as it stands.
void readEverything() {
    Store::getToken();
    Store::getEmail();
    Store::getSub();
    Store::getSelected();
    Store::getNodesUpdatedAt();
    Store::getSessionAt();
    CustomRules::getStored();
    Store::getCustomRulesOn();
    Store::getAutoFastest();
    Store::getAutoReconnect();
    Store::getSubRefreshDay();
    Store::getIgnoredVersion();
    Store::getLocale();
    const int jitter = Store::getSubRefreshJitter();
    fuzz::require(jitter >= 0 && jitter <= 59, "the refresh jitter is a minute of the hour");
    fuzz::require(Store::getSubRefreshJitter() == jitter, "the jitter stays once drawn");
    // Left in plain by an earlier version: sealed by the next save, and read back the same.
    if (const QList<ProxyNode> nodes = Store::getNodes(); !nodes.isEmpty()) {
        Store::saveNodes(nodes);
        fuzz::require(Store::getNodes() == nodes, "stored lines read back as saved");
    }
    if (const auto session = Store::getSession()) {
        Store::saveSession(*session);
        fuzz::require(Store::getSession() == session, "a session reads back as saved");
    }
    if (const auto snapshot = Store::getRunningSnapshot()) {
        Store::saveRunningSnapshot(*snapshot);
        fuzz::require(Store::getRunningSnapshot() == snapshot, "a snapshot reads back as saved");
    }
}

// Sealed values as a newer version writes them: each reads as nothing or as itself.
void sealedValues(const QString& nodesText, const QString& objectText) {
    Store::setSecure(QStringLiteral("nodes"), nodesText);
    const QList<ProxyNode> nodes = Store::getNodes();
    if (!nodes.isEmpty()) {
        Store::saveNodes(nodes);
        fuzz::require(Store::getNodes() == nodes, "stored lines read back as saved");
    }
    Store::setSecure(QStringLiteral("airport_session"), objectText);
    if (const auto session = Store::getSession()) {
        Store::saveSession(*session);
        fuzz::require(Store::getSession() == session, "a session reads back as saved");
    }
    Store::setSecure(QStringLiteral("running_snapshot"), objectText);
    if (const auto snapshot = Store::getRunningSnapshot()) {
        Store::saveRunningSnapshot(*snapshot);
        fuzz::require(Store::getRunningSnapshot() == snapshot, "a snapshot reads back as saved");
    }
}

void readOne(const uint8_t* data, size_t size) {
    const QString& path = prefsPath();
    fuzz::Input input(data, size);
    const uint8_t flags = input.byte();
    const std::string_view fileText = input.part();
    const QString nodesText = QString::fromUtf8(input.part());
    const QString objectText =
        QString::fromUtf8(input.rest().data(), qsizetype(input.rest().size()));
    const QByteArray bytes(fileText.data(), qsizetype(fileText.size()));

    park();
    for (const QString& kept : setAside(path)) QFile::remove(kept);
    {
        QFile file(path);
        fuzz::require(file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                          file.write(bytes) == bytes.size(),
                      "the fuzz file is written");
    }
    const std::optional<QJsonObject> written = objectIn(bytes);
    loadAsWritten(path, bytes, written);
    if (!written) return;

    PrefStore::replaceInstance(std::make_unique<PrefStore>(path));
    readEverything();
    if (flags & 1) sealedValues(nodesText, objectText);
    fuzz::require(PrefStore::instance().flush(), "the store saves");

    // The keys no reading above wrote are in the saved file as they were.
    static const QSet<QString> kWritten = {"nodes",
                                           "pref_nodes_updated_at",
                                           "airport_session",
                                           "airport_session_at",
                                           "running_snapshot",
                                           "pref_sub_refresh_jitter"};
    const std::optional<QJsonObject> saved = objectIn(fileBytes(path));
    fuzz::require(saved.has_value(), "the saved file reads as an object");
    for (auto it = written->begin(); it != written->end(); ++it) {
        if (kWritten.contains(it.key())) continue;
        fuzz::require(saved->value(it.key()) == *it, "the next save keeps every other key");
    }
    park();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    prefsPath();
    // Under 1 ms per KiB.
    fuzz::requireLinear(
        size, 5, [&] { readOne(data, size); }, "the time stays linear in the input");
    return 0;
}
