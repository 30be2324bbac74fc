#include "app/diag/diag_log.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMetaObject>
#include <QObject>
#include <QRegularExpression>
#include <QSysInfo>

#include <vector>

#include "app/async/clock.h"
#include "app/diag/diag_scrub.h"
#include "app/prefs/app_paths.h"
#include "app/prefs/pref_store.h"
#include "platform/env.h"
#include "platform/system_info.h"

namespace {

const QString kRingKey = QStringLiteral("app_diag_log");

struct RingState {
    QStringList lines;
    bool loadedSaved = false;
};

// Never destroyed: the preferences store joins it when it writes, which can be while statics go.
RingState& ring() {
    static auto* state = new RingState;
    return *state;
}

QString joinedRing() {
    return ring().lines.join(QLatin1Char('\n'));
}

struct FileState {
    bool opened = false;
    std::optional<QString> path;
    qint64 size = 0;
    QStringList pending;
    OneShotTimer flushTimer;
};

FileState& logFile() {
    static FileState state;
    return state;
}

QString fileStamp(const QDateTime& local) {
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

void rotate() {
    FileState& f = logFile();
    const QString& path = *f.path;
    const QString older = path + QStringLiteral(".1");
    QFile::remove(older);
    if (!QFile::rename(path, older)) {
        QFile file(path);
        file.resize(0);  // a failure here leaves the file growing until a later rotation
    }
    f.size = 0;
}

// Decides once per run whether there is a log file and where.
void openOnce() {
    FileState& f = logFile();
    if (f.opened) return;
    f.opened = true;
    if (!DiagLogFile::enabled()) return;
    std::optional<QString> base = app_paths::envVar(platform::env::kLocalAppDataVar);
    // A relative value counts as unset, as for the app's other files.
    if (base && !base->isEmpty() &&
        platform::env::GetFolder(platform::env::kLocalAppDataVar).empty()) {
        base.reset();
    }
    if (!base) {
        base = app_paths::envVar(platform::env::kUserProfileVar);
        if (base && !base->isEmpty()) {
            *base +=
                QString::fromStdU16String(std::u16string(platform::env::kLocalAppDataInProfile));
        }
    }
    if (!base || base->isEmpty()) return;
    const QString app = QDir::fromNativeSeparators(*base) + QStringLiteral("/Halvenor");
    const QString folder = app + QStringLiteral("/logs");
    if (!app_paths::makePrivateFolder(app) || !app_paths::makePrivateFolder(folder)) return;
    QString path = folder + QStringLiteral("/app.log");
    QFileInfo info(path);
    if (info.exists() && !info.isFile()) return;
    // A file an earlier version left readable by others.
    if (info.exists()) QFile::setPermissions(path, app_paths::kPrivateFile);
    f.path = path;
    f.size = info.exists() ? info.size() : 0;
    if (f.size > DiagLogFile::kRotateBytes) rotate();
}

qint64 fileLength(const QString& path) {
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

// A failed append may have written part of its bytes (a disk that fills up during the write): the
// file is cut back to its length before it. False when part of the append stays.
bool undoAppend(const QString& path, qint64 before) {
    const qint64 after = fileLength(path);
    return after <= before || QFile::resize(path, before);
}

// Cut after masking, never before: a cut could leave part of a secret in a shape the mask no
// longer knows.
QString bounded(const QString& masked) {
    if (masked.size() <= DiagLog::kMaxLineChars) return masked;
    qsizetype keep = DiagLog::kMaxLineChars;
    if (masked.at(keep - 1).isHighSurrogate()) --keep;
    qsizetype cut = masked.size() - keep;
    // The masking cut the line already: the mark counts what both cuts took.
    static const QRegularExpression earlier(
        QStringLiteral("…\\(本行过长, 已截去 (\\d{1,12}) 字\\)$"));
    const QRegularExpressionMatch m = earlier.match(masked);
    if (m.hasMatch() && m.capturedStart() >= keep)
        cut += m.captured(1).toLongLong() - m.capturedLength();
    return masked.left(keep) + QStringLiteral("…(本行过长, 已截去 %1 字)").arg(cut);
}

// Lines logged while the mask's rules still compile, with their times, in order: masked and
// logged once the rules are ready, so that the first screen never waits for the compiler.
struct HeldLine {
    QString text;
    QDateTime at;
};

std::vector<HeldLine>& heldLines() {
    static auto* lines = new std::vector<HeldLine>;
    return *lines;
}

void logMasked(const QString& text, const QDateTime& at) {
    const QString masked = bounded(diag_scrub::scrubDiagnostics(text));
    qDebug().noquote() << QStringLiteral("ZUMODIAG ") + masked;
    if (DiagLogFile::enabled()) DiagLogFile::write(masked, at);
    RingState& r = ring();
    r.lines.append(QStringLiteral("[") + at.toString(QStringLiteral("MM-dd HH:mm:ss")) +
                   QStringLiteral("] ") + masked);
    while (r.lines.size() > DiagLog::kRingSize) r.lines.removeFirst();
    // Joined when the store writes: a busy stretch logs many lines per write, and the ring can be
    // megabytes long.
    PrefStore::instance().setStringLater(kRingKey, joinedRing);
}

// Lives for the whole run on the UI thread: the compiler's thread posts the drain to it.
QObject* drainPoster() {
    static QObject* poster = new QObject;
    return poster;
}

}  // namespace

void DiagLog::add(const QString& text) {
    const QDateTime at = appClock().now();
    std::vector<HeldLine>& held = heldLines();
    if (!diag_scrub::ready()) {
        // The first line held asks for the drain; a worker that ended meanwhile asks nothing.
        QObject* poster = drainPoster();
        if (!held.empty() || diag_scrub::whenReady([poster] {
                QMetaObject::invokeMethod(
                    poster, [] { DiagLog::drain(); }, Qt::QueuedConnection);
            })) {
            held.push_back({text, at});
            return;
        }
    }
    drain();
    logMasked(text, at);
}

void DiagLog::drain() {
    if (heldLines().empty()) return;
    std::vector<HeldLine> held = std::move(heldLines());
    heldLines().clear();
    for (const HeldLine& line : held) logMasked(line.text, line.at);
}

QString DiagLog::load() {
    drain();
    RingState& r = ring();
    if (!r.loadedSaved) {
        r.loadedSaved = true;
        QString saved = PrefStore::instance().getString(kRingKey).value_or(QString());
        if (!saved.isEmpty() && r.lines.isEmpty()) r.lines = saved.split(QLatin1Char('\n'));
    }
    return r.lines.isEmpty() ? QStringLiteral("(暂无)") : r.lines.join(QLatin1Char('\n'));
}

QString DiagLog::ts() {
    return appClock().now().toString(QStringLiteral("MM-dd HH:mm:ss"));
}

void DiagLog::resetForTest() {
    heldLines().clear();
    ring() = RingState{};
}

bool DiagLogFile::enabled() {
    return !qEnvironmentVariableIsSet(kTestRunMarker);
}

void DiagLogFile::write(const QString& text) {
    write(text, appClock().now());
}

void DiagLogFile::write(const QString& text, const QDateTime& at) {
    openOnce();
    FileState& f = logFile();
    if (!f.path) return;
    f.pending.append(fileStamp(at) + QLatin1Char(' ') + text);
    if (f.pending.size() >= kFlushLines) {
        writePending();
    } else if (!f.flushTimer.isActive()) {
        // Only what is masked already: lines still held wait for their rules, not this timer.
        f.flushTimer.start(kFlushDelayMs, [] { DiagLogFile::writePending(); });
    }
}

void DiagLogFile::flush() {
    DiagLog::drain();
    writePending();
}

void DiagLogFile::writePending() {
    FileState& f = logFile();
    f.flushTimer.stop();
    if (!f.path || f.pending.isEmpty()) return;
    QStringList batch = std::move(f.pending);
    f.pending.clear();
    QByteArray bytes = (batch.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
    const qint64 before = fileLength(*f.path);
    if (!app_paths::appendToFile(*f.path, bytes)) {
        // Keep a modest backlog for the next try; a large one is dropped whole. A batch whose
        // part stays in the file is dropped too: the next try would write that part again.
        if (undoAppend(*f.path, before) && f.pending.size() + batch.size() <= kKeepOnFailure)
            f.pending = batch + f.pending;
        return;
    }
    f.size += bytes.size();
    if (f.size > kRotateBytes) rotate();
}

void DiagLogFile::header(const QString& version) {
    openOnce();
    FileState& f = logFile();
    if (!f.path) return;
    write(QStringLiteral("════════ 启动 ") + appClock().now().toString(Qt::ISODateWithMs) +
          QStringLiteral(" ════════"));
    write(QStringLiteral("版本=") + version + QStringLiteral(" 系统=") +
          QString::fromLatin1(platform::system_info::kOperatingSystem) + QLatin1Char(' ') +
          QSysInfo::kernelVersion() + QStringLiteral(" 语言=") + QLocale::system().name());
    write(QStringLiteral("日志文件=") + QDir::toNativeSeparators(*f.path));
}

std::optional<QString> DiagLogFile::path() {
    const auto& p = logFile().path;
    if (!p) return std::nullopt;
    return QDir::toNativeSeparators(*p);
}

void DiagLogFile::resetForTest() {
    FileState& f = logFile();
    f.flushTimer.stop();
    f.opened = false;
    f.path.reset();
    f.size = 0;
    f.pending.clear();
}
