/*
 * Measures the latency of the lines by running the core as a child process, then logs a diagnosis
 * and can pick the fastest line. speedTest() joins callers into one round, speedTestOnce() builds
 * the configuration, and urlTestViaCoreProcess() writes it to a private file, starts the core and
 * waits on UrlTestRun::done. Process signals feed output lines into that run and into m_delays, as
 * long as m_delaysGeneration has not moved. The automatic pick uses the same round and checks its
 * conditions again after each wait, because the user may act meanwhile.
 */
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "app/diag/diag_log.h"
#include "app/kernel/kernel_config.h"
#include "app/l10n/loc.h"
#include "app/prefs/app_paths.h"
#include "app/prefs/store.h"
#include "app/services/core_output.h"
#include "app/services/vpn_controller.h"

namespace {

// Older lines are dropped first, so the explanation shows the end of the error output.
constexpr int kKeptErrorLines = 12;

constexpr char kUrlTestFile[] = "urltest.json";

// Shared by urlTestFolder(), which fills it on first need, and removeUrlTestFiles(), which only
// looks. QTemporaryDir deletes its folder when the static is destroyed at exit.
std::unique_ptr<QTemporaryDir>& ownTemporaryFolder() {
    static std::unique_ptr<QTemporaryDir> own;
    return own;
}

// The folder of "urltest.json", which holds every line's password: the per-user data folder,
// else a folder of our own in the temporary folder, created exclusively and private to us.
QString urlTestFolder() {
    const QString data = app_paths::appDataDir();
    // A data folder that cannot be made private gives an empty result and no fallback; the
    // temporary folder is used only when there is no data folder at all.
    if (!data.isEmpty()) return app_paths::makePrivateFolder(data) ? data : QString();
    std::unique_ptr<QTemporaryDir>& own = ownTemporaryFolder();
    if (!own || !own->isValid()) {
        own =
            std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/halvenor-XXXXXX"));
        if (!own->isValid()) return {};
        QFile::setPermissions(own->path(), app_paths::kPrivateFolder);
    }
    return own->path();
}

QString seconds(double s) {
    return QString::number(s, 'f', 1);
}

// The key the distribution and the groups use: up to the first "|", then up to the first ":".
QString distributionKey(const QString& reason) {
    // "OK_T2:DIAL_TIMEOUT|x" becomes "OK_T2:DIAL_TIMEOUT" and then "OK_T2", so all passes through
    // the second target are counted together.
    return VpnController::reasonKey(reason).section(QLatin1Char(':'), 0, 0);
}

// Expects a key already cut by distributionKey(). These codes stand for failures behind the node,
// and the summary lists them apart from nodes that could not be reached. "HTTP_502" matches
// through the pattern.
bool tunnelWorks(const QString& key) {
    static const QStringList kKeys = {
        QStringLiteral("TLS_HANDSHAKE_FAIL"), QStringLiteral("HTTP_NON_2XX"),
        QStringLiteral("READ_TIMEOUT_EOF"),   QStringLiteral("READ_TIMEOUT"),
        QStringLiteral("CONN_CLOSED"),        QStringLiteral("WRITE_ERR")};
    static const QRegularExpression kHttp(QStringLiteral("^HTTP_\\d+$"));
    return kKeys.contains(key) || kHttp.match(key).hasMatch();
}

// One output stream of the core, handed on line by line. The offset passes a line before the
// line is handed on, and what was handed on is dropped once per read: a read costs its own
// length, and a handler that reads again from a nested event loop goes on from the same place.
struct LineReader {
    QByteArray bytes;
    // Everything before this offset has been handed on already.
    qsizetype from = 0;

    template <typename Each>
    void feed(const QByteArray& more, const Each& each) {
        bytes += more;
        qsizetype at;
        // "a\nb" hands on "a", moves the offset to 2 and keeps "b" for the next read. Both members
        // are read anew on each pass, because a nested feed() may have cut the buffer and set the
        // offset to 0.
        while ((at = bytes.indexOf('\n', from)) >= 0) {
            const QByteArray line = bytes.sliced(from, at - from);
            from = at + 1;
            each(line);
        }
        bytes.remove(0, from);
        from = 0;
    }

    // Everything not handed on yet, with `more` after it: the stream has ended.
    QByteArray takeRest(const QByteArray& more) {
        // The offset never passes the end, so this is valid on an empty buffer too. A second call
        // returns only `more`, which lets two end signals share one handler.
        QByteArray rest = bytes.sliced(from) + more;
        bytes.clear();
        from = 0;
        return rest;
    }
};

// The configuration as "urltest.json" in the private folder; empty with `error` set when it
// cannot be written (a full disk, a folder that is not ours).
QString writeUrlTestFile(const QString& configuration, QString* error) {
    const QString folder = urlTestFolder();
    if (folder.isEmpty()) {
        *error = QStringLiteral("没有私有文件夹");
        return {};
    }
    const QString path = QDir(folder).filePath(QString::fromLatin1(kUrlTestFile));
    return app_paths::writeWholeFile(path, configuration.toUtf8(), error) ? path : QString();
}

// Lets a unique_ptr hold a QObject that is destroyed later by the event loop, not in the middle of
// whatever call dropped it.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

}  // namespace

// One run of the core in latency-test mode, fed by the process's signals.
struct VpnController::UrlTestRun {
    // By tag; a tag reported again keeps its latest reason.
    QHash<QString, QString> reasons;
    int resultLines = 0;  // a tag reported twice counts twice
    QStringList errorLines;
    LineReader out;
    LineReader err;
    // Set by the core's end line; empty when the stream ended without one.
    std::optional<int> total;
    // The core stopped at its own limit, as opposed to cutOff, where our timer ended the run.
    bool coreTimeout = false;
    bool cutOff = false;
    // The first unreadable result only; later ones are neither kept nor logged.
    std::optional<QString> parseError;
    SharedResult<bool> done;
    // The time the lines of the current read arrived: the clock is read once per read, not once
    // per line (reading local time looks up the time zone every call).
    std::optional<QDateTime> readAt;

    const QDateTime& arrived() {
        if (!readAt) readAt = appClock().now();
        return *readAt;
    }

    // Wakes the waiting test from the event loop, never from inside one of the process's own
    // signals: the waiter goes on to kill and drop the process.
    void finish(bool value) {
        std::weak_ptr<UrlTestRun> self = weak;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, value] {
                // The end line, the closed stream and the process's exit can each queue a finish.
                // The first one counts, and one that arrives after the run is gone finds the weak
                // pointer empty.
                if (auto run = self.lock(); run && !run->done.isSet()) run->done.set(value);
            },
            Qt::QueuedConnection);
    }
    // Must be set right after the run is created: while it is empty, finish() has no effect.
    std::weak_ptr<UrlTestRun> weak;
};

// Looks in both possible folders for the file and for the same name with ".tmp". A file that does
// not exist counts as gone; false means one is still there and could not be deleted.
bool VpnController::removeUrlTestFiles() {
    QStringList folders;
    if (const QString data = app_paths::appDataDir(); !data.isEmpty()) folders << data;
    if (const auto& own = ownTemporaryFolder(); own && own->isValid()) folders << own->path();
    bool gone = true;
    for (const QString& folder : folders) {
        const QString path = QDir(folder).filePath(QString::fromLatin1(kUrlTestFile));
        for (const QString& file : {path, path + QStringLiteral(".tmp")}) {
            if (QFile::exists(file) && !QFile::remove(file)) gone = false;
        }
    }
    return gone;
}

QString VpnController::coreDir() const {
    return m_options.coreDir.isEmpty() ? QCoreApplication::applicationDirPath() : m_options.coreDir;
}

// No value means a test may start.
std::optional<LocText> VpnController::speedTestBlockedReason() const {
    if (m_nodes.isEmpty()) return loc::L().vpnSpeedTestNoNodesHint();
    return std::nullopt;
}

// The round's bool is dropped here. Callers learn the outcome from m_delays and
// m_speedTestFailReason.
QCoro::Task<> VpnController::speedTest() {
    QPointer<VpnController> self(this);
    if (m_speedTest.running()) {
        DiagLog::add(QStringLiteral("测速: 已有一轮在跑,直接等它(不重开,免得把已测出的清空重来)"));
    }
    auto run = m_speedTest.run([self]() -> QCoro::Task<bool> {
        if (!self) co_return false;
        auto once = self->speedTestOnce();
        co_return co_await std::move(once);
    });
    co_await std::move(run);
}

QCoro::Task<bool> VpnController::speedTestOnce() {
    QPointer<VpnController> self(this);
    if (m_nodes.isEmpty()) {
        setMessage(loc::L().vpnNoNodesYet(), MsgKind::other);
        co_return false;
    }
    m_speedTestFailReason.reset();
    // Measured first, because the offset goes into both the configuration and the core's
    // arguments.
    auto clock = ensureClockMeasured();
    co_await std::move(clock);
    if (!self) co_return false;
    // Set after the last early return. The catch-all below makes sure the code that clears it is
    // reached after an exception too, or the test would appear to run forever.
    m_testing = true;
    emitChanged();
    try {
        KernelResult<QString> built = KernelConfig::buildMulti(
            m_nodes, m_selected, kernelClockOffsetMs(), m_ruleSetDir, m_mode);
        if (!built.ok()) {
            // One unsupported line fails the whole test: say so rather than show nothing.
            DiagLog::add(QStringLiteral("测速: 测速配置生成失败 ") + built.error);
            m_speedTestFailReason = loc::L().vpnConfigError(built.error);
            setMessage(loc::L().vpnSpeedTestFailedWhy(*m_speedTestFailReason), MsgKind::other);
        } else {
            auto run = urlTestViaCoreProcess(*built.value);
            co_await std::move(run);
        }
    } catch (...) {
    }
    if (!self) co_return false;
    m_testing = false;
    emitChanged();
    // True means the round ran to its end, not that it measured anything; a failed configuration
    // also gets here.
    co_return true;
}

QCoro::Task<> VpnController::urlTestViaCoreProcess(QString configuration) {
    QPointer<VpnController> self(this);
    // Noted before the core starts, so setDelays() can recognise results that belong to lines
    // replaced during the test.
    const int generation = m_delaysGeneration;
    m_speedTestFailReason.reset();
    QElapsedTimer stopwatch;
    stopwatch.start();

    const QString corePath = QDir(coreDir()).filePath(QStringLiteral(HALVENOR_CORE_FILE));
    if (!QFileInfo(corePath).isFile()) {
        DiagLog::add(QStringLiteral("测速: 找不到内核 ") + corePath);
        m_speedTestFailReason = loc::L().vpnKernelFileMissing(corePath);
        setMessage(loc::L().vpnSpeedTestFailedWhy(*m_speedTestFailReason), MsgKind::other);
        co_return;
    }

    // Not written, not started: the core on an empty file would measure nothing and wipe every
    // latency shown.
    QString writeError;
    const QString testFile = writeUrlTestFile(configuration, &writeError);
    if (testFile.isEmpty()) {
        DiagLog::add(QStringLiteral("测速(连接前): 测速配置写不进去 ") + writeError);
        m_speedTestFailReason = loc::L().winWriteConfigFailed();
        setMessage(loc::L().vpnSpeedTestFailedWhy(*m_speedTestFailReason), MsgKind::other);
        co_return;
    }

    // Shared with the signal handlers and the cap timer, which may outlive this coroutine's
    // interest in the run.
    auto run = std::make_shared<UrlTestRun>();
    run->weak = run;
    std::unique_ptr<QProcess, DeleteLater> process;
    OneShotTimer cap;
    std::optional<QString> failure;
    try {
        const QStringList args = urlTestArguments(testFile);
        process.reset(new QProcess);
        // The readers are connected before the start, so no output is missed.
        readUrlTestOutput(*process, run, generation);
        startUrlTestCore(*process, corePath, args, run);
        cap.start(kUrlTestCapMs, [run] {
            if (run->done.isSet()) return;
            // Marked before the wait is released, since the summary reads it to word its log
            // entry.
            run->cutOff = true;
            run->done.set(false);
        });
        auto wait = run->done.wait();
        // Returns on the end line, the end of the stream or the cap. A core that failed to start
        // makes it throw, and the catch below turns that into the failure text.
        co_await std::move(wait);
        // The controller is gone, so no member may be touched; the process and the file with the
        // passwords still have to be cleared away.
        if (!self) {
            process->kill();
            process->waitForFinished(1000);
            QFile::remove(testFile);
            co_return;
        }
        cap.stop();
        // No further line may change the run while it is being summed up, and the kill below must
        // not set off the handlers.
        QObject::disconnect(process.get(), nullptr, nullptr, nullptr);
        summariseUrlTest(*run, double(stopwatch.elapsed()) / 1000.0);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // Null when an exception came before the process was created. The kill and the wait of up to 1
    // s come before the removal, so the core no longer has the file open.
    if (process) {
        QObject::disconnect(process.get(), nullptr, nullptr, nullptr);
        process->kill();
        process->waitForFinished(1000);
    }
    QFile::remove(testFile);
    // Needed in addition to the check after the wait, which is skipped when the wait throws.
    if (!self) co_return;
    if (failure) {
        DiagLog::add(QStringLiteral("测速(连接前): 起内核失败 ") + *failure);
        m_speedTestFailReason = loc::L().vpnKernelStartFailed(*failure);
        setMessage(loc::L().vpnSpeedTestFailedWhy(*m_speedTestFailReason), MsgKind::other);
    }
    emitChanged();
}

// The core's arguments: the test file, the brand's targets and mode, the clock correction. The
// log says what the core is told.
QStringList VpnController::urlTestArguments(const QString& testFile) const {
    QStringList targets;
    // Blank entries are dropped and the rest trimmed: " a ", "" and "b" become "a,b". An empty
    // list or mode leaves its flag out, and the core uses its default.
    for (const QString& url : m_config.speedTestUrls) {
        if (!url.trimmed().isEmpty()) targets << url.trimmed();
    }
    const QString targetText = targets.join(QLatin1Char(','));
    const QString modeText = m_config.speedTestMode.trimmed();
    const int64_t offset = kernelClockOffsetMs();
    QStringList args = {QStringLiteral("-urltest"), QStringLiteral("-c"), testFile};
    if (!targetText.isEmpty()) args << QStringLiteral("-urltest-targets") << targetText;
    if (!modeText.isEmpty()) args << QStringLiteral("-urltest-mode") << modeText;
    // An offset of 0 is not passed, so the log shows 0 ms while the core gets no such argument.
    if (offset != 0) args << QStringLiteral("-clock-offset-ms") << QString::number(offset);
    DiagLog::add(
        QStringLiteral("测速(连接前): 目标=") +
        (targetText.isEmpty() ? QStringLiteral("内核默认") : targetText) +
        QStringLiteral(" 方式=") + (modeText.isEmpty() ? QStringLiteral("内核默认") : modeText) +
        QStringLiteral(" 时钟偏差=") +
        (net_client::clockSkewSeconds
             ? QString::number(*net_client::clockSkewSeconds) + QStringLiteral("s")
             : QStringLiteral("未知")) +
        QStringLiteral(" 传给内核的校正=") + QString::number(offset) + QStringLiteral("ms"));
    return args;
}

// A core that cannot start fails the run. The old latencies stay until the core runs: a core
// that cannot start leaves them.
void VpnController::startUrlTestCore(QProcess& process, const QString& corePath,
                                     const QStringList& args,
                                     const std::shared_ptr<UrlTestRun>& run) {
    QPointer<VpnController> self(this);
    QProcess* p = &process;
    QObject::connect(p, &QProcess::errorOccurred, p, [p, run](QProcess::ProcessError error) {
        // Other process errors come after a successful start and show up as the end of the stream
        // or the exit instead.
        if (error == QProcess::FailedToStart && !run->done.isSet()) {
            run->done.fail(
                std::make_exception_ptr(std::runtime_error(p->errorString().toStdString())));
        }
    });
    QObject::connect(p, &QProcess::started, p, [self] {
        if (!self) return;
        // The generation is left alone here: raising it would void the results of this very run.
        self->m_delays.clear();
        self->m_delaysAt.reset();
        self->emitChanged();
    });
    p->setProgram(corePath);
    p->setArguments(args);
    // start() can report a failure before it returns, so both handlers above have to be connected
    // by now.
    p->start();
}

// Standard output line by line into the run until the end line or the end of the stream;
// standard error's last lines are kept to explain a run without results.
void VpnController::readUrlTestOutput(QProcess& process, const std::shared_ptr<UrlTestRun>& run,
                                      int generation) {
    QPointer<VpnController> self(this);
    QProcess* p = &process;
    // Lines are dropped once the controller is gone; the run itself stays alive through the shared
    // pointer.
    auto take = [self, run, generation](const QByteArray& raw) {
        if (self) self->takeUrlTestLine(*run, raw, generation);
    };
    QObject::connect(p, &QProcess::readyReadStandardOutput, p, [p, run, take] {
        // Forgets the time of the previous read, so the lines of this one share a new time.
        run->readAt.reset();
        run->out.feed(p->readAllStandardOutput(), take);
    });
    QObject::connect(p, &QProcess::readyReadStandardError, p, [p, run] {
        run->err.feed(p->readAllStandardError(), [&run](const QByteArray& raw) {
            const QString line = QString::fromUtf8(raw).trimmed();
            if (line.isEmpty()) return;
            run->errorLines << line;
            while (run->errorLines.size() > kKeptErrorLines) run->errorLines.removeFirst();
        });
    });
    // Serves both the closed stream and the exit, in either order. The first call hands on what is
    // left, including a last line without a line break; the second finds only what arrived since.
    auto finishStream = [p, run, take] {
        run->readAt.reset();
        const QByteArray rest = run->out.takeRest(p->readAllStandardOutput());
        for (const QByteArray& line : rest.split('\n')) take(line);
        run->finish(true);
    };
    QObject::connect(p, &QProcess::readChannelFinished, p, [p, finishStream] {
        // Without a read channel the signal is ignored; it would otherwise end the run as though
        // the output were complete.
        if (p->readChannelCount() > 0) finishStream();
    });
    QObject::connect(p, &QProcess::finished, p, finishStream);
}

void VpnController::takeUrlTestLine(UrlTestRun& run, const QByteArray& raw, int generation) {
    const core_output::UrlTestLine line = core_output::parseUrlTestLine(raw);
    switch (line.kind) {
        case core_output::UrlTestLine::Kind::ignored:
            return;
        case core_output::UrlTestLine::Kind::end:
            // Without a total the core tested what it reported, a repeated tag twice.
            run.total = line.total.value_or(run.resultLines);
            run.coreTimeout = line.timeout;
            run.finish(true);
            return;
        case core_output::UrlTestLine::Kind::badDelay:
            // One broken format would repeat on every line, so only the first error is logged. The
            // run goes on, and the text is used later if no result arrives.
            if (!run.parseError) {
                run.parseError = line.error;
                DiagLog::add(QStringLiteral("测速(连接前): 处理结果时出错 ") + line.error);
            }
            return;
        case core_output::UrlTestLine::Kind::result:
            break;
    }
    if (!line.reason.isEmpty()) run.reasons.insert(line.node, line.reason);
    // Counted even when setDelays() rejects the value because the lines changed, so the total says
    // what the core reported, not what is shown.
    ++run.resultLines;
    setDelays(line.node, core_output::storedDelay(line), generation, run.arrived());
    emitChanged();
}

// The run's count, why it has no result when it has none, then the diagnosis.
void VpnController::summariseUrlTest(const UrlTestRun& run, double elapsed) {
    const int count = run.resultLines;
    if (run.cutOff) {
        DiagLog::add(QStringLiteral("测速(连接前): 6 分钟还没收工,已掐掉;拿到 %1 个").arg(count));
    } else {
        DiagLog::add(QStringLiteral("测速(连接前): 拿到 %1 个").arg(count) +
                     (run.total ? QStringLiteral("/共 %1").arg(*run.total) : QString()) +
                     QStringLiteral(",耗时 ") + seconds(elapsed) + QStringLiteral("s") +
                     (run.coreTimeout
                          ? QStringLiteral("(内核这轮是被自己的上限掐掉的,不是自然测完)")
                          : QString()));
    }
    // Only a run without a single result gets a fail reason. A parse error comes first because it
    // explains results that arrived but could not be read, then the core's own error lines, then a
    // general text.
    if (count == 0) {
        QString reason;
        if (run.parseError) {
            reason = loc::L().vpnSpeedTestParseError(*run.parseError);
        } else if (!run.errorLines.isEmpty()) {
            reason = loc::L().vpnSpeedTestKernelSaid(run.errorLines.join(QStringLiteral(" ┃ ")));
        } else {
            reason = loc::L().vpnSpeedTestZeroNoReason();
        }
        m_speedTestFailReason = reason;
        DiagLog::add(QStringLiteral("测速(连接前): 一个结果都没有 ── ") + reason);
    }
    logSpeedTestSummary(elapsed, run.reasons);
}

// One result into the latencies, in place. Every other change of them raises the generation, so
// while it holds they are exactly this run's results so far (the core's start emptied them):
// adding one is replacing them with all of them, without copying the table for every line.
void VpnController::setDelays(const QString& tag, int delay, int generation, const QDateTime& at) {
    if (generation != m_delaysGeneration) {
        DiagLog::add(QStringLiteral("测速: 这一轮结果作废 —— 期间线路换过了"));
        return;
    }
    // A repeated tag replaces its earlier latency, so the table can hold fewer entries than the
    // run counted lines.
    m_delays.insert(tag, delay);
    m_delaysAt = at;
}

// Only writes to the log. The surrounding try keeps a failure in here from reaching the test,
// whose results are already stored.
void VpnController::logSpeedTestSummary(double elapsed, const QHash<QString, QString>& reasons) {
    try {
        int measured = 0;
        for (auto it = m_delays.constBegin(); it != m_delays.constEnd(); ++it) {
            // A negative value marks a line without a latency. With 10 lines and 7 values of 0 or
            // more, the log says 7 measured and 3 without a result.
            if (it.value() >= 0) ++measured;
        }
        const int n = int(m_nodes.size());
        DiagLog::add(QStringLiteral("测速小结: 共 %1 个,测出延迟 %2 个,没结果 %3 个,耗时 ")
                         .arg(n)
                         .arg(measured)
                         .arg(n - measured) +
                     seconds(elapsed) + QStringLiteral("s"));
        if (reasons.isEmpty()) return;

        QHash<QString, int> byKey;
        for (const QString& reason : reasons) ++byKey[distributionKey(reason)];
        QList<std::pair<QString, int>> ordered;
        for (auto it = byKey.constBegin(); it != byKey.constEnd(); ++it)
            ordered.append({it.key(), it.value()});
        // Most frequent first, then by name, because a QHash has no fixed order. READ_TIMEOUT 5,
        // DIAL_ERR 2 and CONN_CLOSED 2 come out as READ_TIMEOUT, CONN_CLOSED, DIAL_ERR.
        std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
            return a.second != b.second ? a.second > b.second : a.first < b.first;
        });
        QStringList entries;
        for (const auto& [key, count] : ordered)
            entries << whyShort(key) + QStringLiteral("×") + QString::number(count);
        DiagLog::add(QStringLiteral("测速分布: ") + entries.join(QStringLiteral(", ")));

        int handshake = 0;
        // Counts tags, one reason each, and not the lines of output.
        for (const QString& reason : reasons) {
            const QString key = distributionKey(reason);
            if (key == QLatin1String("DIAL_ERR") || key == QLatin1String("CONN_CLOSED") ||
                key == QLatin1String("TLS_HANDSHAKE_FAIL"))
                ++handshake;
        }
        // Speaks up only when nothing was measured and about nine in ten lines failed this way:
        // with 20 lines it takes 18, with 5 it takes floor(4.5) = 4. Fewer than 5 lines are too
        // few to blame a common cause.
        if (n >= 5 && measured == 0 && handshake >= int(std::floor(n * 0.9))) {
            DiagLog::add(QStringLiteral("★全部 %1 条线路都挂在【握手】这一步 —— "
                                        "最常见的两个原因:①设备时间不准 ②账号到期/被停用")
                             .arg(n));
        }

        // Every tag with a reason gets its entry: the lines' tags in their order, then tags that
        // no line has (the lines changed during the test), which are described as "?".
        const QStringList tags = lineKeys().tags;
        QStringList withReason;
        QHash<QString, qsizetype> lineOf;  // a tag's first line
        // Bounded by both lists, because the index is used on m_nodes below. When several lines
        // share a tag, the first one describes it.
        for (int i = 0; i < tags.size() && i < m_nodes.size(); ++i) {
            if (reasons.contains(tags[i]) && !lineOf.contains(tags[i])) {
                withReason << tags[i];
                lineOf.insert(tags[i], i);
            }
        }
        QStringList unnamed;
        for (auto it = reasons.constBegin(); it != reasons.constEnd(); ++it) {
            if (!lineOf.contains(it.key())) unnamed << it.key();
        }
        // Sorted so that the log does not depend on the hash order.
        unnamed.sort();
        withReason += unnamed;
        QStringList retried, unreachable, tunnel;
        for (const QString& tag : withReason) {
            // -1 marks a tag without a line; its description stays empty and is printed as "?".
            const qsizetype index = lineOf.value(tag, -1);
            QString description;
            if (index >= 0) {
                const QString& link = m_nodes[index].link;
                const qsizetype scheme = link.indexOf(QStringLiteral("://"));
                // Scheme, method and server. The method is empty for anything but "ss" links,
                // which leaves two spaces in a row.
                description = (scheme >= 0 ? link.left(scheme) : QStringLiteral("?")) +
                              QStringLiteral(" ") + methodOf(link) + QStringLiteral(" ") +
                              serverOf(link);
            }
            const QString reason = reasons.value(tag);
            const QString entry =
                tag + QStringLiteral("[") +
                (description.trimmed().isEmpty() ? QStringLiteral("?") : description) +
                QStringLiteral("] ") + whyText(reason);
            // Lines that passed on a second try or another target come first, as they are no
            // failures. A code that tunnelWorks() does not know ends up among the unreachable
            // ones.
            if (reason == QLatin1String("OK_RETRY") || reason.startsWith(QLatin1String("OK_T"))) {
                retried << entry;
            } else if (tunnelWorks(distributionKey(reason))) {
                tunnel << entry;
            } else {
                unreachable << entry;
            }
        }
        const QString bar = QStringLiteral(" | ");
        if (!retried.isEmpty())
            DiagLog::add(QStringLiteral("测速★重测/换目标才通的: ") + retried.join(bar));
        if (!unreachable.isEmpty())
            DiagLog::add(QStringLiteral("测速失败(连不上节点): ") + unreachable.join(bar));
        if (!tunnel.isEmpty()) {
            DiagLog::add(QStringLiteral("测速失败(★但隧道是通的,节点多半能用): ") +
                         tunnel.join(bar));
        }
    } catch (...) {
    }
}

// "DIAL_ERR|x|y" gives "DIAL_ERR"; a reason without a bar comes back whole.
QString VpnController::reasonKey(const QString& reason) {
    return reason.section(QLatin1Char('|'), 0, 0);
}

// The code before the first bar is translated and the other parts follow as they are:
// "DIAL_TIMEOUT|a|b" gives the text for DIAL_TIMEOUT and then " [a b]".
QString VpnController::whyText(const QString& reason) {
    const QStringList parts = reason.split(QLatin1Char('|'));
    QString text = whyBase(parts.first());
    if (parts.size() > 1) text += QStringLiteral(" [") + parts.mid(1).join(QLatin1Char(' ')) + "]";
    return text;
}

// Tries the table first, then the two patterns with a number in them. An unknown code is returned
// unchanged, so a new one from the core still shows in the log.
QString VpnController::whyBase(const QString& code) {
    static const QHash<QString, QString> kTexts = {
        {"DIAL_TIMEOUT", "连不上:节点没反应或太慢"},
        {"DIAL_REFUSED", "连不上:节点主动拒绝(端口没开/服务挂了)"},
        {"DIAL_UNREACHABLE", "连不上:网络不可达"},
        {"DIAL_ERR", "连不上:协议握手出错(密码或加密方式可能不对)"},
        {"TLS_HANDSHAKE_FAIL",
         "隧道通了,但节点那端连不上测速目标(谷歌)—— 中国大陆入口/中转节点常见,节点本身多半能用"},
        {"HTTP_NON_2XX", "隧道通了,但测速目标被拦截/劫持了"},
        {"READ_TIMEOUT_EOF", "隧道通了,但测速目标没回应(被静默丢弃)"},
        {"READ_TIMEOUT", "隧道通了,但等到超时也没回应 —— 目标真的够不着"},
        {"CONN_CLOSED",
         "隧道通了,但连接【当场被对端关掉】(不是超时!常见于服务器按 IP 限连,和节点好坏无关)"},
        {"WRITE_ERR", "刚连上就断了"},
        {"OK_RETRY", "★第一次失败,原样重测就通了 —— 是瞬时问题,不是节点不通"},
    };
    auto found = kTexts.constFind(code);
    if (found != kTexts.constEnd()) return found.value();
    static const QRegularExpression kHttp(QStringLiteral("^HTTP_(\\d+)$"));
    // "OK_T2:DIAL_TIMEOUT" yields target 2 and the detail "DIAL_TIMEOUT"; plain "OK_T2" has no
    // detail and no brackets. The dot also matches line breaks, so a detail over several lines is
    // still recognised.
    static const QRegularExpression kTarget(QStringLiteral("^OK_T(\\d+)(?::(.*))?$"),
                                            QRegularExpression::DotMatchesEverythingOption);
    if (auto m = kHttp.match(code); m.hasMatch()) {
        return QStringLiteral("隧道通了,但目标回了 HTTP ") + m.captured(1) +
               QStringLiteral("(正常该是 204) —— 多半被劫持或被门户页拦了");
    }
    if (auto m = kTarget.match(code); m.hasMatch()) {
        const QString detail = m.captured(2).trimmed();
        return QStringLiteral("第 1 个测速目标不通,靠第 ") + m.captured(1) + QStringLiteral(" 个") +
               (detail.isEmpty() ? QString() : QStringLiteral("(") + detail + QStringLiteral(")")) +
               QStringLiteral("测通了");
    }
    return code;
}

QString VpnController::whyShort(const QString& key) {
    if (key == QLatin1String("OK_RETRY")) return QStringLiteral("重测才通");
    if (key.startsWith(QLatin1String("OK_T"))) return QStringLiteral("换目标才通");
    // READ_TIMEOUT and READ_TIMEOUT_EOF share a text but are counted as separate keys, so the
    // distribution can show it twice. A key without an entry, such as "HTTP_403", is shown as it
    // is.
    static const QHash<QString, QString> kShort = {
        {"CONN_CLOSED", "被对端掐断"},      {"READ_TIMEOUT", "目标无回应"},
        {"READ_TIMEOUT_EOF", "目标无回应"}, {"TLS_HANDSHAKE_FAIL", "TLS握手失败"},
        {"DIAL_TIMEOUT", "拨号超时"},       {"DIAL_REFUSED", "节点拒绝"},
        {"DIAL_RESET", "拨号被掐断"},       {"DIAL_ERR", "协议握手错"},
    };
    return kShort.value(reasonKey(key), key);
}

QString VpnController::serverOf(const QString& link) {
    QString rest = link;
    const qsizetype scheme = rest.indexOf(QStringLiteral("://"));
    if (scheme >= 0) rest = rest.mid(scheme + 3);
    // The name and the parameters go first because they may contain an "@" of their own. After
    // that the last "@" separates the user part from the server: user@host:443?x#name gives
    // host:443.
    rest = rest.section(QLatin1Char('#'), 0, 0).section(QLatin1Char('?'), 0, 0);
    const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) rest = rest.mid(at + 1);
    return rest.isEmpty() ? QStringLiteral("?") : rest;
}

QString VpnController::methodOf(const QString& link) {
    if (!link.startsWith(QLatin1String("ss://"))) return {};
    QString rest = link.mid(5).section(QLatin1Char('#'), 0, 0).section(QLatin1Char('?'), 0, 0);
    const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
    if (at > 0) rest = rest.left(at);
    // A colon means the method is readable as it stands; without one the part is taken as Base64.
    if (!rest.contains(QLatin1Char(':'))) {
        // Turns the URL-safe alphabet into the standard one and restores the padding: 22
        // characters get two "=" to reach 24.
        QByteArray encoded = rest.toLatin1().replace('-', '+').replace('_', '/');
        while (encoded.size() % 4 != 0) encoded.append('=');
        auto decoded =
            QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
        // Text that is not valid Base64 gives an empty method, not half-decoded characters in the
        // log.
        if (!decoded) return {};
        rest = QString::fromLatin1(*decoded);
    }
    // The method is what stands before the first colon; what follows it is not returned.
    return rest.section(QLatin1Char(':'), 0, 0).trimmed();
}

// ---- the automatic pick

QCoro::Task<> VpnController::loadNodesAndAutoSelect() {
    QPointer<VpnController> self(this);
    const int version = m_autoFastestVersion;
    const bool stored = Store::getAutoFastest();
    // The stored choice is taken only if the version has not moved since it was noted, so a newer
    // setAutoFastest() is not overwritten.
    if (version == m_autoFastestVersion && !m_disposed) {
        m_autoFastest = stored;
        emitChanged();
    }
    // A failed load does not end the start-up: autoSelectFastest() works with whatever lines there
    // are and returns at once when there are none.
    try {
        auto load = loadNodes();
        co_await std::move(load);
    } catch (...) {
    }
    if (!self) co_return;
    auto pick = autoSelectFastest();
    co_await std::move(pick);
}

QCoro::Task<> VpnController::autoSelectFastest() {
    QPointer<VpnController> self(this);
    if (m_autoPickDone || m_disposed || m_userPicked || m_nodes.isEmpty() || connected() ||
        m_connecting || !m_autoFastest)
        co_return;
    // Set before the first wait, so a second call during the test returns immediately. It stays
    // set when the round finds nothing.
    m_autoPickDone = true;
    const int64_t revision = m_nodesRevision;
    const int generation = m_delaysGeneration;
    const int version = m_autoFastestVersion;
    // Tests `self` first, since the members after it cannot be read once the controller is gone.
    // The captured locals live in the coroutine's frame and so survive the waits.
    auto stillHolds = [&] {
        return self && !m_disposed && !connected() && !m_connecting && !m_userPicked &&
               m_autoFastest && version == m_autoFastestVersion &&
               generation == m_delaysGeneration && revision == m_nodesRevision;
    };
    setMessage(loc::L().vpnAutoPickTesting(), MsgKind::other);
    auto test = speedTest();
    co_await std::move(test);
    // The test can take minutes, in which the user may have connected, picked a line or loaded
    // others. The pick then gives way without a message.
    if (!stillHolds()) co_return;
    const auto pick = auto_node_selection::preferredFastestNode(m_nodes, m_delays);
    if (!pick) {
        setMessage(m_speedTestFailReason ? loc::L().vpnNoDelayThisRoundWhy(*m_speedTestFailReason)
                                         : loc::L().vpnNoDelayThisRound(),
                   MsgKind::other);
        co_return;
    }
    const auto [delayMs, index] = *pick;
    auto choose = select(index, false);
    co_await std::move(choose);
    // Checked again after the second wait. The unchanged revision is also what keeps `index`
    // pointing at the line that was chosen.
    if (!stillHolds()) co_return;
    setMessage(loc::L().vpnAutoPickedFastest(delayMs, m_nodes[index].name), MsgKind::other);
}

void VpnController::setAutoFastest(bool on) {
    if (m_autoFastest == on) return;
    m_autoFastest = on;
    // Voids a pick in progress even when the switch goes off and on again during the test: the
    // flag would look the same, but the version has moved by two.
    ++m_autoFastestVersion;
    emitChanged();
    Store::setAutoFastest(on);
}
