#include "app/prefs/pref_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <memory>

#include "app/async/clock.h"
#include "app/prefs/app_paths.h"

namespace {

// Lines kept before a log is set; a run that never sets one (fuzzing) must not grow without end.
constexpr qsizetype kMaxWaitingProblems = 100;

std::unique_ptr<PrefStore>& storeSlot() {
    static std::unique_ptr<PrefStore> store;
    return store;
}

struct ProblemLog {
    std::function<void(const QString&)> log;
    std::function<void(const QString&)> notice;
    QStringList waiting;
    // Stores being loaded: the log writes into the store, so their lines wait until it stands.
    int loading = 0;
    bool delivering = false;
};

// Never destroyed: a store may be written while statics go.
ProblemLog& problems() {
    static auto* state = new ProblemLog;
    return *state;
}

void deliverProblems() {
    ProblemLog& p = problems();
    if (!p.log || p.loading > 0 || p.delivering) return;
    p.delivering = true;
    while (!p.waiting.isEmpty()) p.log(p.waiting.takeFirst());
    p.delivering = false;
}

// Moves the file to "<file>.bad-<UTC time>", with "-2", "-3"... when that name is taken; an
// existing file is never replaced. "" when it could not be moved.
QString moveAside(const QString& path) {
    const QString base = path + QStringLiteral(".bad-") +
                         appClock().now().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    for (int n = 1; n <= 1000; ++n) {
        const QString name = n == 1 ? base : base + QLatin1Char('-') + QString::number(n);
        if (QFile::rename(path, name)) return name;
        if (!QFile::exists(name)) break;
    }
    return {};
}

// Oldest first: by time, then by the number two set-asides within one second carry.
std::pair<QString, int> setAsideOrder(const QString& suffix) {
    const qsizetype dash = suffix.indexOf(QLatin1Char('-'));
    if (dash < 0) return {suffix, 1};
    return {suffix.left(dash), suffix.mid(dash + 1).toInt()};
}

// Keeps the first copy and the newest; each copy removed is named in the log.
void pruneSetAside(const QString& path) {
    const QFileInfo info(path);
    const QString prefix = info.fileName() + QStringLiteral(".bad-");
    QDir folder = info.absoluteDir();
    QStringList names =
        folder.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System);
    if (names.size() <= PrefStore::kKeepSetAside) return;
    std::sort(names.begin(), names.end(), [&](const QString& a, const QString& b) {
        return setAsideOrder(a.mid(prefix.size())) < setAsideOrder(b.mid(prefix.size()));
    });
    for (qsizetype i = 1; i <= names.size() - PrefStore::kKeepSetAside; ++i) {
        const bool removed = folder.remove(names[i]);
        PrefStore::reportProblem((removed
                                      ? QStringLiteral("偏好设置: 另存的损坏文件太多,删掉了 %1")
                                      : QStringLiteral("偏好设置: 另存的损坏文件太多,%1 没能删掉"))
                                     .arg(names[i]));
    }
}

// "<file>.XXXXXX" as QSaveFile's temporary file is named: six letters or digits.
bool isTemporaryName(const QString& name, const QString& prefix) {
    if (name.size() != prefix.size() + 6 || !name.startsWith(prefix)) return false;
    return std::all_of(name.begin() + prefix.size(), name.end(),
                       [](QChar c) { return c.unicode() < 0x80 && c.isLetterOrNumber(); });
}

// A write killed between Qt's link of its temporary file and the move leaves that file beside
// the store: megabytes each (the diagnostic ring), and the account in it. Only this process
// writes the file (the runner holds the single-instance claim before it loads the app), so one
// found before the first write is a dead run's.
void removeLeftovers(const QString& path) {
    if (path.isEmpty()) return;
    const QFileInfo info(path);
    const QString prefix = info.fileName() + QLatin1Char('.');
    QDir folder = info.absoluteDir();
    // The checked writer's own temporary file, and Qt's of the versions that wrote with QSaveFile.
    const QStringList names =
        folder.entryList({prefix + QStringLiteral("??????"), prefix + QStringLiteral("tmp")},
                         QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QString& name : names) {
        if (name != prefix + QStringLiteral("tmp") && !isTemporaryName(name, prefix)) continue;
        PrefStore::reportProblem(
            (folder.remove(name) ? QStringLiteral("偏好设置: 删掉了上次没写完的临时文件 %1")
                                 : QStringLiteral("偏好设置: 上次没写完的临时文件 %1 没能删掉"))
                .arg(name));
    }
}

}  // namespace

PrefStore::PrefStore(QString filePath, QObject* parent)
    : QObject(parent), m_path(std::move(filePath)) {
    ++problems().loading;
    removeLeftovers(m_path);
    load();
    --problems().loading;
}

void PrefStore::load() {
    QFile file(m_path);
    if (!file.exists()) return;
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        // Perhaps only for now (permissions, a disk); what it holds is the user's all the same.
        m_keepFile = true;
        m_keepReason = file.errorString();
        reportProblem(QStringLiteral("偏好设置: 文件读不了(%1),本次设置只留在内存里,不写回这个文件")
                          .arg(m_keepReason));
        return;
    }
    file.close();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        setAside(QStringLiteral("第 %1 字节: %2").arg(error.offset).arg(error.errorString()));
    } else if (!doc.isObject()) {
        setAside(QStringLiteral("不是 JSON 对象"));
    } else {
        const QJsonObject values = doc.object();
        for (auto it = values.begin(); it != values.end(); ++it) m_values.insert(it.key(), *it);
    }
}

// Kept for whoever wants to look, as it was: the next write would replace it.
void PrefStore::setAside(const QString& reason) {
    const QString name = moveAside(m_path);
    if (name.isEmpty()) {
        m_keepFile = true;
        m_keepReason = reason;
        reportProblem(QStringLiteral("偏好设置: 文件损坏(%1),也没能另存一份,本次设置只留在内存"
                                     "里,不写回这个文件")
                          .arg(reason));
        return;
    }
    reportProblem(QStringLiteral("偏好设置: 文件损坏(%1),原文件已另存为 %2,本次从默认设置开始")
                      .arg(reason, QFileInfo(name).fileName()));
    pruneSetAside(m_path);
}

PrefStore::~PrefStore() {
    // The log keeps its ring in a store: a failure's line waits for the next one to stand.
    ++problems().loading;
    write();
    --problems().loading;
}

PrefStore& PrefStore::instance() {
    auto& store = storeSlot();
    if (!store) {
        store = std::make_unique<PrefStore>(app_paths::appDataDir() +
                                            QStringLiteral("/preferences.json"));
        deliverProblems();
    }
    return *store;
}

void PrefStore::replaceInstance(std::unique_ptr<PrefStore> store) {
    storeSlot() = std::move(store);
    // Without a store the log would make the default one to keep its ring in.
    if (storeSlot()) deliverProblems();
}

void PrefStore::setProblemLog(std::function<void(const QString&)> log) {
    problems().log = std::move(log);
    deliverProblems();
}

void PrefStore::setWriteFailureNotice(std::function<void(const QString&)> notice) {
    problems().notice = std::move(notice);
}

void PrefStore::reportProblem(const QString& line) {
    ProblemLog& p = problems();
    p.waiting.append(line);
    if (p.waiting.size() > kMaxWaitingProblems) p.waiting.removeFirst();
    deliverProblems();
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
    changed(kLaterSaveDelayMs);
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

void PrefStore::changed(int64_t delayMs) {
    m_dirty = true;
    // A running timer is never put off, only brought forward: a steady stream of log lines
    // still writes once per window, and a setting waits no longer than its own window.
    const Clock& clock = appClock();
    const int64_t due = clock.monotonicMs() + delayMs;
    // A timer on a clock no longer in force (a test's) would never fire.
    if (m_saveTimer.isActive() && m_saveClock == &clock && m_saveDue <= due) return;
    m_saveDue = due;
    m_saveClock = &clock;
    m_saveTimer.start(delayMs, [this] { flush(); });
}

bool PrefStore::commit(const QList<Change>& changes) {
    struct Before {
        std::optional<QJsonValue> value;
        std::function<QString()> later;
    };
    QList<Before> before;
    before.reserve(changes.size());
    for (const auto& [key, value] : changes) {
        const auto held = m_values.constFind(key);
        before.append({held != m_values.cend() ? std::optional<QJsonValue>(*held) : std::nullopt,
                       m_later.value(key)});
        m_later.remove(key);
        if (value) {
            m_values.insert(key, *value);
        } else {
            m_values.remove(key);
        }
    }
    m_dirty = true;
    if (m_path.isEmpty() || write()) return true;
    // Backwards, so a key named twice ends as it began.
    for (qsizetype i = changes.size() - 1; i >= 0; --i) {
        const QString& key = changes[i].first;
        if (before[i].later) {
            m_values.remove(key);
            m_later.insert(key, before[i].later);
        } else if (before[i].value) {
            m_values.insert(key, *before[i].value);
        } else {
            m_values.remove(key);
        }
    }
    return false;
}

bool PrefStore::flush() {
    if (write()) return true;
    if (!m_noticeGiven && !m_path.isEmpty()) {
        m_noticeGiven = true;
        if (problems().notice) problems().notice(m_lastError);
    }
    return false;
}

bool PrefStore::flushAtQuit() {
    if (write() || m_path.isEmpty()) return !m_dirty;
    reportProblem(
        QStringLiteral("偏好设置: 退出前最后一次写入也失败(%1),这次运行里没写进文件的改动丢了")
            .arg(m_lastError));
    return false;
}

bool PrefStore::write() {
    m_saveTimer.stop();
    if (!m_dirty || m_path.isEmpty()) return !m_dirty;
    if (m_keepFile) {
        m_lastError = m_keepReason;
        return false;
    }
    app_paths::makePrivateFolder(QFileInfo(m_path).absolutePath());
    for (auto it = m_later.cbegin(); it != m_later.cend(); ++it)
        m_values.insert(it.key(), it.value()());
    m_later.clear();
    QJsonObject values;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) values.insert(it.key(), *it);
    QString error;
    if (!app_paths::writeWholeFile(m_path, QJsonDocument(values).toJson(QJsonDocument::Compact),
                                   &error)) {
        m_lastError = error;
        // Once per run of failures: the line itself is a change, and the retries would repeat it.
        if (!m_failing) {
            m_failing = true;
            reportProblem(QStringLiteral("偏好设置: 写不进文件(%1),改动先留在内存里,过一会儿、"
                                         "下次改动和退出时再试")
                              .arg(error));
        }
        const Clock& clock = appClock();
        m_saveDue = clock.monotonicMs() + kRetryDelayMs;
        m_saveClock = &clock;
        m_saveTimer.start(kRetryDelayMs, [this] { flush(); });
        return false;
    }
    m_failing = false;
    m_noticeGiven = false;
    m_lastError.clear();
    m_dirty = false;
    ++m_writes;
    return true;
}
