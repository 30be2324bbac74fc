#pragma once

#include <QCoro/QCoroTask>

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

#include "app/brand_config.h"
#include "app/host/url_launcher.h"

// Offers a newer Windows client that the panel announces. A "!" (or "！") in the panel's version
// makes the update forced: its dialog cannot be dismissed and comes back at every check.
class UpdateChecker {
  public:
    // The screen that asked for the check; the dialog opens over it, and only while it is shown.
    class Context {
      public:
        virtual ~Context() = default;
        virtual bool shown() const = 0;
        // Completes when the dialog closes.
        virtual QCoro::Task<> showDialog(QString version, QString url, QString note,
                                         bool forced) = 0;
    };

    static constexpr int64_t kThrottleMs = 30LL * 60 * 1000;

    // At most one attempt per 30 minutes and none while the dialog is open. Never throws.
    static QCoro::Task<> check(std::shared_ptr<Context> context, BrandConfig config);

    static bool isForced(const QString& version);
    static QString versionOf(const QString& version);
    // A remote version of digits only is a build number; anything else compares as numbers.
    static bool isNewer(const QString& remote, const QString& name, qint64 build);
    static bool semverGreater(const QString& a, const QString& b);
    static QList<qint64> nums(const QString& text);
    static bool sameVersion(const QString& a, const QString& b);
    static QString noteFor(const BrandConfig& config, const QString& version);
    // Only an https address with a host is offered for download.
    static bool offerable(const QString& url);
    // Hands the address to the platform and tells what became of it: the dialog shows the
    // address to copy unless a browser surely took it.
    static url_launcher::Launch download(const QString& url);

    // The dialog is on screen; when the last attempt began; the optional version offered in
    // this run.
    static inline bool dialogOpen = false;
    static inline std::optional<QDateTime> lastAttempt;
    static inline std::optional<QString> offeredVersion;

    // Back to the start of a run (tests).
    static void resetForTest();

  private:
    static QCoro::Task<> run(std::shared_ptr<Context> context, BrandConfig config);
};
